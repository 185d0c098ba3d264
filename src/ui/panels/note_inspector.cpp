/*
 * Shows the first selected note and turns each control gesture into a command appended to `out`;
 * the project is only read here. A frame starts in `draw_note_inspector`, which finds that note
 * and asks `note_summary` for the heading, position, length and tuner deviation. The two constant
 * tables then drive `value_cell`, one knob per row, followed by the attack slider and the two
 * buttons. Displayed values come from the first found note, while the commands address the whole
 * selection through `selected_args`. With no note found the controls stay visible but disabled,
 * and placeholders replace the texts.
 */
#include "ui/panels/note_inspector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "math/signal.hpp"
#include "model/music/note_name.hpp"
#include "model/music/pitch_naming.hpp"
#include "ui/panels/tuner.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

// Formats through a 128-byte stack buffer, so longer output is cut off rather than overrun. The
// arguments go straight to `snprintf`: their types must match the format, and strings must be
// passed as `c_str()`.
template <class... A>
std::string fmt(const char* f, A... a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// Truncates toward zero and saturates, because casting a NaN or out-of-range double to an integer
// is undefined. The upper limit is 2^63, one more than the largest int64, hence `>=` rather than
// `>`.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Halves round away from zero, so 60.5 gives 61. Both int32 limits are exact as doubles, so
// clamping before the cast is enough.
std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// Each row pairs a knob with its command, argument key, text format, getter, range, neutral value
// and step. Pitch is stored in cents but shown in semitones, so 150 reads "+1.50 st", and it is
// the one relative row. Modulation and Drift share a command and differ only in the key, so each
// sends just its own percentage.
const std::array<NoteValueRow, 3> group1{{
    {"Pitch", "Pitch offset", "note.set_pitch", "offset_cents",
     [](float v) { return fmt("%+.2f st", static_cast<double>(v) / 100.0); },
     [](const Note& n) { return n.edits.pitch_offset_cents; }, -1200, 1200, 0, 1, true},
    {"Modulation", "Pitch modulation", "note.set_pitch_curve_scale", "modulation_pct",
     [](float v) { return fmt("%.0f %%", static_cast<double>(v)); },
     [](const Note& n) { return n.edits.pitch_curve_scale.modulation_pct; }, -200, 200, 100, 1,
     false},
    {"Drift", "Pitch drift", "note.set_pitch_curve_scale", "drift_pct",
     [](float v) { return fmt("%.0f %%", static_cast<double>(v)); },
     [](const Note& n) { return n.edits.pitch_curve_scale.drift_pct; }, -200, 200, 100, 1, false},
}};
// These rows are absolute: the knob's value itself is sent. The gain range is lopsided, -48 to 12
// dB, with its neutral at 0 rather than in the middle.
const std::array<NoteValueRow, 3> group2{{
    {"Formant", "Formant shift", "note.set_formant", "value",
     [](float v) { return fmt("%.0f ct", static_cast<double>(v)); },
     [](const Note& n) { return n.edits.formant_cents; }, -1200, 1200, 0, 5, false},
    {"Amplitude", "Amplitude", "note.set_gain", "value",
     [](float v) { return fmt("%.1f dB", static_cast<double>(v)); },
     [](const Note& n) { return n.edits.gain_db; }, -48, 12, 0, 0.5f, false},
    {"Sibilant", "Sibilant balance", "note.set_sibilant_balance", "value",
     [](float v) { return fmt("%.0f %%", static_cast<double>(v)); },
     [](const Note& n) { return n.edits.sibilant_balance_pct; }, -100, 100, 0, 1, false},
}};

// Starts the arguments of every edit sent from this tab; callers add their own key to the returned
// object.
json::Value selected_args() {
  json::Value a = json::Value::object();
  a["select"] = "selected";
  return a;
}

// Draws one knob in a fixed-size frame and queues at most one command per call. A null `note` is
// allowed: the knob then rests disabled at the row's neutral value.
void value_cell(Ui& ui, const NoteValueRow& row, const Note* note, float width, float height,
                float knob_size, const EditorPalette& pal, std::vector<CommandCall>& out) {
  ui.scope(Layout::top_down(Align::Center), [&](Ui& cell) {
    Rect frame = cell.allocate_space({width, height});
    cell.painter().rect_filled(frame, 8, pal[EditorPalette::base]);
    Ui inner = cell.child(frame, row.label, Layout::top_down(Align::Center));
    inner.set_enabled(note != nullptr);
    const float current = note ? row.get(*note) : row.neutral;
    KnobSpec spec;
    spec.label = row.label;
    spec.accessible_label = row.title;
    spec.format = row.format;
    spec.min = row.min;
    spec.max = row.max;
    spec.default_value = row.neutral;
    spec.step = row.step;
    spec.diameter = knob_size;
    spec.bipolar = row.neutral != row.min;
    spec.label_below = true;
    KnobOutput k = knob(inner, spec, current, pal);
    if (k.changed && note != nullptr) {
      json::Value a = selected_args();
      // A relative row sends the distance moved from the first note's value: pitch going from 150
      // to 170 sends 20. An absolute row sends the new value, so formant going from 100 to 105
      // sends 105.
      a[row.key] = static_cast<double>(row.relative ? k.value - current : k.value);
      out.push_back({row.command, std::move(a)});
    }
  });
}

}  // namespace

// Any number other than 1 yields the second group.
const std::array<NoteValueRow, 3>& note_value_group(int group) {
  return group == 1 ? group1 : group2;
}

// Ids that no source contains are skipped, so the result can be shorter than the selection. The
// pointers are borrowed, not owned.
std::vector<const Note*> selected_notes(const Document& doc) {
  std::vector<const Note*> out;
  for (auto id : doc.selection) {
    if (auto f = find_note_with_source(doc, id)) out.push_back(f->note);
  }
  return out;
}

// Returns nothing when the id is not found. Pitch, onset and length all include the note's edits,
// so the texts follow the edited note rather than the analysed one.
std::optional<NoteSummary> note_summary(const ProjectState& project, std::uint64_t id) {
  const Document& doc = project.document;
  auto f = find_note_with_source(doc, id);
  if (!f) return std::nullopt;
  const Note& note = *f->note;
  const double pitch =
      static_cast<double>(note.analysed.centre_cents + note.edits.pitch_offset_cents);
  // The result is in cents, like `pitch`. If it is 6100 for a pitch of 6112, the name is that of
  // semitone 61 and the deviation is +12.
  const double named = named_semitone(doc.prefs.pitch_naming, pitch, 0.0);
  NoteSummary s;
  s.name = note_name(round_i32(named / 100.0));
  // Uses the exact pitch, not the named one, so the frequency includes the deviation.
  s.frequency_hz = midi_to_hz(pitch / 100.0, doc.reference_pitch);
  const double onset = static_cast<double>(source_timeline_offset(doc, f->source)) +
                       static_cast<double>(note_edited_onset(note));
  // Only the span's length is used. The end is converted to a beat separately, so a tempo change
  // inside the note counts toward its length in beats.
  const EditedSpan es = note_edited_span(note);
  const double start_beat = tempo_map_sample_to_beat(doc.tempo, onset);
  const double end_beat =
      tempo_map_sample_to_beat(doc.tempo, onset + static_cast<double>(es.end - es.start));
  const BarPosition bp = time_signature_beat_to_bar(doc.time_signatures, start_beat);
  double frac = bp.beat - std::floor(bp.beat);
  // Bar and beat are zero-based here and shown from 1; the sixteenth is the quarter of the beat,
  // also from 1. Bar 2 with beat 1.8 has a fraction of 0.8, times 4 is 3.2, and so reads "3.2.4".
  std::int64_t sixteenth = std::isnan(frac) ? 1 : to_i64(std::floor(frac * 4)) + 1;
  sixteenth = std::clamp<std::int64_t>(sixteenth, 1, 4);
  const std::int64_t beat = std::isnan(bp.beat) ? 1 : to_i64(std::floor(bp.beat)) + 1;
  const std::int64_t bar = static_cast<std::int64_t>(bp.bar) + 1;
  s.position =
      fmt("bar %lld, beat %lld", static_cast<long long>(bar), static_cast<long long>(beat));
  s.start = fmt("%lld.%lld.%lld", static_cast<long long>(bar), static_cast<long long>(beat),
                static_cast<long long>(sixteenth));
  // Beats per bar come from the bar where the note starts and apply to its whole length. The
  // minimum of 1 keeps the division below from dividing by zero.
  const double n =
      std::max<std::uint32_t>(time_signature_at(doc.time_signatures, bp.bar).numerator, 1);
  const double len = end_beat - start_beat;
  const double bars = std::floor(len / n);
  const double rest = len - n * bars;
  const double beats = std::floor(rest);
  const double fr = (rest - std::trunc(rest)) * 4;
  const double sixteenths = std::floor(fr);
  // Rounding could reach 100, which would need a carry into the sixteenths; the cap holds it at 99
  // and two digits.
  const double ticks = std::min(std::round((fr - std::trunc(fr)) * 100), 99.0);
  s.length = fmt("%lld.%lld.%lld.%02lld", static_cast<long long>(to_i64(bars)),
                 static_cast<long long>(to_i64(beats)), static_cast<long long>(to_i64(sixteenths)),
                 static_cast<long long>(to_i64(ticks)));
  s.deviation_cents = static_cast<float>(pitch - named);
  return s;
}

void draw_note_inspector(Ui& ui, const ProjectState& project, const InspectorMetrics& metrics,
                         const EditorPalette& pal, std::vector<CommandCall>& out) {
  const Document& doc = project.document;
  // The first selected note found and how many are found, without a list:
  // a steady frame allocates nothing.
  const Note* first = nullptr;
  std::size_t found = 0;
  for (auto id : doc.selection)
    if (auto f = find_note_with_source(doc, id)) {
      if (first == nullptr) first = f->note;
      ++found;
    }
  std::optional<NoteSummary> summary;
  if (first != nullptr) summary = note_summary(project, first->id);
  const float w = ui.available_size().x;
  ui.scope(Layout::top_down(), [&](Ui& col) {
    col.set_item_spacing({0, 4});
    // Heading.
    col.label_colored(summary ? summary->name : "--", pal[8], FontId{28, FontFamily::Monospace});
    col.add_space(4);
    const FontId small{11.5f, FontFamily::Monospace};
    col.label_colored(summary ? fmt("%.2f Hz", summary->frequency_hz) : "-- Hz", pal[10], small);
    std::string where = "no note";
    if (summary) {
      where =
          found == 1 ? summary->position : fmt("%s (%zu notes)", summary->position.c_str(), found);
    }
    col.label_colored(where, pal[10], small);
    col.add_space(6);
    // A NaN width means the full available width; otherwise the configured width is limited to
    // what is available.
    const float tw = std::isnan(metrics.tuner_width) ? w : std::min(w, metrics.tuner_width);
    draw_tuner(col, {tw, metrics.tuner_height}, summary.has_value(),
               summary ? summary->deviation_cents : 0.0f, TunerDial{70, 50, 5, 0.18f}, pal);
    col.add_space(10);
    // Three cells without spacing fill one row; rounding down keeps them from exceeding it. A
    // width of 232 gives 77 each, 231 together.
    const float cell_w = std::floor(w / 3);
    for (int g = 1; g <= 2; ++g) {
      col.scope(Layout::left_to_right(Align::Min), [&](Ui& row) {
        row.set_item_spacing({0, 0});
        for (const auto& r : note_value_group(g)) {
          value_cell(row, r, first, cell_w, metrics.cell_height + 18, metrics.cell_height, pal,
                     out);
        }
      });
    }
    col.add_space(4);
    // The 12 is the two gaps of 6 between three fields.
    const float field_w = std::floor((w - 12) / 3);
    col.scope(Layout::left_to_right(Align::Min), [&](Ui& row) {
      row.set_item_spacing({6, 6});
      labeled_value_field(row, "Start", summary ? summary->start : "--", field_w, pal);
      labeled_value_field(row, "Length", summary ? summary->length : "--", field_w, pal);
      row.scope(Layout::top_down(), [&](Ui& cell) {
        cell.set_enabled(first != nullptr);
        float attack = first ? first->edits.time.attack_speed_pct : 0.0f;
        SliderOutput s =
            value_slider(cell, "Attack", "Attack Speed (%)", attack, -100, 100, 1.0f, field_w, pal);
        if (s.changed && first != nullptr) {
          json::Value a = selected_args();
          a["value"] = static_cast<double>(s.value);
          out.push_back({"note.set_attack_speed", std::move(a)});
        }
      });
    });
    col.add_space(4);
    col.scope(Layout::left_to_right(Align::Center), [&](Ui& row) {
      row.set_enabled(first != nullptr);
      // The first note decides the button's state, and the command carries an explicit value
      // instead of a toggle. A selection of mixed mute states therefore receives one common value.
      const bool muted = first != nullptr && first->edits.muted;
      Response m =
          toggle_button(row, IconKind::Muted, "Mute", "Note Off", std::nullopt, muted, 32, pal);
      m.on_hover_text("Mute the selected notes");
      if (m.activated() && first != nullptr) {
        json::Value a = selected_args();
        a["muted"] = !muted;
        out.push_back({"note.mute", std::move(a)});
      }
      Response rs = toggle_button(row, IconKind::Restore, "Restore original", "Restore original",
                                  std::nullopt, false, 32, pal);
      rs.on_hover_text("Undo every change to the selected notes");
      if (rs.activated() && first != nullptr) {
        json::Value a = selected_args();
        a["aspect"] = "all";
        out.push_back({"edit.restore", std::move(a)});
      }
    });
    if (first == nullptr) {
      col.add_space(6);
      col.label_colored("No note selected", pal[10], FontId{11.5f, FontFamily::Proportional});
    }
  });
}

}  // namespace nv::ui
