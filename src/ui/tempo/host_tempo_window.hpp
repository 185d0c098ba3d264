#pragma once
// The Host Tempo window of a plug-in instance: learns the host's constant
// tempo, the tempo changes heard while the host played, or a MIDI file's
// tempo map; bound to an ARA document it reconciles the current source's file
// tempo with the project's tempo map instead.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

// What the window asks of the host.
class HostTempoFeed {
 public:
  virtual ~HostTempoFeed() = default;
  virtual bool is_ara() const = 0;
  virtual std::optional<double> host_tempo() const = 0;
  // Takes the tempo changes (host sample position, bpm) heard since the last call.
  virtual std::vector<std::pair<double, double>> host_tempo_entries() = 0;
  virtual bool is_playing() const = 0;
};

// The most heard changes the window keeps while open (the newest ones).
inline constexpr std::size_t host_tempo_heard_kept = 4096;

struct HostTempoWindowState {
  std::vector<std::pair<double, double>> heard;
  std::string midi_path;
  bool open = false;
  bool variable = false;
  bool stretch = false;
};

// "{project} ({file}) BPM" with a current source, else "{project} BPM".
std::string song_tempo_text(const ProjectState& project);
// "Tempo source: ... Meter: ..., Chords: ..., Keys: ...."
std::string tempo_source_label(const Document& doc);

void host_tempo_window(Ui& ui, HostTempoWindowState& state, const ProjectState& project,
                       HostTempoFeed& host, std::vector<CommandCall>& calls);

}  // namespace nv::ui
