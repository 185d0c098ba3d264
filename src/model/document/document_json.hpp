#pragma once
// The JSON form of the document, "project.json": the document record and the
// records it holds (tracks and clips, preferences with the time grid, applied
// macros, host context, reference source, sources with their sound editor
// settings, file tempo and traced shift). The music types inside (tempo map,
// time signatures, scale, chord and key spans, sample spans, algorithm, pitch
// naming) have their forms in model/json_forms.hpp; notes in model/note_json.hpp.
//
// `write_document` writes the pretty two-space layout, keys in declared
// order, with no line feed after the closing brace. It refuses a document it
// could not read back (a non-finite number anywhere but in a note's curve or
// drift or in an optional float, which is stored as absent; a tempo map
// without points, a time-signature map without changes, text that is not
// UTF-8), so that a caller keeps its old file.
//
// `read_document` reads the text itself (a key given twice is an error,
// messages carry line and column), then refuses a document whose tempo maps
// have no points or whose time signatures have no change, and raises each id
// counter above the largest id in use. Sound editor settings read here (and
// wherever else they are decoded) get their fixed array lengths.
//
// A reader that replaces notes after this (the project archive fills each
// source's notes from its own entry) calls `raise_id_counters` again once the
// notes are in place.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/document/document.hpp"
#include "model/document/document_prefs.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/document/sound_settings_json.hpp"
#include "model/document/source.hpp"
#include "model/document/track.hpp"
#include "model/json/json.hpp"
#include "model/music/file_tempo.hpp"

namespace nv {

// --- tracks -------------------------------------------------------------------

constexpr auto json_record(json::Tag<Clip>) {
  return json::record<Clip>({.name = "Clip"},
                            json::field("source", &Clip::source, {.presence = json::required}),
                            json::field("position", &Clip::position, {.presence = json::required}),
                            json::field("offset", &Clip::offset, {.presence = json::required}),
                            json::field("length", &Clip::length, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<Track>) {
  return json::record<Track>(
      {.name = "Track"}, json::field("id", &Track::id, {.presence = json::required}),
      json::field("name", &Track::name, {.presence = json::required}),
      json::field("clips", &Track::clips, {.presence = json::required}),
      json::field("gain_db", &Track::gain_db), json::field("pan", &Track::pan),
      json::field("muted", &Track::muted), json::field("solo", &Track::solo),
      json::field("editable", &Track::editable),
      json::field("editing_mix_db", &Track::editing_mix_db),
      json::field("formant_cents", &Track::formant_cents));
}

// Compiled once, in document_parts_json.cpp.
NV_JSON_COMPILED_APART(Track);

// --- preferences, applied macros, host context ----------------------------------

constexpr auto json_enum(json::Tag<PitchSnap>) {
  return json::enumeration<PitchSnap>({.name = "PitchSnap"}, json::variant("none", PitchSnap::none),
                                      json::variant("chromatic", PitchSnap::chromatic),
                                      json::variant("key", PitchSnap::key),
                                      json::variant("chord", PitchSnap::chord));
}

constexpr auto json_enum(json::Tag<ReferenceSource>) {
  return json::enumeration<ReferenceSource>({.name = "ReferenceSource"},
                                            json::variant("concert", ReferenceSource::concert),
                                            json::variant("default", ReferenceSource::default_),
                                            json::variant("detected", ReferenceSource::detected),
                                            json::variant("typed", ReferenceSource::typed));
}

// The time grid: "off", "bar" and "auto" as names (or one-key objects with
// null), "seconds" and "note" as one-key objects holding their fields by key
// or by position. The content records' names are the ones the reader's
// messages quote ("struct variant TimeGrid::Note with 2 elements").
constexpr auto json_record(json::Tag<TimeGridOff>) {
  return json::record<TimeGridOff>({.name = "variant TimeGrid::Off"});
}

constexpr auto json_record(json::Tag<TimeGridSeconds>) {
  return json::record<TimeGridSeconds>(
      {.name = "variant TimeGrid::Seconds"},
      json::field("seconds", &TimeGridSeconds::seconds, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TimeGridBar>) {
  return json::record<TimeGridBar>({.name = "variant TimeGrid::Bar"});
}

constexpr auto json_record(json::Tag<TimeGridNote>) {
  return json::record<TimeGridNote>(
      {.name = "variant TimeGrid::Note"},
      json::field("division", &TimeGridNote::division, {.presence = json::required}),
      json::field("triplet", &TimeGridNote::triplet, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<TimeGridAuto>) {
  return json::record<TimeGridAuto>({.name = "variant TimeGrid::Auto"});
}

constexpr auto json_variants(json::Tag<TimeGrid>) {
  // Stored projects hold a grid's content in either form.
  return json::variants<TimeGrid>(
      {.name = "TimeGrid", .content_array_form = true}, json::Alternative{"off", "Off"},
      json::Alternative{"seconds", "Seconds"}, json::Alternative{"bar", "Bar"},
      json::Alternative{"note", "Note"}, json::Alternative{"auto", "Auto"});
}

namespace document_json_detail {
constexpr bool zero_mix(const float& v) {
  return v == 0.0f;
}
constexpr bool no_host_context(const HostContext& h) {
  return !h.tempo && !h.meter && !h.chords && !h.keys;
}
constexpr bool no_applied_macros(const AppliedMacros& m) {
  return !m.correct_pitch && !m.quantize_time && !m.level;
}
constexpr bool rules_six(const std::uint32_t& r) {
  return r == 6;
}
}  // namespace document_json_detail

constexpr auto json_record(json::Tag<DocumentPrefs>) {
  return json::record<DocumentPrefs>(
      {.name = "DocumentPrefs"}, json::field("pitch_snap", &DocumentPrefs::pitch_snap),
      json::field("time_grid", &DocumentPrefs::time_grid),
      json::field("default_algorithm", &DocumentPrefs::default_algorithm),
      json::field("monitor_when_editing", &DocumentPrefs::monitor_when_editing),
      json::field("show_replace_ranges", &DocumentPrefs::show_replace_ranges),
      json::field("undo_levels", &DocumentPrefs::undo_levels),
      json::field("pitch_naming", &DocumentPrefs::pitch_naming),
      json::field("seed", &DocumentPrefs::seed),
      json::field("transfer_path", &DocumentPrefs::transfer_path),
      json::field("scale_locked", &DocumentPrefs::scale_locked),
      json::field("notes_reflect", &DocumentPrefs::notes_reflect),
      json::field("editing_mix", &DocumentPrefs::editing_mix)
          .omit_when(document_json_detail::zero_mix));
}

// Compiled once, in document_prefs_json.cpp and document_prefs_write_json.cpp.
NV_JSON_COMPILED_APART(DocumentPrefs);

constexpr auto json_record(json::Tag<AppliedCorrectPitch>) {
  return json::record<AppliedCorrectPitch>(
      {.name = "AppliedCorrectPitch"},
      json::field("intensity_pct", &AppliedCorrectPitch::intensity_pct,
                  {.presence = json::required}),
      json::field("drift_pct", &AppliedCorrectPitch::drift_pct, {.presence = json::required}),
      json::field("snap_to_chord_scale", &AppliedCorrectPitch::snap_to_chord_scale,
                  {.presence = json::required}));
}

constexpr auto json_record(json::Tag<AppliedQuantizeTime>) {
  return json::record<AppliedQuantizeTime>(
      {.name = "AppliedQuantizeTime"},
      json::field("reference", &AppliedQuantizeTime::reference, {.presence = json::required}),
      json::field("intensity_pct", &AppliedQuantizeTime::intensity_pct,
                  {.presence = json::required}));
}

constexpr auto json_record(json::Tag<AppliedLevel>) {
  return json::record<AppliedLevel>(
      {.name = "AppliedLevel"},
      json::field("raise_quiet_pct", &AppliedLevel::raise_quiet_pct, {.presence = json::required}),
      json::field("lower_loud_pct", &AppliedLevel::lower_loud_pct, {.presence = json::required}));
}

// Only the members that are present are written.
constexpr auto json_record(json::Tag<AppliedMacros>) {
  return json::record<AppliedMacros>(
      {.name = "AppliedMacros"},
      json::field("correct_pitch", &AppliedMacros::correct_pitch)
          .omit_when(json::is_absent<AppliedCorrectPitch>),
      json::field("quantize_time", &AppliedMacros::quantize_time)
          .omit_when(json::is_absent<AppliedQuantizeTime>),
      json::field("level", &AppliedMacros::level).omit_when(json::is_absent<AppliedLevel>));
}

constexpr auto json_record(json::Tag<HostContext>) {
  return json::record<HostContext>(
      {.name = "HostContext"}, json::field("tempo", &HostContext::tempo),
      json::field("meter", &HostContext::meter), json::field("chords", &HostContext::chords),
      json::field("keys", &HostContext::keys));
}

// --- sources --------------------------------------------------------------------

constexpr auto json_record(json::Tag<TempoRegion>) {
  return json::record<TempoRegion>(
      {.name = "TempoRegion"},
      json::field("start", &TempoRegion::start, {.presence = json::required}),
      json::field("subdivision", &TempoRegion::subdivision, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<FileTempo>) {
  return json::record<FileTempo>(
      {.name = "FileTempo"}, json::field("map", &FileTempo::map, {.presence = json::required}),
      json::field("regions", &FileTempo::regions), json::field("free", &FileTempo::free),
      json::field("confirmed", &FileTempo::confirmed));
}

// Points and spans are arrays of two-number arrays.
constexpr auto json_record(json::Tag<TracedShift>) {
  return json::record<TracedShift>(
      {.name = "TracedShift"},
      json::field("points", &TracedShift::points, {.presence = json::required}),
      json::field("spans", &TracedShift::spans, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<Source>) {
  return json::record<Source>(
      {.name = "Source"}, json::field("id", &Source::id, {.presence = json::required}),
      json::field("name", &Source::name, {.presence = json::required}),
      json::field("path", &Source::path, {.presence = json::required}),
      json::field("sha256", &Source::sha256, {.presence = json::required}),
      json::field("sample_rate", &Source::sample_rate, {.presence = json::required}),
      json::field("channels", &Source::channels, {.presence = json::required}),
      json::field("length", &Source::length, {.presence = json::required}),
      json::field("notes", &Source::notes, {.presence = json::required}),
      json::field("potential_notes", &Source::potential_notes),
      json::field("sound", &Source::sound), json::field("replace_ranges", &Source::replace_ranges),
      json::field("transfer_host_start", &Source::transfer_host_start),
      json::field("file_tempo", &Source::file_tempo),
      json::field("traced_shift", &Source::traced_shift).omit_when(json::is_absent<TracedShift>),
      json::field("algorithm", &Source::algorithm, {.presence = json::required}));
}

// Sources are compiled once, in source_json.cpp and its two neighbours.
NV_JSON_COMPILED_APART(Source);

// --- the document -------------------------------------------------------------------

constexpr auto json_record(json::Tag<Document>) {
  using D = Document;
  namespace h = document_json_detail;
  return json::record<D>(
      {.name = "Document"},
      json::field("schema_version", &D::schema_version, {.presence = json::required}),
      json::field("rules", &D::rules).omit_when(h::rules_six),
      json::field("sample_rate", &D::sample_rate, {.presence = json::required}),
      json::field("tracks", &D::tracks, {.presence = json::required}),
      json::field("sources", &D::sources, {.presence = json::required}),
      json::field("tempo", &D::tempo, {.presence = json::required}),
      json::field("time_signatures", &D::time_signatures), json::field("chords", &D::chords),
      json::field("keys", &D::keys),
      json::field("host_context", &D::host_context).omit_when(h::no_host_context),
      json::field("scale", &D::scale, {.presence = json::required}),
      json::field("reference_pitch", &D::reference_pitch, {.presence = json::required}),
      json::field("reference_source", &D::reference_source), json::field("prefs", &D::prefs),
      json::field("selection", &D::selection), json::field("last_selection", &D::last_selection),
      json::field("locators", &D::locators), json::field("assignment_mode", &D::assignment_mode),
      json::field("compare", &D::compare),
      json::field("applied_macros", &D::applied_macros).omit_when(h::no_applied_macros),
      json::field("next_note_id", &D::next_note_id, {.presence = json::required}),
      json::field("next_source_id", &D::next_source_id, {.presence = json::required}),
      json::field("next_track_id", &D::next_track_id, {.presence = json::required}));
}

// Compiled once, in document_json.cpp and its two neighbours.
NV_JSON_COMPILED_APART(Document);

// What a stored document without the optional keys holds: rule set 6 and the
// record defaults (a new document is made by `new_document`, not by this).
inline Document json_read_base(json::Tag<Document>) {
  Document d;
  d.rules = 6;
  return d;
}

// --- entry points -------------------------------------------------------------------

// Appends the document as pretty JSON text.
std::expected<void, json::JsonError> write_document(const Document& doc, std::string& out);
std::expected<std::string, json::JsonError> write_document_text(const Document& doc);

// Reads one document at the reader's position; the caller decides what may
// follow it.
std::expected<Document, json::JsonError> read_document(json::TextReader& reader);
// One document followed by nothing but white space.
std::expected<Document, json::JsonError> read_document_text(std::string_view text);

// None when every tempo map of the document has a point and its time
// signatures a change; otherwise the text that refuses the document.
std::optional<std::string> document_maps_refusal(const Document& doc);

}  // namespace nv
