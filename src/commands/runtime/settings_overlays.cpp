/*
 * Forwards each operation to one vector that grows at its back, so its last element is the newest
 * overlay.
 */
#include "commands/runtime/settings_overlays.hpp"

#include <utility>

#include "model/json/value.hpp"

namespace nv {

// Defaulted here, where the JSON value type is complete, because the vector member needs that to
// copy and destroy its elements.
SettingsOverlays::SettingsOverlays() = default;
SettingsOverlays::~SettingsOverlays() = default;
SettingsOverlays::SettingsOverlays(const SettingsOverlays&) = default;
SettingsOverlays::SettingsOverlays(SettingsOverlays&&) noexcept = default;
SettingsOverlays& SettingsOverlays::operator=(const SettingsOverlays&) = default;
SettingsOverlays& SettingsOverlays::operator=(SettingsOverlays&&) noexcept = default;

std::size_t SettingsOverlays::size() const {
  return values_.size();
}

bool SettingsOverlays::empty() const {
  return values_.empty();
}

void SettingsOverlays::push_back(json::Value overlay) {
  values_.push_back(std::move(overlay));
}

// Popping an empty std::vector is undefined behaviour, hence the test.
void SettingsOverlays::pop_back() {
  if (!values_.empty()) values_.pop_back();
}

void SettingsOverlays::clear() {
  values_.clear();
}

// The span views the vector's own storage, so a later push_back or clear can leave it dangling.
std::span<const json::Value> SettingsOverlays::values() const {
  return values_;
}

}  // namespace nv
