#pragma once
// The chord and key editing commands: border moves, removing a change,
// chord transposition (by semitones or along the key), typed keys, key
// deletion, the other interpretations of a key's seven notes and key
// transposition. Their table is `cmd_harmony_edit::commands`
// (command_families.hpp); the argument and result records are here, each
// described once for the decoder and the published schemas.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_harmony_edit {

enum class Edge : std::uint8_t { start, end };

constexpr auto json_enum(json::Tag<Edge>) {
  return json::enumeration<Edge>({.name = "Edge", .description = "Which end of a span is moved."},
                                 json::variant("start", Edge::start),
                                 json::variant("end", Edge::end));
}

struct Border {
  std::uint64_t index = 0;
  Edge edge = Edge::start;
  double beat = 0.0;
  bool fine = false;
};
struct AtBeat {
  double beat = 0.0;
};
struct Transpose {
  std::vector<std::uint64_t> indices;
  std::int32_t steps = 0;
  bool diatonic = false;
};
struct EnterKey {
  std::string text;
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool fine = false;
};
struct Range {
  double start_beat = 0.0;
  double end_beat = 0.0;
};
struct KeyIndex {
  std::uint64_t index = 0;
};
struct StepKey {
  std::uint64_t index = 0;
  std::int32_t direction = 0;
};
struct TransposeKey {
  std::uint64_t index = 0;
  std::int32_t semitones = 0;
};

constexpr json::FieldOptions kRequired{.presence = json::required};

constexpr auto json_record(json::Tag<Border>) {
  return json::record<Border>(
      {.name = "Border", .null_as_empty = true},
      json::field(
          "index", &Border::index,
          {.presence = json::required, .description = "The index in the list.", .usize = true}),
      json::field("edge", &Border::edge, kRequired), json::field("beat", &Border::beat, kRequired),
      json::field("fine", &Border::fine));
}
constexpr auto json_record(json::Tag<AtBeat>) {
  return json::record<AtBeat>({.name = "AtBeat", .null_as_empty = true},
                              json::field("beat", &AtBeat::beat, kRequired));
}
constexpr auto json_record(json::Tag<Transpose>) {
  return json::record<Transpose>(
      {.name = "Transpose", .null_as_empty = true},
      json::field("indices", &Transpose::indices,
                  {.presence = json::required,
                   .description = "The chords to move, by index in the Chord Track.",
                   .usize = true}),
      json::field("steps", &Transpose::steps,
                  {.presence = json::required,
                   .description = "Semitones, or degrees with `diatonic`; negative moves down."}),
      json::field("diatonic", &Transpose::diatonic,
                  {.description = "Move along the key instead of by semitones."}));
}
constexpr auto json_record(json::Tag<EnterKey>) {
  return json::record<EnterKey>({.name = "EnterKey", .null_as_empty = true},
                                json::field("text", &EnterKey::text, kRequired),
                                json::field("start_beat", &EnterKey::start_beat, kRequired),
                                json::field("end_beat", &EnterKey::end_beat, kRequired),
                                json::field("fine", &EnterKey::fine));
}
constexpr auto json_record(json::Tag<Range>) {
  return json::record<Range>({.name = "Range", .null_as_empty = true},
                             json::field("start_beat", &Range::start_beat, kRequired),
                             json::field("end_beat", &Range::end_beat, kRequired));
}
constexpr auto json_record(json::Tag<KeyIndex>) {
  return json::record<KeyIndex>(
      {.name = "KeyIndex", .null_as_empty = true},
      json::field("index", &KeyIndex::index, {.presence = json::required, .usize = true}));
}
constexpr auto json_record(json::Tag<StepKey>) {
  return json::record<StepKey>(
      {.name = "StepKey", .null_as_empty = true},
      json::field("index", &StepKey::index, {.presence = json::required, .usize = true}),
      json::field("direction", &StepKey::direction,
                  {.presence = json::required,
                   .description = "1 for the next interpretation, -1 for the previous."}));
}
constexpr auto json_record(json::Tag<TransposeKey>) {
  return json::record<TransposeKey>(
      {.name = "TransposeKey", .null_as_empty = true},
      json::field("index", &TransposeKey::index, {.presence = json::required, .usize = true}),
      json::field("semitones", &TransposeKey::semitones, kRequired));
}

// --- results ----------------------------------------------------------------------

// A key as the alternatives and the step answer it.
struct KeyChoice {
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
  friend bool operator==(const KeyChoice&, const KeyChoice&) = default;
};
// "keys.enter": the typed key over its snapped range.
struct EnteredKey {
  std::uint8_t tonic = 0;
  KeyMode mode = KeyMode::major;
  double start_beat = 0.0;
  double end_beat = 0.0;
};

constexpr auto json_record(json::Tag<KeyChoice>) {
  return json::record<KeyChoice>(
      {.name = "KeyChoice"},
      json::field("tonic", &KeyChoice::tonic,
                  {.presence = json::required, .description = "Pitch class, 0 = C."}),
      json::field("mode", &KeyChoice::mode, kRequired));
}
constexpr auto json_record(json::Tag<EnteredKey>) {
  return json::record<EnteredKey>({.name = "EnteredKey"},
                                  json::field("tonic", &EnteredKey::tonic, kRequired),
                                  json::field("mode", &EnteredKey::mode, kRequired),
                                  json::field("start_beat", &EnteredKey::start_beat, kRequired),
                                  json::field("end_beat", &EnteredKey::end_beat, kRequired));
}

using BeatResult = KeyedResult<"beat", double>;
using ChordCount = KeyedResult<"chords", std::uint64_t>;
using KeyCount = KeyedResult<"keys", std::uint64_t>;
using SymbolsResult = KeyedResult<"symbols", std::vector<std::string>>;
using TonicResult = KeyedResult<"tonic", std::uint8_t>;

// The seven keys that share the seven notes of (tonic, mode), from the
// parent major scale up: major, dorian, phrygian, lydian, mixolydian, minor,
// locrian; the key itself among them. None for an open key.
std::optional<std::array<KeyChoice, 7>> key_alternatives(std::uint8_t tonic, KeyMode mode);

namespace detail {
// v modulo 12, never negative.
inline std::uint8_t pitch_class(std::int64_t v) {
  return static_cast<std::uint8_t>(((v % 12) + 12) % 12);
}
inline std::int64_t wrap(std::int64_t v, std::int64_t n) {
  return ((v % n) + n) % n;
}
inline int sign(std::int32_t v) {
  return (v > 0) - (v < 0);
}
// The rows of entering keys and their alternatives, compiled in
// cmd_keys_edit.cpp.
CommandRows keys_rows();
}  // namespace detail

}  // namespace nv::cmd_harmony_edit
