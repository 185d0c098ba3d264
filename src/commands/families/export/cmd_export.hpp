#pragma once
// The render and export commands: the edited project as audio ("render" and
// "export.audio"), as data (the notes, the pitch curves, a lead sheet) and as
// Standard MIDI Files (the notes with the tempo map, and the tempo map
// alone). None changes the document; every file goes through the file-access
// layer, written whole or not at all.
//
// "render" is the one command whose name has no family: the family table
// registers it beside "export.*" (see command_registry.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_buffer.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_export {

struct Render {
  std::string out;
  std::optional<json::Value> format;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};
struct ExportAudio {
  std::string out;
  std::optional<json::Value> bits;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::string> range;
  bool per_track = false;
  bool include_tails = true;
};
struct OutPath {
  std::string out;
};

constexpr auto json_record(json::Tag<Render>) {
  return json::record<Render>(
      {.name = "Render", .null_as_empty = true},
      json::field("out", &Render::out, {.presence = json::required}),
      json::field("format", &Render::format,
                  {.description = "\"f32\" (default), \"16\", \"24\", \"32\"."}),
      json::field("start", &Render::start,
                  {.description = "Range in project samples; omitted renders the whole document."}),
      json::field("end", &Render::end));
}
constexpr auto json_record(json::Tag<ExportAudio>) {
  using E = ExportAudio;
  return json::record<E>(
      {.name = "ExportAudio", .null_as_empty = true},
      json::field("out", &E::out,
                  {.presence = json::required,
                   .description = "Output file (stereo mix) or folder (per track)."}),
      json::field("bits", &E::bits, {.description = "8, 16, 24, 32 or \"32f\"."}),
      json::field("sample_rate", &E::sample_rate),
      json::field("range", &E::range,
                  {.description = "\"entire\" (default), \"cycle\", \"track:<id>\"."}),
      json::field("per_track", &E::per_track,
                  {.description = "One file per track instead of a mix."}),
      json::field("include_tails", &E::include_tails,
                  {.description = "Include the tails after the last note."}));
}
constexpr auto json_record(json::Tag<OutPath>) {
  return json::record<OutPath>({.name = "OutPath", .null_as_empty = true},
                               json::field("out", &OutPath::out, {.presence = json::required}));
}

// --- results -----------------------------------------------------------------------

struct RenderResult {
  std::string out;
  std::string sha256;
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  double seconds = 0.0;
};
struct WrittenResult {
  std::vector<std::string> written;
};
struct NotesResult {
  std::uint64_t notes = 0;
  std::string out;
};
struct CurvesResult {
  std::string out;
  std::uint64_t sources = 0;
};
struct LeadSheetResult {
  std::uint64_t chords = 0;
  std::string out;
};
struct OutResult {
  std::string out;
};

constexpr auto json_record(json::Tag<RenderResult>) {
  using R = RenderResult;
  return json::record<R>({.name = "RenderResult"},
                         json::field("out", &R::out, {.presence = json::required}),
                         json::field("sha256", &R::sha256, {.presence = json::required}),
                         json::field("frames", &R::frames, {.presence = json::required}),
                         json::field("channels", &R::channels, {.presence = json::required}),
                         json::field("seconds", &R::seconds, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<WrittenResult>) {
  return json::record<WrittenResult>(
      {.name = "WrittenResult"},
      json::field("written", &WrittenResult::written, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<NotesResult>) {
  using R = NotesResult;
  return json::record<R>({.name = "NotesResult"},
                         json::field("notes", &R::notes, {.presence = json::required}),
                         json::field("out", &R::out, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<CurvesResult>) {
  using R = CurvesResult;
  return json::record<R>({.name = "CurvesResult"},
                         json::field("out", &R::out, {.presence = json::required}),
                         json::field("sources", &R::sources, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<LeadSheetResult>) {
  using R = LeadSheetResult;
  return json::record<R>({.name = "LeadSheetResult"},
                         json::field("chords", &R::chords, {.presence = json::required}),
                         json::field("out", &R::out, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<OutResult>) {
  return json::record<OutResult>({.name = "OutResult"},
                                 json::field("out", &OutResult::out, {.presence = json::required}));
}

// --- audio ---------------------------------------------------------------------------

// The sample format named by an argument: a string's text, any other value's
// compact JSON text (16 reads as "16"), `default_name` when absent or null;
// `InvalidArguments` "bad sample format {text}" for a text that names none.
std::expected<SampleFormat, CommandError> sample_format_argument(
    const std::optional<json::Value>& value, std::string_view default_name);

// Writes the buffer through the file-access layer: AIFF (AIFC for float) for
// the extensions aif, aiff and aifc in any case, WAV for everything else.
std::expected<void, CommandError> write_audio_file(const AudioBuffer& buffer,
                                                   const std::filesystem::path& path,
                                                   SampleFormat format, const FileAccess& access);

// The buffer at `rate` (unchanged when it is already there); a Kaiser sinc of
// 32 input samples each side, level kept. Fails only for a rate the
// resampler cannot make or a result too long to hold.
std::expected<AudioBuffer, CommandError> resample_to_rate(AudioBuffer buffer, std::uint32_t rate);

// --- MIDI ------------------------------------------------------------------------------

struct MidiNote {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t channel = 0;
};
struct MidiTrack {
  std::string name;
  std::vector<MidiNote> notes;
};
struct TempoEvent {
  double beat = 0.0;
  double bpm = 120.0;
};

// One event per tempo segment that changes the tempo by 0.01 BPM or more;
// points whose tempo is not a number are left out and every tempo is held
// to at least 1 BPM, so no event is ever written as 0 microseconds.
std::vector<TempoEvent> midi_tempo_events(const Document& doc);

// The whole type-1 file at 960 ticks per quarter note: the conductor track
// (time signature, tempi), then one track per `MidiTrack`. Track names are
// cut to 127 bytes on a character boundary.
std::string write_midi_file(const std::vector<TempoEvent>& tempi, std::uint32_t numerator,
                            std::uint32_t denominator, const std::vector<MidiTrack>& tracks);

// The MIDI channel of the track at `position` in the track list: 0 to 15 in
// turn, passing over channel 10 (index 9), which General MIDI players keep
// for percussion.
std::uint8_t midi_channel_of_track(std::size_t position);

namespace detail {
CommandRows audio_rows();
CommandRows data_rows();
CommandRows midi_rows();
}  // namespace detail

}  // namespace nv::cmd_export
