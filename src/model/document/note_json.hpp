#pragma once
// The JSON form of notes: the note array that serves the "notes" and
// "potential_notes" of every source in "project.json", the per-source notes
// files of the project archive and the notes of the analysis sidecar, and the
// notes file record itself.
//
// Writing: pretty two-space layout, keys in declared order, every key of a
// note written except the analysis' "onset", "offset" and "anatomy" when
// absent; 32-bit floats as the shortest text that reads back as the same
// value. The entries of "curve" and "drift" are numbers or null (NaN); every
// other float must be finite, and a writer asked to refuse non-finite values
// refuses a note that holds one.
//
// Reading works on the JSON text itself (duplicate keys are errors, messages
// carry line and column) and accepts each record as an object by key or an
// array by position.

#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/document/json_forms.hpp"
#include "model/document/note.hpp"
#include "model/document/note_edits.hpp"
#include "model/document/note_list.hpp"
#include "model/json/extension.hpp"
#include "model/json/json.hpp"
#include "model/json/walk.hpp"

namespace nv::json {

// Curve and drift: numbers, or null for a frame without a value (NaN). Read
// numbers must fit a 32-bit float; whatever is not finite is written as null.
// A codec of its own through the engine's extension point (extension.hpp).
template <>
struct Codec<nv::FrameValues> {
  static constexpr bool nullable = false;

  template <class Src>
  static bool read(Src& src, nv::FrameValues& out, ReadContext& ctx, const FieldOptions&) {
    const Kind k = src.kind(ctx);
    if (k == Kind::invalid) return false;
    if (k != Kind::array) return invalid_type(src, ctx, "a sequence");
    src.enter_array(ctx);
    nv::FrameValues values;
    for (std::size_t i = 0;; ++i) {
      const Step s = src.next_element(ctx);
      if (s == Step::error) return false;
      if (s == Step::end) break;
      ctx.push(i);
      const Kind ek = src.kind(ctx);
      float v = 0.0f;
      switch (ek) {
        case Kind::invalid:
          return false;
        case Kind::null:
          v = std::numeric_limits<float>::quiet_NaN();
          break;
        case Kind::unsigned_integer:
          v = static_cast<float>(src.get_u64());
          break;
        case Kind::negative_integer:
          v = static_cast<float>(src.get_i64());
          break;
        case Kind::floating:
          v = static_cast<float>(src.get_f64());
          if (!std::isfinite(v)) {
            return invalid_value(src, ctx, "f32");
          }
          break;
        default:
          return invalid_type(src, ctx, "f32 or null");
      }
      values.push_back(v);
      ctx.pop();
    }
    out = std::move(values);
    return true;
  }

  template <class W>
  static bool write(W& w, const nv::FrameValues& v, WriteContext&) {
    w.begin_array();
    for (float x : v) {
      if (std::isfinite(x))
        w.f32(x);
      else
        w.null();
    }
    w.end_array();
    return true;
  }

  static Value schema(SchemaRegistry&, const FieldOptions&) {
    constexpr double most = std::numeric_limits<float>::max();
    return Value{{"type", "array"},
                 {"items", Value{{"type", Value::array({"number", "null"})},
                                 {"format", "float"},
                                 {"minimum", -most},
                                 {"maximum", most}}}};
  }
};

}  // namespace nv::json

namespace nv {

// --- note edits ---------------------------------------------------------------

constexpr auto json_record(json::Tag<PitchCurveScale>) {
  return json::record<PitchCurveScale>(
      {.name = "PitchCurveScale"},
      json::field("modulation_pct", &PitchCurveScale::modulation_pct, {.presence = json::required}),
      json::field("drift_pct", &PitchCurveScale::drift_pct, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TransitionShape>) {
  return json::record<TransitionShape>(
      {.name = "TransitionShape"},
      json::field("steepness_pct", &TransitionShape::steepness_pct, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<Fade>) {
  return json::record<Fade>(
      {.name = "Fade",
       .description = "A fade: `length` as a fraction of the note length including its tail up to "
                      "the next note's start (0 to 1), `curve` from -1 (logarithmic) to 1 "
                      "(exponential), 0 linear.",
       .definition = "Fade",
       .identity = "norvane_vantone_model::note::Fade"},
      json::field("length", &Fade::length, {.presence = json::required}),
      json::field("curve", &Fade::curve, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TimeHandle>) {
  return json::record<TimeHandle>(
      {.name = "TimeHandle"},
      json::field("position", &TimeHandle::position, {.presence = json::required}),
      json::field("delta", &TimeHandle::delta, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TimeEdits>) {
  return json::record<TimeEdits>(
      {.name = "TimeEdits"}, json::field("start_delta", &TimeEdits::start_delta),
      json::field("end_delta", &TimeEdits::end_delta), json::field("handles", &TimeEdits::handles),
      json::field("attack_speed_pct", &TimeEdits::attack_speed_pct),
      json::field("manual", &TimeEdits::manual));
}

constexpr auto json_record(json::Tag<AssignmentEdits>) {
  return json::record<AssignmentEdits>(
      {.name = "AssignmentEdits"}, json::field("activated", &AssignmentEdits::activated),
      json::field("forced_pitch_cents", &AssignmentEdits::forced_pitch_cents),
      json::field("sibilant_ranges", &AssignmentEdits::sibilant_ranges),
      json::field("energy_share_pct", &AssignmentEdits::energy_share_pct),
      json::field("starting_point", &AssignmentEdits::starting_point));
}

constexpr auto json_record(json::Tag<NoteEdits>) {
  return json::record<NoteEdits>(
      {.name = "NoteEdits"}, json::field("pitch_offset_cents", &NoteEdits::pitch_offset_cents),
      json::field("pitch_manual", &NoteEdits::pitch_manual),
      json::field("pitch_curve_scale", &NoteEdits::pitch_curve_scale),
      json::field("pitch_transition", &NoteEdits::pitch_transition),
      json::field("formant_cents", &NoteEdits::formant_cents),
      json::field("formant_transition", &NoteEdits::formant_transition),
      json::field("gain_db", &NoteEdits::gain_db),
      json::field("gain_manual", &NoteEdits::gain_manual), json::field("muted", &NoteEdits::muted),
      json::field("amplitude_transition", &NoteEdits::amplitude_transition),
      json::field("fade_in", &NoteEdits::fade_in), json::field("fade_out", &NoteEdits::fade_out),
      json::field("sibilant_balance_pct", &NoteEdits::sibilant_balance_pct),
      json::field("time", &NoteEdits::time), json::field("assignment", &NoteEdits::assignment));
}

// --- note and analysis --------------------------------------------------------

constexpr auto json_enum(json::Tag<NoteKind>) {
  return json::enumeration<NoteKind>(
      {.name = "NoteKind"}, json::variant("active", NoteKind::active),
      json::variant("potential", NoteKind::potential), json::variant("silent", NoteKind::silent));
}

constexpr auto json_enum(json::Tag<SeparationType>) {
  return json::enumeration<SeparationType>(
      {.name = "SeparationType"}, json::variant("none", SeparationType::none),
      json::variant("soft", SeparationType::soft), json::variant("hard", SeparationType::hard));
}

constexpr auto json_record(json::Tag<FrameSpan>) {
  return json::record<FrameSpan>(
      {.name = "FrameSpan"}, json::field("start", &FrameSpan::start, {.presence = json::required}),
      json::field("end", &FrameSpan::end, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<Anatomy>) {
  return json::record<Anatomy>(
      {.name = "Anatomy"}, json::field("way_in", &Anatomy::way_in, {.presence = json::required}),
      json::field("stable", &Anatomy::stable, {.presence = json::required}),
      json::field("way_out", &Anatomy::way_out, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<NoteAnalysis>) {
  return json::record<NoteAnalysis>(
      {.name = "NoteAnalysis"},
      json::field("centre_cents", &NoteAnalysis::centre_cents, {.presence = json::required}),
      json::field("frame_start", &NoteAnalysis::frame_start, {.presence = json::required}),
      json::field("curve", &NoteAnalysis::curve, {.presence = json::required}),
      json::field("drift", &NoteAnalysis::drift, {.presence = json::required}),
      json::field("energy", &NoteAnalysis::energy, {.presence = json::required}),
      json::field("peak", &NoteAnalysis::peak, {.presence = json::required}),
      json::field("plausibility", &NoteAnalysis::plausibility, {.presence = json::required}),
      json::field("sibilants", &NoteAnalysis::sibilants, {.presence = json::required}),
      json::field("start_point", &NoteAnalysis::start_point, {.presence = json::required_in_array}),
      json::field("tail", &NoteAnalysis::tail, {.presence = json::required_in_array}),
      json::field("onset", &NoteAnalysis::onset).omit_when(json::is_absent<std::int64_t>),
      json::field("offset", &NoteAnalysis::offset).omit_when(json::is_absent<std::int64_t>),
      json::field("anatomy", &NoteAnalysis::anatomy).omit_when(json::is_absent<Anatomy>));
}

constexpr auto json_record(json::Tag<Note>) {
  return json::record<Note>(
      {.name = "Note"}, json::field("id", &Note::id, {.presence = json::required}),
      json::field("kind", &Note::kind, {.presence = json::required}),
      json::field("span", &Note::span, {.presence = json::required}),
      json::field("analysed", &Note::analysed, {.presence = json::required}),
      json::field("edits", &Note::edits, {.presence = json::required}),
      json::field("separation_before", &Note::separation_before, {.presence = json::required}),
      json::field("began_soft", &Note::began_soft, {.presence = json::required}),
      json::field("revision", &Note::revision, {.presence = json::required}));
}

// Notes are read and written in many places; note_json.cpp and its two
// neighbours compile their reading and writing once.
NV_JSON_COMPILED_APART(Note);

namespace json {

// A source's notes run to tens of thousands: a notes file read on several
// threads reads its list in parts (a note list's reader reads through the
// list codec, so it reads in parts too).
template <>
inline constexpr bool read_in_parallel<nv::Note> = true;

// A source's note list has the JSON form of a list of notes: read and written
// by the engine's own list codec, so its text and schema are those of a
// std::vector<Note>.
template <>
struct Codec<NoteList> {
  using List = Codec<std::vector<Note>>;
  static constexpr bool nullable = false;
  template <class Src>
  static bool read(Src& src, NoteList& out, ReadContext& ctx, const FieldOptions& o) {
    std::vector<Note> notes;
    if (!List::read(src, notes, ctx, o)) return false;
    out = std::move(notes);
    return true;
  }
  template <class W>
  static bool write(W& w, const NoteList& v, WriteContext& ctx) {
    return detail::write_items<Note>(w, v, ctx);
  }
  static Value schema(SchemaRegistry& r, const FieldOptions& o) { return List::schema(r, o); }
};

namespace walk_detail {
// Walked as the list it is.
template <>
struct Shape<NoteList> {
  static constexpr int kind = 2;
};
}  // namespace walk_detail

}  // namespace json

constexpr auto json_record(json::Tag<NotesFile>) {
  return json::record<NotesFile>(
      {.name = "NotesFile"},
      json::field("source", &NotesFile::source, {.presence = json::required}),
      json::field("algorithm", &NotesFile::algorithm, {.presence = json::required}),
      json::field("notes", &NotesFile::notes, {.presence = json::required}));
}

// --- entry points -------------------------------------------------------------

// Appends the notes as a pretty JSON array (a value at the top level).
std::expected<void, json::JsonError> write_note_array(std::string& out,
                                                      const std::vector<Note>& notes,
                                                      json::WriteOptions options = {});

// Reads a note array at the reader's position; a malformed array fails whole.
std::expected<std::vector<Note>, json::JsonError> read_note_array(json::TextReader& reader);

// The notes file of one source, pretty, with no line feed after the value.
std::expected<std::string, json::JsonError> write_notes_file(const NotesFile& file,
                                                             json::WriteOptions options = {});
// One notes file value followed by nothing but white space.
std::expected<NotesFile, json::JsonError> read_notes_file(std::string_view text);
// The same, read with `options` (its list read on several threads, lists
// held to a length); `took_values` tells whether a value was passed over
// unread (a key no record has) on the way.
std::expected<NotesFile, json::JsonError> read_notes_file(std::string_view text,
                                                          json::TextOptions options,
                                                          bool& took_values);

}  // namespace nv
