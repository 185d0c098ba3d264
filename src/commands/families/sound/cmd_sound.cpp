#include "commands/families/sound/cmd_sound.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"

namespace nv::cmd_sound {

namespace {

CommandError invalid(std::string message) {
  return CommandError::invalid_arguments(std::move(message));
}

constexpr std::array<std::string_view, 4> kAreas{"harmonics", "lo", "hi", "eq"};

std::vector<float>* area_bars(SoundEditorSettings& s, std::string_view area) {
  if (area == "harmonics") return &s.harmonics_db;
  if (area == "lo") return &s.lo_register_db;
  if (area == "hi") return &s.hi_register_db;
  if (area == "eq") return &s.eq_db;
  return nullptr;
}

// The lists a whole settings object must hold at their lengths: the
// renderer and the editor index them up to those lengths.
struct ListLength {
  const char* key;
  std::size_t length;
};
constexpr std::array<ListLength, 5> kListLengths{{{"harmonics_db", kSoundHarmonicCount},
                                                  {"lo_register_db", kSoundHarmonicCount},
                                                  {"hi_register_db", kSoundHarmonicCount},
                                                  {"eq_db", kSoundEqBandCount},
                                                  {"formant_band_cents", kSoundHarmonicCount}}};

// A list given with another length is refused rather than cut or padded:
// a bar drawn at its end would otherwise land nowhere, or on a bar the user
// never set.
std::expected<void, CommandError> check_list_lengths(const json::Value& merged) {
  for (const ListLength& l : kListLengths) {
    const auto it = merged.find(l.key);
    if (it != merged.end() && it->is_array() && it->size() != l.length)
      return std::unexpected(invalid(std::string(l.key) + " must hold " + std::to_string(l.length) +
                                     " values, not " + std::to_string(it->size())));
  }
  return {};
}

CommandOutcome<SourcesResult> handle_set(ProjectState& state, Set args) {
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources) {
    auto current = encode_sound_editor_settings(s->sound);
    if (!current) return std::unexpected(command_error_from_json(current.error()));
    if (auto merged = merge_settings_patch(*current, args.settings, args.additive, {}); !merged)
      return std::unexpected(std::move(merged.error()));
    if (auto lengths = check_list_lengths(*current); !lengths)
      return std::unexpected(std::move(lengths.error()));
    auto next = decode_sound_editor_settings(std::move(*current));
    if (!next) return std::unexpected(command_error_from_json(next.error()));
    s->sound = std::move(*next);
  }
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<SourcesResult> handle_reset(ProjectState& state, Sources args) {
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources) s->sound = sound_editor_settings_default();
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<CopiedResult> handle_copy(ProjectState& state, One args) {
  const Source* s = find_source(state.document, args.source);
  if (!s) return std::unexpected(invalid("no source"));
  auto encoded = encode_sound_editor_settings(s->sound);
  if (!encoded) return std::unexpected(command_error_from_json(encoded.error()));
  json::Value clip = json::Value::object();
  clip["sound_editor"] = std::move(*encoded);
  state.clipboard = std::move(clip);
  return CopiedResult{args.source};
}

CommandOutcome<SourcesResult> handle_paste(ProjectState& state, Sources args) {
  const auto& clip = state.clipboard;
  if (!clip || !clip->is_object() || !clip->contains("sound_editor"))
    return std::unexpected(CommandError::failed("no Sound Editor settings copied"));
  json::Value copied = clip->at("sound_editor");
  if (copied.is_object())
    if (auto lengths = check_list_lengths(copied); !lengths)
      return std::unexpected(std::move(lengths.error()));
  auto settings = decode_sound_editor_settings(std::move(copied));
  if (!settings) return std::unexpected(command_error_from_json(settings.error()));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources) s->sound = *settings;
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<SoundEditorSettings> handle_get(ProjectState& state, One args) {
  const Source* s = find_source(state.document, args.source);
  if (!s) return std::unexpected(invalid("no source"));
  return s->sound;
}

CommandOutcome<SourcesResult> handle_set_bar(ProjectState& state, Bar args) {
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources)
    if (auto r = set_area_bar(s->sound, args.area, args.index, args.db); !r)
      return std::unexpected(std::move(r.error()));
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<ClearResult> handle_clear(ProjectState& state, Clear args) {
  std::vector<std::string> areas;
  if (!args.area || *args.area == "all") {
    areas.assign(kAreas.begin(), kAreas.end());
  } else if (std::find(kAreas.begin(), kAreas.end(), *args.area) != kAreas.end()) {
    areas.push_back(*args.area);
  } else {
    return std::unexpected(invalid("bad area " + *args.area));
  }
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources)
    for (const std::string& area : areas) {
      const std::uint64_t n = *area_bar_count(area);
      for (std::uint64_t i = 0; i <= n; ++i)
        if (auto r = set_area_bar(s->sound, area, i, 0.0f); !r)
          return std::unexpected(std::move(r.error()));
    }
  return ClearResult{detail::source_ids(*sources), std::move(areas)};
}

CommandOutcome<RangeResult> handle_set_range(ProjectState& state, Range args) {
  const auto n = area_bar_count(args.area);
  if (!n) return std::unexpected(n.error());
  if (args.from > *n || args.to > *n) return std::unexpected(invalid("bad index"));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const std::uint64_t lo = std::min(args.from, args.to);
  const std::uint64_t hi = std::max(args.from, args.to);
  const auto from = static_cast<float>(args.from);
  const auto to = static_cast<float>(args.to);
  for (Source* s : *sources)
    for (std::uint64_t t = lo; t <= hi; ++t) {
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
  return static_cast<double>(r >> 11) * 0x1.0p-53;
}

CommandOutcome<ShuffleResult> handle_shuffle(ProjectState& state, Shuffle args) {
  const auto n = area_bar_count(args.area);
  if (!n) return std::unexpected(n.error());
  const std::uint64_t first = args.from.value_or(1);
  const std::uint64_t last = args.to.value_or(*n);
  if (!(first <= last && last <= *n)) return std::unexpected(invalid("bad range"));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  const auto& cfg = state.render.sound;
  const float low = args.min_db.value_or(cfg.shuffle_min_db);
  const float high = args.max_db.value_or(cfg.shuffle_max_db);
  std::uint64_t& doc_seed = state.document.prefs.seed;
  const std::uint64_t seed = args.seed.value_or(doc_seed);
  // The MMIX linear congruential step.
  doc_seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  // Zero is the generator's fixed point; it starts from the golden ratio instead.
  const std::uint64_t start = seed == 0 ? 0x9E3779B97F4A7C15ULL : seed;
  for (Source* s : *sources) {
    std::uint64_t x = start;
    for (std::uint64_t i = first; i <= last; ++i) {
      const auto u = static_cast<float>(next_uniform(x));
      if (auto r = set_area_bar(s->sound, args.area, i, u * (high - low) + low); !r)
        return std::unexpected(std::move(r.error()));
    }
  }
  return ShuffleResult{detail::source_ids(*sources), seed};
}

CommandOutcome<SourcesResult> handle_set_formant_band(ProjectState& state, FormantBand args) {
  if (args.band > kSoundHarmonicCount) return std::unexpected(invalid("bad band"));
  // A limit below 0 or not a number is read as its size (0 for a NaN), so
  // the interval is never empty.
  const float raw = state.render.sound.formant_env_max_cents;
  const float limit = std::isnan(raw) ? 0.0f : std::abs(raw);
  const float value = std::min(limit, std::max(-limit, args.cents));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  for (Source* s : *sources) {
    if (args.band == 0) {
      s->sound.formant_cents = value;
      continue;
    }
    std::vector<float>& bands = s->sound.formant_band_cents;
    if (args.band > bands.size()) return std::unexpected(invalid("bad band"));
    bands[args.band - 1] = value;
  }
  return SourcesResult{detail::source_ids(*sources)};
}

}  // namespace

std::expected<std::uint64_t, CommandError> area_bar_count(std::string_view area) {
  if (area == "harmonics" || area == "lo" || area == "hi") return kSoundHarmonicCount;
  if (area == "eq") return kSoundEqBandCount;
  return std::unexpected(invalid("bad area " + std::string(area)));
}

std::expected<void, CommandError> set_area_bar(SoundEditorSettings& settings, std::string_view area,
                                               std::uint64_t index, float db) {
  const float v = std::min(kBarMaxDb, std::max(kBarMinDb, db));
  std::vector<float>* bars = area_bars(settings, area);
  if (!bars) return std::unexpected(invalid("bad area " + std::string(area)));
  if (index == 0) {
    (area == "eq" ? settings.eq_below_db : settings.below_db) = v;
    return {};
  }
  if (index - 1 >= bars->size()) return std::unexpected(invalid("bad index"));
  (*bars)[index - 1] = v;
  return {};
}

std::expected<void, CommandError> merge_settings_patch(json::Value& target,
                                                       const json::Value& patch, bool additive,
                                                       std::string_view prefix) {
  if (!target.is_object() || !patch.is_object())
    return std::unexpected(invalid("settings must be an object"));
  // The value tree keeps its keys in byte order, so the first unknown key
  // reported is the one that sorts first.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : std::string(prefix) + "." + it.key();
    const auto at = target.find(it.key());
    if (at == target.end()) return std::unexpected(invalid("no sound editor setting " + path));
    json::Value& t = *at;
    const json::Value& p = it.value();
    if (t.is_object() && p.is_object()) {
      if (auto r = merge_settings_patch(t, p, additive, path); !r) return r;
    } else if (additive && t.is_number() && p.is_number()) {
      const double sum = t.get<double>() + p.get<double>();
      t = std::isfinite(sum) ? json::Value(sum) : json::Value(nullptr);
    } else {
      t = p;
    }
  }
  return {};
}

namespace detail {

std::expected<std::vector<Source*>, CommandError> resolve_sources(Document& doc,
                                                                  const SourceList& list) {
  std::vector<Source*> out;
  if (!list) {
    for (Source& s : doc.sources) out.push_back(&s);
    return out;
  }
  out.reserve(list->size());
  for (std::uint32_t id : *list) {
    Source* s = find_source(doc, id);
    if (!s) return std::unexpected(invalid("no source " + std::to_string(id)));
    out.push_back(s);
  }
  return out;
}

std::vector<std::uint32_t> source_ids(const std::vector<Source*>& sources) {
  std::vector<std::uint32_t> ids;
  ids.reserve(sources.size());
  for (const Source* s : sources) ids.push_back(s->id);
  return ids;
}

}  // namespace detail

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_set>(
          "sound_editor.set",
          "Set Sound Editor settings on sources (a partial settings object). `additive` adds to "
          "the current values (several sources at once).",
          Effect::document),
      make_command<&handle_reset>("sound_editor.reset", "Reset the Sound Editor of sources.",
                                  Effect::document),
      make_command<&handle_copy>("sound_editor.copy", "Copy the Sound Editor settings of a source.",
                                 Effect::view),
      make_command<&handle_paste>("sound_editor.paste",
                                  "Paste copied Sound Editor settings onto sources.",
                                  Effect::document),
      make_command<&handle_get>("sound_editor.get", "Read the Sound Editor settings of a source.",
                                Effect::view),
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
  static_assert(command_rows_well_formed(own));
  static const CommandTable rows = join_command_rows({own, detail::spectrum_rows()});
  return rows;
}

}  // namespace nv::cmd_sound
