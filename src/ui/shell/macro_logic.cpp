/*
 * Turns the macro panels' knob values into queued commands and the notes into the figures the
 * panels show. Each panel's frame ends in live_macro_step, which compares the current values with
 * those kept in its MacroPreview and queues an undo, a macro call, both or nothing. Nothing here
 * changes the document: commands go to a list, and CallMarks records by index which ones belong to
 * a preview. The measures share one walk over the target notes, so they agree on which notes
 * count.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/document/document.hpp"
#include "ui/shell/macro_panels.hpp"

namespace nv::ui {

namespace {

std::string format(const char* fmt, double a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// An explicit setting wins over the note's kind: false excludes even an active note, and true
// includes a note of another kind.
bool eligible(const Note& note) {
  if (note.edits.assignment.activated) return *note.edits.assignment.activated;
  return note.kind == NoteKind::active;
}

// Calls f(source id, note) for every target note, without collecting them.
template <class F>
void for_each_target_note(const ProjectState& project, F&& f) {
  const Document& doc = project.document;
  const bool selected_only = !doc.selection.empty();
  for (const Source& source : doc.sources)
    for (const Note& note : source.notes) {
      // Eligibility is tested before the selection, so a selection holding only ineligible notes
      // yields no notes at all rather than falling back to the whole document.
      if (!eligible(note)) continue;
      if (selected_only &&
          std::find(doc.selection.begin(), doc.selection.end(), note.id) == doc.selection.end())
        continue;
      f(source.id, note);
    }
}

}  // namespace

// With triplets, index 1 gives "1/8T" and 0.5 * 2 / 3 = 0.333 beats.
std::pair<std::string, double> quantize_grid(std::uint32_t grid_index, bool triplets) {
  const GridRow& row = kGridRows[std::min<std::uint32_t>(grid_index, 2)];
  if (triplets) return {std::string(row.reference) + "T", row.beats * 2.0 / 3.0};
  return {row.reference, row.beats};
}

void live_macro_step(MacroPreview& preview, bool values_zero, const char* command,
                     const json::Value& args, std::uint64_t newest_serial, MacroPanel panel,
                     CommandList& commands, CallMarks& marks) {
  // The mark is pushed before the command because commands.size() is then the index the undo is
  // about to take. It must also run before preview.serial is cleared, since the mark carries the
  // serial of the step to take back.
  auto take_back = [&] {
    marks.push_back({commands.size(), 0, preview.serial});
    commands.push_back(command_call("edit.undo"));
  };
  // A serial still at 0 means no undo step is known for the last call, so there is nothing that
  // could be taken back. Keeping the arguments in last_args stops the same values from being
  // queued again on the next frame.
  if (preview.live && (preview.serial == 0 || newest_serial != preview.serial)) {
    // Something else is the newest step now: the preview stays applied and
    // the current values count as applied.
    preview.live = false;
    preview.last_args = values_zero ? std::nullopt : std::optional<json::Value>(args);
    return;
  }
  if (preview.live && values_zero) {
    take_back();
    preview.live = false;
    preview.last_args.reset();
    return;
  }
  if (!preview.live && values_zero) {
    preview.last_args.reset();
    return;
  }
  // Example: a knob settling at 40 queues the macro, and later frames at 40 stop here. Moving it
  // to 60 queues the undo of the first step and then the macro with 60, while moving it to 0
  // queues the undo alone.
  if (preview.last_args && *preview.last_args == args) return;
  if (preview.live) take_back();
  preview.serial = 0;  // set by the editor root once the call has made its step
  marks.push_back({commands.size(), static_cast<std::uint8_t>(panel), 0});
  commands.push_back(command_call(command, args));
  preview.last_args = args;
  preview.live = true;
}

void live_macro_step(MacroPreview& preview, bool values_zero, const char* command,
                     std::uint64_t key, FnRef<json::Value()> args, std::uint64_t newest_serial,
                     MacroPanel panel, CommandList& commands, CallMarks& marks) {
  if (!preview.live && values_zero) {
    preview.last_args.reset();
    return;
  }
  // This is the state in which the full version would return without doing anything. If another
  // step has become the newest, the call must go through so that the preview is let go.
  const bool preview_is_newest =
      preview.live && preview.serial != 0 && newest_serial == preview.serial;
  if (!values_zero && preview.last_args && preview.last_key == key &&
      (!preview.live || preview_is_newest))
    return;
  live_macro_step(preview, values_zero, command, args(), newest_serial, panel, commands, marks);
  // Stored after every full call, so last_key describes the same values as last_args whenever
  // last_args is set.
  preview.last_key = key;
}

std::vector<std::pair<std::uint32_t, const Note*>> macro_target_notes(const ProjectState& project) {
  std::vector<std::pair<std::uint32_t, const Note*>> out;
  for_each_target_note(
      project, [&](std::uint32_t source, const Note& note) { out.emplace_back(source, &note); });
  return out;
}

std::optional<double> average_pitch_error(const ProjectState& project) {
  double sum = 0;
  std::size_t count = 0;
  for_each_target_note(project, [&](std::uint32_t, const Note& note) {
    // The error is the distance to the nearest multiple of 100 cents: 6130 cents is 30 away from
    // 6100, and no note can be more than 50 away.
    const double pitch = static_cast<double>(note.analysed.centre_cents) +
                         static_cast<double>(note.edits.pitch_offset_cents);
    sum += std::abs(pitch - 100.0 * std::round(pitch / 100.0));
    ++count;
  });
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

std::optional<double> max_timing_error(const ProjectState& project, double step) {
  std::optional<double> worst;
  std::uint32_t offset_source = 0;
  std::int64_t offset = 0;
  bool have_offset = false;
  for_each_target_note(project, [&](std::uint32_t source, const Note& note) {
    // The walk goes source by source, so remembering only the latest offset is enough.
    if (!have_offset || source != offset_source) {  // one offset lookup per source
      offset = source_timeline_offset(project.document, source);
      offset_source = source;
      have_offset = true;
    }
    const double start = static_cast<double>(offset + note_edited_onset(note));
    // Onsets are compared in beats on the timeline, so tempo changes are taken into account. With
    // a step of 0.25, beat 2.30 is nearest to 2.25 and its error is 0.05. The step must not be 0.
    const double b = tempo_map_sample_to_beat(project.document.tempo, start);
    const double error = std::abs(b - step * std::round(b / step));
    worst = worst ? std::max(*worst, error) : error;
  });
  return worst;
}

std::optional<double> note_level_range(const ProjectState& project) {
  std::optional<double> lo, hi;
  for_each_target_note(project, [&](std::uint32_t, const Note& note) {
    // The logarithm needs a positive energy; the negated test drops NaN as well as zero. If no
    // note passes, the result is none, while a single note gives a range of 0.
    if (!(note.analysed.energy > 0.0f)) return;
    const double level = 20.0 * std::log10(static_cast<double>(note.analysed.energy)) +
                         static_cast<double>(note.edits.gain_db);
    lo = lo ? std::min(*lo, level) : level;
    hi = hi ? std::max(*hi, level) : level;
  });
  if (!lo) return std::nullopt;
  return *hi - *lo;
}

json::Value correct_pitch_args(const DockState& d) {
  return {{"intensity_pct", std::lround(d.pitch_center)},
          {"drift_pct", std::lround(d.pitch_drift)},
          {"snap_to_chord_scale", d.snap_chord},
          {"include_manual", d.correct_include_manual}};
}

json::Value quantize_time_args(const DockState& d) {
  return {{"reference", d.quantize_reference},
          {"intensity_pct", std::lround(d.quantize_intensity)},
          {"include_manual", d.quantize_include_manual}};
}

json::Value level_args(const DockState& d) {
  return {{"raise_quiet_pct", std::lround(d.raise_quiet)},
          {"lower_loud_pct", std::lround(d.lower_loud)}};
}

namespace {
// Rounds like the argument builders, so 49.6 and 50.2 give the same key just as they give the same
// argument. The mask keeps each value inside its own 16 bits.
std::uint64_t percent_bits(float v, int shift) {
  return (static_cast<std::uint64_t>(std::lround(v)) & 0xFFFFu) << shift;
}
}  // namespace

std::uint64_t correct_pitch_key(const DockState& d) {
  return percent_bits(d.pitch_center, 0) | percent_bits(d.pitch_drift, 16) |
         std::uint64_t{d.snap_chord} << 32 | std::uint64_t{d.correct_include_manual} << 33;
}

std::uint64_t quantize_time_key(const DockState& d) {
  // The reference is the grid choice's ("1/16T" at the longest), kept as text.
  std::uint64_t reference = 0;
  // Up to five characters fill 40 bits, which land in bits 17 to 56 above the intensity and the
  // manual flag. The cast to unsigned char keeps a negative char from setting the bits above it.
  for (char c : std::string_view(d.quantize_reference).substr(0, 5))
    reference = reference << 8 | static_cast<unsigned char>(c);
  return percent_bits(d.quantize_intensity, 0) | std::uint64_t{d.quantize_include_manual} << 16 |
         reference << 17 | (d.quantize_reference.size() > 5 ? 1ull << 58 : 0);
}

std::uint64_t level_key(const DockState& d) {
  return percent_bits(d.raise_quiet, 0) | percent_bits(d.lower_loud, 16);
}

std::optional<std::pair<std::string, std::string>> applied_correct_text(const Document& doc) {
  const auto& a = doc.applied_macros.correct_pitch;
  if (!a) return std::nullopt;
  return std::pair{format("%.0f %%", a->intensity_pct) + " / " + format("%.0f %%", a->drift_pct),
                   "Pitch center " + format("%.0f %%", a->intensity_pct) + ", Pitch drift " +
                       format("%.0f %%", a->drift_pct) + ", snapped to the " +
                       (a->snap_to_chord_scale ? "chord scale" : "scale")};
}

std::optional<std::pair<std::string, std::string>> applied_quantize_text(const Document& doc) {
  const auto& a = doc.applied_macros.quantize_time;
  if (!a) return std::nullopt;
  return std::pair{format("%.0f %%", a->intensity_pct) + " " + a->reference,
                   "Intensity " + format("%.0f %%", a->intensity_pct) + ", groove " + a->reference};
}

std::optional<std::pair<std::string, std::string>> applied_level_text(const Document& doc) {
  const auto& a = doc.applied_macros.level;
  if (!a) return std::nullopt;
  // Loud comes before quiet, in the order of the panel's knobs.
  return std::pair{
      format("%.0f %%", a->lower_loud_pct) + " / " + format("%.0f %%", a->raise_quiet_pct),
      "Loud notes quieter " + format("%.0f %%", a->lower_loud_pct) + ", Quiet notes louder " +
          format("%.0f %%", a->raise_quiet_pct)};
}

void apply_macro_panel(DockState& dock, MacroPanel panel) {
  MacroPreview& p = dock.preview(panel);
  if (!p.live) return;
  // The preview must be let go together with zeroing the knobs: if it stayed live, the next frame
  // would see zero values and undo the result that is being kept.
  p.last_args.reset();
  p.live = false;
  switch (panel) {
    case MacroPanel::correct_pitch:
      dock.pitch_center = dock.pitch_drift = 0;
      break;
    case MacroPanel::quantize_time:
      dock.quantize_intensity = 0;
      break;
    case MacroPanel::level:
      dock.raise_quiet = dock.lower_loud = 0;
      break;
  }
}

}  // namespace nv::ui
