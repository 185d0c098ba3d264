// "file.upgrade_rules": a project made under an older rule set moved to the
// current one, each note's pitch rebuilt from its stored frames.

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/notes/note_analysis.hpp"
#include "commands/families/file/cmd_file_internal.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "model/document/detection_data.hpp"

namespace nv::cmd_file {

namespace {

// The pitch a note renders at on frame i, in cents.
double rendered_cents(const Note& n, std::size_t i) {
  const NoteAnalysis& a = n.analysed;
  const NoteEdits& e = n.edits;
  const double curve = a.curve[i];
  const double drift = i < a.drift.size() ? a.drift[i] : 0.0;
  return a.centre_cents + e.pitch_offset_cents + drift * e.pitch_curve_scale.drift_pct / 100.0 +
         (curve - drift) * e.pitch_curve_scale.modulation_pct / 100.0;
}

// True when some frame voiced in both renders differs by more than 1 cent.
bool render_changed(const Note& before, const Note& after) {
  constexpr double kAudibleCents = 1.0;
  const std::size_t n = std::min(before.analysed.curve.size(), after.analysed.curve.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double a = rendered_cents(before, i);
    const double b = rendered_cents(after, i);
    if (std::isfinite(a) && std::isfinite(b) && std::abs(a - b) > kAudibleCents) return true;
  }
  return false;
}

NoteFrames frames_of(const DetectionData& d) {
  return NoteFrames{d.pitch, d.confidence, d.rms, d.hop, d.sample_rate};
}

CommandOutcome<UpgradeResult> handle_file_upgrade_rules(ProjectState& state) {
  Document& doc = state.document;
  if (doc.rules >= kCurrentRuleSet) return UpgradeResult{doc.rules, std::nullopt, false, {}};
  const std::uint32_t from = doc.rules;
  doc.rules = kCurrentRuleSet;
  doc.prefs.pitch_naming = PitchNaming::offset;
  if (state.settings_rules != kCurrentRuleSet) {
    // Without the current rule set's settings there is nothing to upgrade
    // to: the command fails and the document goes back as it was.
    auto settings = settings_derivation()(doc.rules, state.overlays);
    if (!settings) return std::unexpected(std::move(settings.error()));
    project_state_install_settings(state, std::move(*settings));
  }
  const SegmentConfig settings = state.detect.segment;
  std::vector<std::uint64_t> changed;
  for (Source& source : doc.sources) {
    if (!source.detection) continue;
    const NoteFrames frames = frames_of(*source.detection);
    for (Note& note : source.notes) {
      const Note before = note;
      refresh_note_analysis(note, frames, settings);
      if (render_changed(before, note)) changed.push_back(note.id);
      ++note.revision;
    }
    std::vector<Note> notes = source.notes.to_vector();
    analyze_notes(notes, frames, settings);
    source.notes = std::move(notes);
  }
  return UpgradeResult{kCurrentRuleSet, from, true, std::move(changed)};
}

}  // namespace

namespace detail {

CommandRows upgrade_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_file_upgrade_rules>(
          "file.upgrade_rules",
          "Moves a project saved before round 7 to the current rule set: new defaults for "
          "detection, the macros and the render, and each note's pitch built again from its "
          "stored frames, keeping every span and edit. One undoable step; the result lists the "
          "notes whose render changes by more than 1 cent.",
          Effect::document, TempoRule::own),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_file
