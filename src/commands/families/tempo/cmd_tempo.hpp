/*
 * Defines what the tempo commands accept and answer. Each struct is paired with a json_record
 * overload, found through its json::Tag, that names its keys and says which must be present;
 * handlers receive the filled struct and return a result struct described the same way. An
 * std::optional member stands for something the caller may leave out, and the handler picks the
 * fallback. A new member therefore needs a matching json::field, or it never crosses the JSON
 * boundary.
 */
#pragma once
// The tempo map commands (`cmd_tempo::commands`): detection, a constant,
// smoothed or linear tempo, bar 1, a dragged beat, free assignment, the time
// signature, MIDI tempo import, Auto Stretch, the rhythm report and learning
// the host's tempo. Each argument record is described once for the decoder
// and the published schema; an optional `source` edits that source's file
// tempo instead of the project tempo map.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/families/tempo/tempo_detect.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/json/json.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_tempo {

// The tempi a constant tempo may take, both included; the schema publishes
// them and the handler refuses others with kBpmRangeMessage.
inline constexpr double kMinBpm = 10.0;
inline constexpr double kMaxBpm = 999.0;
// The limits are spelled out in this text, so it has to change together with the two constants
// above.
inline constexpr const char* kBpmRangeMessage = "bpm must be 10 to 999";
// The default of 0 lies outside the permitted range, so a value that was never filled in is
// refused by the handler. There is no source here: this command acts on the project tempo only.
struct Bpm {
  double bpm = 0.0;
};
// Without a source the request is passed on as it is, and tempo_target settles on the project's
// map.
struct Target {
  std::optional<std::uint32_t> source;
};
// The smoothing radius: two bars, two beats or one beat.
enum class SmoothMode : std::uint8_t { bars, beats, between };
// The strings are the words callers send. Adding a mode takes an enumerator, a variant here and a
// case in the switch of handle_tempo_smooth, which turns the mode into a radius in beats.
constexpr auto json_enum(json::Tag<SmoothMode>) {
  return json::enumeration<SmoothMode>(
      {.name = "SmoothMode"}, json::variant("bars", SmoothMode::bars),
      json::variant("beats", SmoothMode::beats), json::variant("between", SmoothMode::between));
}
struct Smooth {
  // json::Named keeps the sent text beside the decoded value, so an unknown word reaches the
  // handler, which can quote it in its refusal.
  json::Named<SmoothMode> mode;
  // Either bound may be given alone, and the handler swaps them when they come reversed. With
  // neither, the whole map is smoothed.
  std::optional<double> start_beat;
  std::optional<double> end_beat;
  std::optional<std::uint32_t> source;
};
// Unlike Smooth, both beats are required, as a progression needs two ends. They may come in either
// order.
struct Linear {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::optional<std::uint32_t> source;
};
struct BarOne {
  // A project sample position, even when a source is named; the handler subtracts the target's
  // offset. When absent, the earliest clip start is used.
  std::optional<double> sample;
  std::optional<std::uint32_t> source;
};
// `beat` is compared exactly with the beats already in the map: an equal one is replaced, while
// one that differs by a fraction becomes a point of its own. `sample` is a project position, like
// the one in BarOne.
struct SetBeat {
  double beat = 0.0;
  double sample = 0.0;
  std::optional<std::uint32_t> source;
};
// Leaving out `from_beat` or `to_beat` differs from sending 0: an absent bound stands for that end
// of the file.
struct Free {
  bool on = false;
  std::optional<std::uint32_t> source;
  std::optional<double> from_beat;
  std::optional<double> to_beat;
};
struct Signature {
  // Signed, because bars before bar 1 have negative numbers, such as the bar -1 that detection
  // uses for an anacrusis.
  std::int32_t bar = 0;
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};
struct PathArg {
  std::string path;
};
// The source is a plain number and required: the command works on one source's audio, so there is
// no project-wide fallback as in Target.
struct AutoStretch {
  std::uint32_t source = 0;
};
struct RhythmArgs {
  // The optional keeps an omitted list, which means all sources, apart from a list that was sent
  // empty.
  std::optional<std::vector<std::uint32_t>> sources;
};
// The host's tempo changes heard during playback.
struct Learn {
  // Index 0 holds the host sample and index 1 the bpm. The pairs may arrive unsorted, so code that
  // reads them must not rely on their order.
  std::vector<std::array<double, 2>> changes;
  bool stretch = false;
};

// Only Target's record uses this text; Free words its own, since there the source limits free
// assignment.
inline constexpr std::string_view kSourceDescription =
    "Edit the file tempo of this source (Assign Tempo mode) instead of the project tempo.";

// The published limits come from the constants the handler checks, so schema and check move
// together.
constexpr auto json_record(json::Tag<Bpm>) {
  return json::record<Bpm>({.name = "Bpm", .null_as_empty = true},
                           json::field("bpm", &Bpm::bpm,
                                       {.presence = json::required,
                                        .minimum = kMinBpm,
                                        .maximum = kMaxBpm,
                                        .out_of_range = json::OutOfRange::document}));
}
// Its one field is optional, so an empty argument object is already a complete request, for the
// project's map.
constexpr auto json_record(json::Tag<Target>) {
  return json::record<Target>(
      {.name = "Target", .null_as_empty = true},
      json::field("source", &Target::source, {.description = kSourceDescription}));
}
// Only the mode is required. The other three stay empty when left out, which the handler reads as
// no bound and no source.
constexpr auto json_record(json::Tag<Smooth>) {
  return json::record<Smooth>(
      {.name = "Smooth", .null_as_empty = true},
      json::field("mode", &Smooth::mode,
                  {.presence = json::required, .description = "How far the smoothing reaches."}),
      json::field("start_beat", &Smooth::start_beat,
                  {.description = "Smooth only from this beat (a selection or a tempo region)."}),
      json::field("end_beat", &Smooth::end_beat, {.description = "Smooth only up to this beat."}),
      json::field("source", &Smooth::source));
}
// Both beats are marked as required because the struct's defaults of 0 would otherwise pass for a
// real request from beat 0 to beat 0.
constexpr auto json_record(json::Tag<Linear>) {
  return json::record<Linear>(
      {.name = "Linear", .null_as_empty = true},
      json::field("start_beat", &Linear::start_beat, {.presence = json::required}),
      json::field("end_beat", &Linear::end_beat, {.presence = json::required}),
      json::field("source", &Linear::source));
}
constexpr auto json_record(json::Tag<BarOne>) {
  return json::record<BarOne>({.name = "BarOne", .null_as_empty = true},
                              json::field("sample", &BarOne::sample),
                              json::field("source", &BarOne::source));
}
constexpr auto json_record(json::Tag<SetBeat>) {
  return json::record<SetBeat>(
      {.name = "SetBeat", .null_as_empty = true},
      json::field("beat", &SetBeat::beat, {.presence = json::required}),
      json::field("sample", &SetBeat::sample, {.presence = json::required}),
      json::field("source", &SetBeat::source));
}
constexpr auto json_record(json::Tag<Free>) {
  return json::record<Free>(
      {.name = "Free", .null_as_empty = true},
      json::field("on", &Free::on, {.presence = json::required}),
      json::field("source", &Free::source,
                  {.description = "Assign freely only for the file tempo of this source (Assign "
                                  "Tempo mode)."}),
      json::field("from_beat", &Free::from_beat,
                  {.description = "Free Tempo Assignment from this beat on (default the start of "
                                  "the file)."}),
      json::field("to_beat", &Free::to_beat,
                  {.description = "Free Tempo Assignment up to this beat (default the end of the "
                                  "file)."}));
}
// None of the three has a usable fallback: the struct's zeros would mean a signature of 0/0, so
// each is required.
constexpr auto json_record(json::Tag<Signature>) {
  return json::record<Signature>(
      {.name = "Signature", .null_as_empty = true},
      json::field("bar", &Signature::bar, {.presence = json::required}),
      json::field("numerator", &Signature::numerator, {.presence = json::required}),
      json::field("denominator", &Signature::denominator, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<PathArg>) {
  return json::record<PathArg>({.name = "PathArg", .null_as_empty = true},
                               json::field("path", &PathArg::path, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<AutoStretch>) {
  return json::record<AutoStretch>(
      {.name = "AutoStretch", .null_as_empty = true},
      json::field("source", &AutoStretch::source, {.presence = json::required}));
}
// The one record here that refuses unknown keys. Its only field is optional, so a misspelt
// "sources" would otherwise look like an omitted one and report on all sources.
constexpr auto json_record(json::Tag<RhythmArgs>) {
  return json::record<RhythmArgs>(
      {.name = "RhythmArgs", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true},
      json::field("sources", &RhythmArgs::sources,
                  {.description = "The sources, all when omitted."}));
}
// `changes` is required, while `stretch` may be left out and then stays false, so stored audio is
// stretched only on request.
constexpr auto json_record(json::Tag<Learn>) {
  return json::record<Learn>(
      {.name = "Learn", .null_as_empty = true},
      json::field("changes", &Learn::changes,
                  {.presence = json::required,
                   .description = "Tempo changes as [host sample, bpm] pairs, in any order."}),
      json::field("stretch", &Learn::stretch,
                  {.description = "Also Auto Stretch the audio already transferred from the host, "
                                  "so that it stays on its beats."}));
}

// --- results ------------------------------------------------------------------------

// {}: a command that answers nothing but its success.
struct EmptyResult {};
constexpr auto json_record(json::Tag<EmptyResult>) {
  return json::record<EmptyResult>({.name = "EmptyResult"});
}

struct FreeResult {
  bool free = false;
  std::optional<std::uint64_t> ranges;  // only for a file tempo
};
// One source's line in the rhythm report. The median tempo and `llr` are optional because a source
// may have no such value, so readers must test them before use.
struct RhythmRow {
  std::uint32_t source = 0;
  std::uint64_t events = 0;
  std::optional<double> median_bpm;
  std::optional<double> llr;
  bool reliable = false;
  bool variable = false;
  std::string line_set;
  std::uint64_t assigned = 0;
  std::uint64_t beats = 0;
};
// `bpm` can be empty, and `stretched` lists source ids, with nothing in it when no source was
// stretched.
struct LearnResult {
  std::uint64_t points = 0;
  std::optional<double> bpm;
  std::vector<std::uint32_t> stretched;
};

// `ranges` leaves the document altogether when it has no value, so a reader can tell a project
// answer from a file tempo answer by the key alone.
constexpr auto json_record(json::Tag<FreeResult>) {
  return json::record<FreeResult>(
      {.name = "FreeResult"}, json::field("free", &FreeResult::free, {.presence = json::required}),
      json::field("ranges", &FreeResult::ranges, {.usize = true})
          .omit_when(json::is_absent<std::uint64_t>));
}
// Every key is required, so `median_bpm` and `llr` keep their place in a row even without a value,
// unlike `ranges` above. The three 64-bit counts carry the usize mark; the source id does not.
constexpr auto json_record(json::Tag<RhythmRow>) {
  return json::record<RhythmRow>(
      {.name = "RhythmRow"},
      json::field("source", &RhythmRow::source, {.presence = json::required}),
      json::field("events", &RhythmRow::events, {.presence = json::required, .usize = true}),
      json::field("median_bpm", &RhythmRow::median_bpm, {.presence = json::required}),
      json::field("llr", &RhythmRow::llr, {.presence = json::required}),
      json::field("reliable", &RhythmRow::reliable, {.presence = json::required}),
      json::field("variable", &RhythmRow::variable, {.presence = json::required}),
      json::field("line_set", &RhythmRow::line_set, {.presence = json::required}),
      json::field("assigned", &RhythmRow::assigned, {.presence = json::required, .usize = true}),
      json::field("beats", &RhythmRow::beats, {.presence = json::required, .usize = true}));
}
constexpr auto json_record(json::Tag<LearnResult>) {
  return json::record<LearnResult>(
      {.name = "LearnResult"},
      json::field("points", &LearnResult::points, {.presence = json::required, .usize = true}),
      json::field("bpm", &LearnResult::bpm, {.presence = json::required}),
      json::field("stretched", &LearnResult::stretched, {.presence = json::required}));
}

// Runs the Auto Stretch steps for one source: its detected beats move onto
// the project's beats; answers the number of beats.
std::expected<std::uint64_t, CommandError> auto_stretch_source(ProjectState& state,
                                                               std::uint32_t source);

// The MIDI import's handler (compiled in its own unit).
using TempoChangesResult = KeyedResult<"tempo_changes", std::uint64_t>;
// The answer is a single count under the key "tempo_changes", which KeyedResult supplies without a
// struct and record of its own.
CommandOutcome<TempoChangesResult> handle_tempo_import_midi(ProjectState& state, PathArg args);

namespace detail {
// The rows of free assignment, the time signature, the MIDI import and the
// rhythm report, compiled in cmd_tempo_rhythm.cpp.
CommandRows rhythm_rows();
// The rows of Auto Stretch and learning, compiled in cmd_tempo_stretch.cpp.
CommandRows stretch_rows();
}  // namespace detail

}  // namespace nv::cmd_tempo
