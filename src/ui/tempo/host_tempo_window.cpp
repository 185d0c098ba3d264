/*
 * Draws the window that carries tempo from the host into the project, and builds the two status
 * texts that go with it. While the window is open, each frame first adds the host's tempo entries
 * to the state's list, trims that list, and then draws either the ARA choices or the learn form.
 * The project is only read: buttons queue CommandCalls on the caller's list. The heard list lives
 * in the window state between frames and is emptied whenever the window closes.
 */
#include "ui/tempo/host_tempo_window.hpp"

#include <cstdio>

#include "commands/families/tempo/tempo_assign.hpp"

namespace nv::ui {
namespace {

// Beats between the first and last point over the time between them, so tempo changes in between
// are averaged by duration. At 48000 Hz, 4 beats over 96000 samples give 48000 * 4 * 60 / 96000 =
// 120. With fewer than two points, or no positive sample distance, the map's bpm is used, which
// also avoids a division by zero.
double average_bpm(const TempoMap& map) {
  if (map.points.size() >= 2 && map.points.back().sample > map.points.front().sample) {
    return map.sample_rate * (map.points.back().beat - map.points.front().beat) * 60.0 /
           (map.points.back().sample - map.points.front().sample);
  }
  return map.bpm;
}

std::string two_places(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

const char* whose(bool host) {
  return host ? "host" : "Norvane - Vantone";
}

// Drops from the front, so the oldest entries go first: three over the limit erases the first
// three.
void keep_recent(std::vector<std::pair<double, double>>& heard) {
  if (heard.size() > host_tempo_heard_kept) {
    heard.erase(heard.begin(),
                heard.begin() + static_cast<std::ptrdiff_t>(heard.size() - host_tempo_heard_kept));
  }
}

void ara_body(Ui& ui, const ProjectState& project, std::vector<CommandCall>& calls) {
  ui.label(tempo_source_label(project.document));
  // Every option below sends a source id, so without a current source no buttons are drawn.
  std::optional<std::uint32_t> source = current_source_id(project);
  if (!source) {
    ui.label("No audio file");
    return;
  }
  static constexpr std::pair<const char*, const char*> options[] = {
      {"Confirm as File Tempo", "confirm_file"},
      {"Assign File Tempo", "assign_file"},
      {"Apply Project Tempo", "apply_project"},
      {"Apply Constant Tempo", "apply_constant"},
  };
  for (const auto& [text, option] : options) {
    if (ui.button(text).activated()) {
      calls.push_back({"tempo.ara_option", {{"source", *source}, {"option", option}}});
    }
  }
}

void learn_body(Ui& ui, HostTempoWindowState& state, const ProjectState& project,
                HostTempoFeed& host, std::vector<CommandCall>& calls) {
  ui.horizontal([&](Ui& row) {
    if (row.selectable_label(!state.variable, "Constant").activated()) {
      state.variable = false;
    }
    if (row.selectable_label(state.variable, "Variable").activated()) {
      state.variable = true;
    }
  });
  ui.checkbox(state.stretch, "Stretch transferred audio");
  if (state.variable) {
    ui.horizontal([&](Ui& row) {
      row.label("MIDI file");
      row.text_edit(state.midi_path, 220);
      row.horizontal([&](Ui& b) {
        b.set_enabled(!state.midi_path.empty());
        // The import is queued ahead of the stretches, one per source with a host start.
        if (b.button("Import").activated()) {
          calls.push_back({"tempo.import_midi", {{"path", state.midi_path}}});
          if (state.stretch) {
            for (const Source& s : project.document.sources) {
              if (s.transfer_host_start) {
                calls.push_back({"tempo.auto_stretch", {{"source", s.id}}});
              }
            }
          }
        }
      });
    });
    ui.label("Heard " + std::to_string(state.heard.size()) + " tempo changes while playing");
  }
  std::optional<double> tempo = state.variable ? std::nullopt : host.host_tempo();
  // Variable mode needs at least one heard change and a stopped transport; constant mode needs a
  // tempo from the host in this frame.
  bool ok = state.variable ? (!state.heard.empty() && !host.is_playing()) : tempo.has_value();
  ui.horizontal([&](Ui& row) {
    row.horizontal([&](Ui& b) {
      b.set_enabled(ok);
      if (b.button("OK").activated()) {
        json::Value changes = json::Value::array();
        if (state.variable) {
          for (const auto& [pos, bpm] : state.heard) {
            changes.push_back(json::Value::array({pos, bpm}));
          }
        } else if (tempo) {
          // A constant tempo goes out as a single [position, bpm] pair at 0, the same shape as the
          // variable list.
          changes.push_back(json::Value::array({0.0, *tempo}));
        }
        calls.push_back(
            {"tempo.learn", {{"changes", std::move(changes)}, {"stretch", state.stretch}}});
        state.open = false;
        state.heard.clear();
      }
    });
    if (row.button("Cancel").activated()) {
      state.open = false;
      state.heard.clear();
    }
  });
}

}  // namespace

std::string song_tempo_text(const ProjectState& project) {
  std::string project_bpm = two_places(average_bpm(project.document.tempo));
  // With a file tempo the text reads like "120.00 (98.50) BPM", otherwise "120.00 BPM".
  if (std::optional<std::uint32_t> id = current_source_id(project)) {
    if (std::optional<FileTempo> ft = source_file_tempo_or_default(project, *id)) {
      return project_bpm + " (" + two_places(average_bpm(ft->map)) + ") BPM";
    }
  }
  return project_bpm + " BPM";
}

std::string tempo_source_label(const Document& doc) {
  const HostContext& h = doc.host_context;
  return std::string("Tempo source: ") +
         (h.tempo ? "the host (ARA tempo entries)" : "Norvane - Vantone's own analysis") +
         ". Meter: " + whose(h.meter) + ", Chords: " + whose(h.chords) +
         ", Keys: " + whose(h.keys) + ".";
}

void host_tempo_window(Ui& ui, HostTempoWindowState& state, const ProjectState& project,
                       HostTempoFeed& host, std::vector<CommandCall>& calls) {
  // Returning here means that nothing is collected while the window is closed.
  if (!state.open) {
    return;
  }
  for (const auto& change : host.host_tempo_entries()) {
    state.heard.push_back(change);
  }
  keep_recent(state.heard);
  WindowSpec spec;
  spec.title = "Host Tempo";
  spec.open = &state.open;
  spec.default_size = Vec2{420, 240};
  ui.window(spec, [&](Ui& body) {
    body.label("Song tempo (file tempo): " + song_tempo_text(project));
    if (host.is_ara()) {
      ara_body(body, project, calls);
    } else {
      learn_body(body, state, project, host, calls);
    }
  });
  // Also covers closing through the window itself, which writes to state.open by pointer, so the
  // next opening starts with an empty list.
  if (!state.open) {
    state.heard.clear();
  }
}

}  // namespace nv::ui
