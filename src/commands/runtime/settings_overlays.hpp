#pragma once
// The settings overlays of an open project, oldest first: JSON values naming
// only what somebody changed (see effective_settings.hpp). The values are
// held behind the JSON value alias's declaration, and every operation is
// compiled in settings_overlays.cpp, so that the many units that see a
// project state do not compile the JSON library for this one list; a unit
// that builds or reads the values includes model/json/value.hpp itself.
//
// A plain value, no locking of its own (its project state's owner serialises).

#include <cstddef>
#include <span>
#include <vector>

#include "model/json/value_fwd.hpp"

namespace nv {

class SettingsOverlays {
 public:
  SettingsOverlays();
  ~SettingsOverlays();
  SettingsOverlays(const SettingsOverlays&);
  SettingsOverlays(SettingsOverlays&&) noexcept;
  SettingsOverlays& operator=(const SettingsOverlays&);
  SettingsOverlays& operator=(SettingsOverlays&&) noexcept;

  std::size_t size() const;
  bool empty() const;
  void push_back(json::Value overlay);
  void pop_back();  // the newest; nothing when there is none
  void clear();

  std::span<const json::Value> values() const;
  // Every overlay, oldest first, as a settings derivation takes them.
  operator std::span<const json::Value>() const { return values(); }

 private:
  std::vector<json::Value> values_;
};

}  // namespace nv
