/*
 * Gathers what the tempo menu depends on into a snapshot, then draws the menu from that snapshot
 * alone. Two entry points build the same TempoMenuContext through fill; they differ in where the
 * shown tempo comes from and in whether the tempo editor has to be visible for the pane's range
 * and file source to count. Drawing changes no project state: a chosen item appends a command to
 * calls, and the snapshot decides which items are enabled and which arguments they carry.
 */
#include "ui/tempo/tempo_menu.hpp"

#include <cmath>

#include "model/document/document.hpp"

namespace nv::ui {
namespace {

// Ids in the selection that resolve to no note are skipped, so has_note_extent stays false when
// none of them does and the detection item is disabled.
TempoMenuContext fill(const TempoPaneState& pane, const ShownTempo& shown,
                      const ProjectState& project, double playhead, bool tempo_editor_shown) {
  TempoMenuContext c;
  if (pane.selection && tempo_editor_shown) {
    c.has_beat_range = true;
    c.range_start_beat = pane.selection->first;
    c.range_end_beat = pane.selection->second;
  }
  const Document& doc = project.document;
  for (std::uint64_t id : doc.selection) {
    std::optional<NoteWithSource> found = find_note_with_source(doc, id);
    if (!found || found->note == nullptr) {
      continue;
    }
    // Spans are stored relative to their source, so the offset puts them on the timeline before
    // notes of different sources are compared. A note from 1000 to 3000 in a source offset by 500
    // counts as 1500 to 3500.
    auto offset = static_cast<double>(source_timeline_offset(doc, found->source));
    double start = static_cast<double>(found->note->span.start) + offset;
    double end = static_cast<double>(found->note->span.end) + offset;
    if (!c.has_note_extent) {
      c.has_note_extent = true;
      c.extent_start = start;
      c.extent_end = end;
      // Set by the first note that resolves; later notes widen the extent but leave the source as
      // it is.
      c.extent_source = found->source;
    } else {
      c.extent_start = std::fmin(c.extent_start, start);
      c.extent_end = std::fmax(c.extent_end, end);
    }
  }
  if (shown.file_tempo && shown.source && tempo_editor_shown) {
    c.shown_file_source = shown.source;
  }
  c.playhead_beat = tempo_map_sample_to_beat(shown.map, playhead);
  c.tempo_copied = project.tempo_clipboard.has_value();
  return c;
}

// Keeps the key in the arguments and marks a missing range with null, so that the context's
// default beat 0 is not mistaken for a real one.
json::Value beat_or_null(bool present, double beat) {
  return present ? json::Value(beat) : json::Value(nullptr);
}

}  // namespace

TempoMenuContext tempo_pane_context(const TempoPaneState& pane, const ProjectState& project,
                                    std::int64_t playhead) {
  return fill(pane, shown_tempo(pane, project), project, static_cast<double>(playhead),
              project.view.show_tempo_editor);
}

TempoMenuContext tempo_pane_own_context(const TempoPaneState& pane, const ShownTempo& shown,
                                        const ProjectState& project,
                                        std::optional<std::int64_t> playhead) {
  // Takes shown as an argument instead of calling shown_tempo: the reference may point into the
  // pane's cache, which another call could rewrite while the pane is still drawing from it.
  return fill(pane, shown, project, static_cast<double>(playhead.value_or(0)), true);
}

void tempo_menu(Ui& ui, const TempoMenuContext& c, std::vector<CommandCall>& calls) {
  const std::optional<std::uint32_t>& src = c.shown_file_source;
  // p serves items that act from a beat onwards, q the one that acts up to a beat. A range of 8 to
  // 12 gives p = 8 and q = 12; without a range both are the playhead's beat.
  const double p = c.has_beat_range ? c.range_start_beat : c.playhead_beat;
  const double q = c.has_beat_range ? c.range_end_beat : c.playhead_beat;
  auto item = [&](const char* label, bool enabled) {
    return ui.menu_item(label, {}, false, enabled);
  };
  static constexpr std::pair<const char*, const char*> smooth[] = {
      {"Smooth Tempo Over Several Bars", "bars"},
      {"Smooth Tempo Over Several Beats", "beats"},
      {"Smooth Tempo Between Beats", "between"},
  };
  for (const auto& [label, mode] : smooth) {
    if (item(label, true)) {
      push_tempo_command(calls, "tempo.smooth",
                         {{"mode", mode},
                          {"start_beat", beat_or_null(c.has_beat_range, c.range_start_beat)},
                          {"end_beat", beat_or_null(c.has_beat_range, c.range_end_beat)}},
                         src);
    }
  }
  if (item("Create Linear Tempo Progression", c.has_beat_range)) {
    push_tempo_command(calls, "tempo.linear",
                       {{"start_beat", c.range_start_beat}, {"end_beat", c.range_end_beat}}, src);
  }
  if (item("Make Tempo Constant", true)) {
    push_tempo_command(calls, "tempo.make_constant", json::Value::object(), src);
  }
  if (item("Set Bar 1 to Start of File", true)) {
    push_tempo_command(calls, "tempo.set_bar_one", json::Value::object(), src);
  }
  ui.separator();
  if (item("Copy Tempo", c.has_beat_range)) {
    push_tempo_command(calls, "tempo.copy",
                       {{"start_beat", c.range_start_beat}, {"end_beat", c.range_end_beat}}, src);
  }
  if (item("Paste Tempo", c.tempo_copied)) {
    push_tempo_command(calls, "tempo.paste", {{"beat", p}}, src);
  }
  if (item("Detect Tempo of Selection and Merge with Current Tempo", c.has_note_extent)) {
    calls.push_back({"tempo.detect",
                     {{"sources", json::Value::array({c.extent_source})},
                      {"merge", true},
                      {"start_sample", c.extent_start},
                      {"end_sample", c.extent_end},
                      {"assign_to_file", src.has_value()}}});
  }
  // The remaining items name a source in their arguments, so they need a shown file tempo.
  if (!src) {
    return;
  }
  const std::uint32_t id = *src;
  ui.separator();
  // A null beat leaves that side open: null and null for the whole file, p and null up to its end,
  // null and q from its start.
  auto free = [&](json::Value from, json::Value to) {
    calls.push_back(
        {"tempo.free", {{"on", true}, {"source", id}, {"from_beat", from}, {"to_beat", to}}});
  };
  if (item("Free Tempo Assignment", true)) {
    free(nullptr, nullptr);
  }
  if (item("Free Tempo Assignment to End", true)) {
    free(p, nullptr);
  }
  if (item("Free Tempo Assignment from Start", true)) {
    free(nullptr, q);
  }
  static constexpr std::pair<const char*, const char*> per_source[] = {
      {"Finalize Free Tempo Assignment", "tempo.finalize_free"},
      {"Copy Song Tempo to File", "tempo.copy_song_to_file"},
      {"Apply File Tempo to Project", "tempo.apply_file_to_project"},
  };
  for (const auto& [label, name] : per_source) {
    if (item(label, true)) {
      calls.push_back({name, {{"source", id}}});
    }
  }
}

}  // namespace nv::ui
