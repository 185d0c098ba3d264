#pragma once
// The Sound Editor commands: each source's sound settings set whole or in
// part, reset, copied and pasted, read, drawn bar by bar or along a line,
// cleared, shuffled, taken from the measured spectrum of notes, and given
// formant shifts. Their table is `cmd_sound::commands`
// (command_families.hpp); the argument and result records are here, each
// described once for the decoder and the published schemas.
//
// Areas: "harmonics", "lo" and "hi" hold 64 bars (harmonics 1 to 64), "eq"
// 85 semitone bands; index 0 of each is the "<" value below the fundamental,
// shared by the three harmonic areas.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/sound_settings.hpp"
#include "model/document/sound_settings_json.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_sound {

// Every bar value a bar command writes is held within this range, in dB.
inline constexpr float kBarMinDb = -140.0f;
inline constexpr float kBarMaxDb = 24.0f;

using SourceList = std::optional<std::vector<std::uint32_t>>;

struct Sources {
  SourceList sources;
};
struct One {
  std::uint32_t source = 0;
};
struct Set {
  SourceList sources;
  json::Value settings;
  bool additive = false;
};
// The Sound Editor's bar areas: the harmonic bars, the low and high
// register bars, and the EQ bands.
enum class Area : std::uint8_t { harmonics, lo, hi, eq };
constexpr auto json_enum(json::Tag<Area>) {
  return json::enumeration<Area>({.name = "Area"}, json::variant("harmonics", Area::harmonics),
                                 json::variant("lo", Area::lo), json::variant("hi", Area::hi),
                                 json::variant("eq", Area::eq));
}
// The areas a clear names: one of them, or all.
enum class ClearedArea : std::uint8_t { harmonics, lo, hi, eq, all };
constexpr auto json_enum(json::Tag<ClearedArea>) {
  return json::enumeration<ClearedArea>(
      {.name = "ClearedArea"}, json::variant("harmonics", ClearedArea::harmonics),
      json::variant("lo", ClearedArea::lo), json::variant("hi", ClearedArea::hi),
      json::variant("eq", ClearedArea::eq), json::variant("all", ClearedArea::all));
}
using AreaName = json::Named<Area>;

struct Bar {
  SourceList sources;
  AreaName area;
  std::uint64_t index = 0;
  float db = 0.0f;
};
struct Clear {
  SourceList sources;
  std::optional<json::Named<ClearedArea>> area;
};
struct Range {
  SourceList sources;
  AreaName area;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  float from_db = 0.0f;
  float to_db = 0.0f;
};
struct Shuffle {
  SourceList sources;
  AreaName area;
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  std::optional<float> min_db;
  std::optional<float> max_db;
  std::optional<std::uint64_t> seed;
};
struct CopySpectrum {
  std::optional<std::uint32_t> source;
  std::optional<std::vector<std::uint64_t>> notes;
  AreaName area = AreaName::of(Area::harmonics);
};
struct FormantBand {
  SourceList sources;
  std::uint64_t band = 0;
  float cents = 0.0f;
};

inline constexpr std::string_view kAreaText = "The bars or bands to set.";
constexpr json::FieldOptions kRequired{.presence = json::required};
constexpr json::FieldOptions kArea{.presence = json::required, .description = kAreaText};

constexpr auto json_record(json::Tag<Sources>) {
  return json::record<Sources>({.name = "Sources", .null_as_empty = true},
                               json::field("sources", &Sources::sources));
}
constexpr auto json_record(json::Tag<One>) {
  return json::record<One>(
      {.name = "One", .null_as_empty = true},
      json::field("source", &One::source,
                  {.presence = json::required, .description = "The source id."}));
}
constexpr auto json_record(json::Tag<Set>) {
  return json::record<Set>(
      {.name = "Set", .null_as_empty = true}, json::field("sources", &Set::sources),
      json::field("settings", &Set::settings,
                  {.presence = json::required, .description = "The partial settings object."}),
      json::field("additive", &Set::additive));
}
constexpr auto json_record(json::Tag<Bar>) {
  return json::record<Bar>(
      {.name = "Bar", .null_as_empty = true}, json::field("sources", &Bar::sources),
      json::field("area", &Bar::area, kArea),
      json::field("index", &Bar::index,
                  {.presence = json::required,
                   .description = "1 based bar or band index; 0 is the \"<\" bar or band (below "
                                  "the fundamental).",
                   .usize = true}),
      json::field("db", &Bar::db, kRequired));
}
constexpr auto json_record(json::Tag<Clear>) {
  return json::record<Clear>(
      {.name = "Clear", .null_as_empty = true}, json::field("sources", &Clear::sources),
      json::field("area", &Clear::area,
                  {.description = "The area to clear; absent or `all` clears every area."}));
}
constexpr auto json_record(json::Tag<Range>) {
  return json::record<Range>(
      {.name = "Range", .null_as_empty = true}, json::field("sources", &Range::sources),
      json::field("area", &Range::area, kArea),
      json::field("from", &Range::from,
                  {.presence = json::required,
                   .description = "The first and last index of the range (inclusive; 0 is the "
                                  "\"<\" bar). Either order.",
                   .usize = true}),
      json::field("to", &Range::to, {.presence = json::required, .usize = true}),
      json::field("from_db", &Range::from_db,
                  {.presence = json::required,
                   .description = "The dB value at `from` and at `to`; bars between lie on the "
                                  "line joining them."}),
      json::field("to_db", &Range::to_db, kRequired));
}
constexpr auto json_record(json::Tag<Shuffle>) {
  return json::record<Shuffle>(
      {.name = "Shuffle", .null_as_empty = true}, json::field("sources", &Shuffle::sources),
      json::field("area", &Shuffle::area, kArea),
      json::field("from", &Shuffle::from,
                  {.description = "The first and last index shuffled (default: every bar after "
                                  "the \"<\" bar).",
                   .usize = true}),
      json::field("to", &Shuffle::to, {.usize = true}),
      json::field("min_db", &Shuffle::min_db,
                  {.description = "The value range in dB (default: the Sound Editor "
                                  "configuration)."}),
      json::field("max_db", &Shuffle::max_db),
      json::field("seed", &Shuffle::seed,
                  {.description = "A seed for this call (default: the document seed, which then "
                                  "advances)."}));
}
constexpr auto json_record(json::Tag<CopySpectrum>) {
  return json::record<CopySpectrum>(
      {.name = "CopySpectrum", .null_as_empty = true},
      json::field("source", &CopySpectrum::source,
                  {.description = "The source holding the notes (default: the source of the "
                                  "first selected note)."}),
      json::field("notes", &CopySpectrum::notes,
                  {.description = "The notes whose spectrum is copied (default: the selection)."}),
      json::field("area", &CopySpectrum::area,
                  {.description = "The bars set: `eq` from the bands, any other area from the "
                                  "harmonics."}));
}
constexpr auto json_record(json::Tag<FormantBand>) {
  return json::record<FormantBand>(
      {.name = "FormantBand", .null_as_empty = true}, json::field("sources", &FormantBand::sources),
      json::field("band", &FormantBand::band,
                  {.presence = json::required,
                   .description = "1 based harmonic band; 0 is the shift of all bands "
                                  "(`formant_cents`).",
                   .usize = true}),
      json::field("cents", &FormantBand::cents, kRequired));
}

// --- results ----------------------------------------------------------------------

struct ClearResult {
  std::vector<std::uint32_t> sources;
  std::vector<std::string> areas;
};
struct RangeResult {
  std::vector<std::uint32_t> sources;
  std::uint64_t count = 0;
};
struct ShuffleResult {
  std::vector<std::uint32_t> sources;
  std::uint64_t seed = 0;
};
struct SpectrumResult {
  std::uint32_t source = 0;
  std::string area;
  std::uint64_t notes = 0;
};

constexpr auto json_record(json::Tag<ClearResult>) {
  return json::record<ClearResult>({.name = "ClearResult"},
                                   json::field("sources", &ClearResult::sources, kRequired),
                                   json::field("areas", &ClearResult::areas, kRequired));
}
constexpr auto json_record(json::Tag<RangeResult>) {
  return json::record<RangeResult>(
      {.name = "RangeResult"}, json::field("sources", &RangeResult::sources, kRequired),
      json::field("count", &RangeResult::count,
                  {.presence = json::required, .description = "Indices written per source."}));
}
constexpr auto json_record(json::Tag<ShuffleResult>) {
  return json::record<ShuffleResult>(
      {.name = "ShuffleResult"}, json::field("sources", &ShuffleResult::sources, kRequired),
      json::field("seed", &ShuffleResult::seed,
                  {.presence = json::required, .description = "The seed this call used."}));
}
constexpr auto json_record(json::Tag<SpectrumResult>) {
  return json::record<SpectrumResult>(
      {.name = "SpectrumResult"}, json::field("source", &SpectrumResult::source, kRequired),
      json::field("area", &SpectrumResult::area, kRequired),
      json::field(
          "notes", &SpectrumResult::notes,
          {.presence = json::required, .description = "The source's notes among the note ids."}));
}

using SourcesResult = KeyedResult<"sources", std::vector<std::uint32_t>>;
using CopiedResult = KeyedResult<"copied", std::uint32_t>;

// 64 for "harmonics", "lo" and "hi", 85 for "eq"; "bad area {area}" for
// any other text.
std::expected<std::uint64_t, CommandError> area_bar_count(const AreaName& area);

// Writes one bar, its value held within -140 to 24 dB: index 0 is the
// area's "<" value, index i the area's entry i - 1 ("bad index" past it).
// "bad area {area}" for a text that names no area.
std::expected<void, CommandError> set_area_bar(SoundEditorSettings& settings, const AreaName& area,
                                               std::uint64_t index, float db);

// Lays a partial settings object over the JSON form of the current settings:
// objects key by key (a key the settings lack is "no sound editor setting
// {dotted path}"), numbers added when `additive` (a sum that is not finite
// becomes null, which the decoding refuses), every other value, arrays
// included, replacing what it lies over.
std::expected<void, CommandError> merge_settings_patch(json::Value& target,
                                                       const json::Value& patch, bool additive,
                                                       std::string_view prefix);

namespace detail {
// The rows of the bar and band commands, compiled in cmd_sound_bars.cpp.
CommandRows bar_rows();
// The rows of the spectrum copy, compiled in cmd_sound_spectrum.cpp.
CommandRows spectrum_rows();
// The sources of a list (every source when none), in order; "no source {id}"
// for the first id that names none.
std::expected<std::vector<Source*>, CommandError> resolve_sources(Document& doc,
                                                                  const SourceList& list);
std::vector<std::uint32_t> source_ids(const std::vector<Source*>& sources);
}  // namespace detail

}  // namespace nv::cmd_sound
