#pragma once
// The chord and key analysis commands: the Chord Track and the Key Track
// built from notes or audio, chords and keys entered, deleted, listed and
// swapped for an alternative, and notes snapped to the chord at each note
// ("Chord Grid"). Their table is `cmd_chords::commands`
// (command_families.hpp); the argument and result records are here, each
// described once for the decoder and the published schemas.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_chords {

struct Analyze {
  std::optional<std::string> select;
  json::Value config;  // null: the effective settings as they are
};
struct AnalyzeKeys {
  std::optional<std::string> select;
  bool church_modes = false;
  json::Value config;
};
struct Set {
  std::string symbol;
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool fine = false;
};
struct Range {
  double start_beat = 0.0;
  double end_beat = 0.0;
};
struct Alt {
  std::uint64_t index = 0;
  std::uint64_t alternative = 0;
};
struct SetKey {
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
  double start_beat = 0.0;
  double end_beat = 0.0;
};

inline constexpr std::string_view kConfigText =
    "Overrides of the `HarmonyConfig` settings, as a JSON object with the setting names as keys.";
constexpr json::FieldOptions kRequired{.presence = json::required};

constexpr auto json_record(json::Tag<Analyze>) {
  return json::record<Analyze>(
      {.name = "Analyze", .null_as_empty = true},
      json::field("select", &Analyze::select,
                  {.description = "Notes to analyse. With a selector only the notes are used; "
                                  "without one the source audio is analysed as well."}),
      json::field("config", &Analyze::config, {.description = kConfigText}));
}
constexpr auto json_record(json::Tag<AnalyzeKeys>) {
  return json::record<AnalyzeKeys>(
      {.name = "AnalyzeKeys", .null_as_empty = true}, json::field("select", &AnalyzeKeys::select),
      json::field("church_modes", &AnalyzeKeys::church_modes),
      json::field("config", &AnalyzeKeys::config, {.description = kConfigText}));
}
constexpr auto json_record(json::Tag<Set>) {
  return json::record<Set>(
      {.name = "Set", .null_as_empty = true}, json::field("symbol", &Set::symbol, kRequired),
      json::field("start_beat", &Set::start_beat, kRequired),
      json::field("end_beat", &Set::end_beat, kRequired), json::field("fine", &Set::fine));
}
constexpr auto json_record(json::Tag<Range>) {
  return json::record<Range>({.name = "Range", .null_as_empty = true},
                             json::field("start_beat", &Range::start_beat, kRequired),
                             json::field("end_beat", &Range::end_beat, kRequired));
}
constexpr auto json_record(json::Tag<Alt>) {
  return json::record<Alt>(
      {.name = "Alt", .null_as_empty = true},
      json::field("index", &Alt::index, {.presence = json::required, .usize = true}),
      json::field("alternative", &Alt::alternative, {.presence = json::required, .usize = true}));
}
constexpr auto json_record(json::Tag<SetKey>) {
  return json::record<SetKey>({.name = "SetKey", .null_as_empty = true},
                              json::field("tonic", &SetKey::tonic, kRequired),
                              json::field("mode", &SetKey::mode, kRequired),
                              json::field("start_beat", &SetKey::start_beat, kRequired),
                              json::field("end_beat", &SetKey::end_beat, kRequired));
}

// --- results ----------------------------------------------------------------------

// "chords.analyze": the new Chord Track's size and its symbols.
struct AnalyzeResult {
  std::uint64_t chords = 0;
  std::vector<std::string> symbols;
};
// "keys.analyze": each key as "F# Minor"; "path": "notes" when the keys came
// from the notes of melodic sources alone.
struct KeysResult {
  std::vector<std::string> keys;
  std::optional<std::string> path;
};
// "chords.set": the chord as written back, over its snapped range.
struct SetResult {
  std::string chord;
  double start_beat = 0.0;
  double end_beat = 0.0;
};
// One span of "chords.list".
struct ChordRow {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::string chord;
  std::vector<std::string> alternatives;
};
// One span of "keys.list".
struct KeyRow {
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
};

inline bool no_path(const std::optional<std::string>& p) {
  return !p;
}

constexpr auto json_record(json::Tag<AnalyzeResult>) {
  return json::record<AnalyzeResult>({.name = "AnalyzeResult"},
                                     json::field("chords", &AnalyzeResult::chords, kRequired),
                                     json::field("symbols", &AnalyzeResult::symbols, kRequired));
}
constexpr auto json_record(json::Tag<KeysResult>) {
  return json::record<KeysResult>(
      {.name = "KeysResult"}, json::field("keys", &KeysResult::keys, kRequired),
      json::field("path", &KeysResult::path,
                  {.description = "\"notes\" when the keys came from the notes of melodic "
                                  "sources alone."})
          .omit_when(&no_path));
}
constexpr auto json_record(json::Tag<SetResult>) {
  return json::record<SetResult>({.name = "SetResult"},
                                 json::field("chord", &SetResult::chord, kRequired),
                                 json::field("start_beat", &SetResult::start_beat, kRequired),
                                 json::field("end_beat", &SetResult::end_beat, kRequired));
}
constexpr auto json_record(json::Tag<ChordRow>) {
  return json::record<ChordRow>({.name = "ChordRow"},
                                json::field("start_beat", &ChordRow::start_beat, kRequired),
                                json::field("end_beat", &ChordRow::end_beat, kRequired),
                                json::field("chord", &ChordRow::chord, kRequired),
                                json::field("alternatives", &ChordRow::alternatives, kRequired));
}
constexpr auto json_record(json::Tag<KeyRow>) {
  return json::record<KeyRow>({.name = "KeyRow"},
                              json::field("start_beat", &KeyRow::start_beat, kRequired),
                              json::field("end_beat", &KeyRow::end_beat, kRequired),
                              json::field("tonic", &KeyRow::tonic, kRequired),
                              json::field("mode", &KeyRow::mode, kRequired));
}

using ChordCount = KeyedResult<"chords", std::uint64_t>;
using KeyCount = KeyedResult<"keys", std::uint64_t>;
using ChordResult = KeyedResult<"chord", std::string>;

namespace detail {
// The rows of the analysis commands, compiled in cmd_chords_analyze.cpp.
CommandRows analysis_rows();
// The rows of fitting notes to the chords and of setting and listing keys,
// compiled in cmd_chords_keys.cpp.
CommandRows key_rows();
}  // namespace detail

}  // namespace nv::cmd_chords
