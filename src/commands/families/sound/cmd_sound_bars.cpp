// The Sound Editor's bar and band commands: one bar, clearing an area, a
// range along a line, the shuffle and the formant bands.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "commands/families/sound/cmd_sound.hpp"

namespace nv::cmd_sound {

namespace {

// Each handler here resolves the request's sources, writes dB or cents values into their sound
// settings and answers with the ids of the sources it wrote. Bar writes go through set_area_bar,
// whose first error ends the command; the handler undoes none of the writes already made. Resolved
// sources are pointers into the document, so the change is made in place. The shuffle also
// advances the seed kept in the document preferences, so its result depends on earlier shuffles
// unless a seed is given. The table at the end binds the handlers to their command names.
constexpr std::array<Area, 4> kAreas{Area::harmonics, Area::lo, Area::hi, Area::eq};
// A cleared area is the bar area of the same value.
static_assert(static_cast<int>(ClearedArea::harmonics) == static_cast<int>(Area::harmonics) &&
              static_cast<int>(ClearedArea::lo) == static_cast<int>(Area::lo) &&
              static_cast<int>(ClearedArea::hi) == static_cast<int>(Area::hi) &&
              static_cast<int>(ClearedArea::eq) == static_cast<int>(Area::eq));

// The index gets no check here; a refusal by set_area_bar becomes the command's error.
CommandOutcome<SourcesResult> handle_set_bar(ProjectState& state, Bar args) {
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources)
    if (auto r = set_area_bar(s->sound, args.area, args.index, args.db); !r)
      return std::unexpected(std::move(r.error()));
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<ClearResult> handle_clear(ProjectState& state, Clear args) {
  // An absent area means every area, while a given area without a value is text that named none,
  // so it is refused rather than widened to all.
  if (args.area && !args.area->value)
    return std::unexpected(CommandError::invalid_arguments("bad area " + args.area->text));
  std::vector<AreaName> areas;
  if (!args.area || *args.area->value == ClearedArea::all) {
    for (Area a : kAreas) areas.push_back(AreaName::of(a));
  } else {
    // The cast holds only while the two enums agree in value, which the assertions above enforce.
    areas.push_back(AreaName::of(static_cast<Area>(*args.area->value)));
  }
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources)
    for (const AreaName& area : areas) {
      const std::uint64_t n = *area_bar_count(area);
      // Counts from 0 through n inclusive, so index 0 is cleared too, although the shuffle's
      // default range starts at 1.
      for (std::uint64_t i = 0; i <= n; ++i)
        if (auto r = set_area_bar(s->sound, area, i, 0.0f); !r)
          return std::unexpected(std::move(r.error()));
    }
  std::vector<std::string> names;
  // The texts are moved out, so this has to follow the last use of the areas.
  for (AreaName& area : areas) names.push_back(std::move(area.text));
  return ClearResult{detail::source_ids(*sources), std::move(names)};
}

CommandOutcome<RangeResult> handle_set_range(ProjectState& state, Range args) {
  const auto n = area_bar_count(args.area);
  if (!n) return std::unexpected(n.error());
  if (args.from > *n || args.to > *n)
    return std::unexpected(CommandError::invalid_arguments("bad index"));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  // The ends may come in either order: the loop needs them sorted, while the line keeps the
  // original from and to so that each dB value stays with its own end.
  const std::uint64_t lo = std::min(args.from, args.to);
  const std::uint64_t hi = std::max(args.from, args.to);
  const auto from = static_cast<float>(args.from);
  const auto to = static_cast<float>(args.to);
  for (Source* s : *sources)
    for (std::uint64_t t = lo; t <= hi; ++t) {
      // Equal ends would divide zero by zero, so that single bar takes to_db. Otherwise, from 8 at
      // 0 dB to 4 at -12 dB, bar 6 gets (6 - 8) / (4 - 8) * -12 + 0 = -6 dB.
      const float v = args.from == args.to ? args.to_db
                                           : (static_cast<float>(t) - from) / (to - from) *
                                                     (args.to_db - args.from_db) +
                                                 args.from_db;
      if (auto r = set_area_bar(s->sound, args.area, t, v); !r)
        return std::unexpected(std::move(r.error()));
    }
  return RangeResult{detail::source_ids(*sources), hi - lo + 1};
}

// The generator of the shuffle: xorshift64*, 53 bits per draw.
double next_uniform(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  const std::uint64_t r = x * 0x2545F4914F6CDD1DULL;
  // Dropping 11 bits leaves 53, which a double holds exactly, so the result lies in [0, 1).
  return static_cast<double>(r >> 11) * 0x1.0p-53;
}

CommandOutcome<ShuffleResult> handle_shuffle(ProjectState& state, Shuffle args) {
  const auto n = area_bar_count(args.area);
  if (!n) return std::unexpected(n.error());
  const std::uint64_t first = args.from.value_or(1);
  const std::uint64_t last = args.to.value_or(*n);
  // Unlike the range command, reversed ends are refused. With a count of 0 the defaults give 1 to
  // 0, which is refused as well.
  if (!(first <= last && last <= *n))
    return std::unexpected(CommandError::invalid_arguments("bad range"));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const auto& cfg = state.render.sound;
  const float low = args.min_db.value_or(cfg.shuffle_min_db);
  const float high = args.max_db.value_or(cfg.shuffle_max_db);
  std::uint64_t& doc_seed = state.document.prefs.seed;
  // Copied before the document seed is overwritten. A given seed also replaces the document's
  // sequence, since the next seed is computed from it.
  const std::uint64_t seed = args.seed.value_or(doc_seed);
  // The MMIX linear congruential step.
  doc_seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  // Zero is the generator's fixed point; it starts from the golden ratio instead.
  const std::uint64_t start = seed == 0 ? 0x9E3779B97F4A7C15ULL : seed;
  for (Source* s : *sources) {
    // The generator restarts for each source, so all of them get the same value at the same index.
    std::uint64_t x = start;
    for (std::uint64_t i = first; i <= last; ++i) {
      // Narrowing to float can round a draw just below 1 up to 1, so the high limit itself can be
      // reached.
      const auto u = static_cast<float>(next_uniform(x));
      if (auto r = set_area_bar(s->sound, args.area, i, u * (high - low) + low); !r)
        return std::unexpected(std::move(r.error()));
    }
  }
  // Reports the seed as chosen, even when it is 0, so passing it back with the same range and
  // limits repeats the values.
  return ShuffleResult{detail::source_ids(*sources), seed};
}

CommandOutcome<SourcesResult> handle_set_formant_band(ProjectState& state, FormantBand args) {
  if (args.band > kSoundHarmonicCount)
    return std::unexpected(CommandError::invalid_arguments("bad band"));
  // A limit below 0 or not a number is read as its size (0 for a NaN), so
  // the interval is never empty.
  const float raw = state.render.sound.formant_env_max_cents;
  const float limit = std::isnan(raw) ? 0.0f : std::abs(raw);
  // With a limit of 100, 250 cents becomes 100. The argument order matters: for a NaN, std::max
  // keeps its first argument, so the result is -limit and no NaN is stored.
  const float value = std::min(limit, std::max(-limit, args.cents));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources) {
    if (args.band == 0) {
      s->sound.formant_cents = value;
      continue;
    }
    std::vector<float>& bands = s->sound.formant_band_cents;
    // The band list is never grown here, so a source with fewer bands than the general maximum
    // refuses the higher ones.
    if (args.band > bands.size())
      return std::unexpected(CommandError::invalid_arguments("bad band"));
    bands[args.band - 1] = value;
  }
  return SourcesResult{detail::source_ids(*sources)};
}

}  // namespace

namespace detail {

CommandRows bar_rows() {
  // Static storage keeps the table alive after the function returns.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_set_bar>("sound_editor.set_bar",
                                    "Set one harmonic bar (1 based) or EQ band in dB.",
                                    Effect::document),
      make_command<&handle_clear>(
          "sound_editor.clear",
          "Clear Spectrum: set the bars of one area, or of every area, back to neutral (0 dB).",
          Effect::document),
      make_command<&handle_set_range>(
          "sound_editor.set_range",
          "Set the bars or bands from one index to another along a line from one dB value to "
          "another (the range drag).",
          Effect::document),
      make_command<&handle_shuffle>(
          "sound_editor.shuffle",
          "Shuffle Spectrum: set the bars or bands of a range to random values from the document "
          "seed (the seed advances, so each call differs).",
          Effect::document),
      make_command<&handle_set_formant_band>(
          "sound_editor.set_formant_band",
          "Set the formant shift of one harmonic band in cents (band 0 is the shift of all "
          "bands).",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_sound
