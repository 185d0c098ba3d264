/*
 * Sets, resets, copies, pastes and reads the sound settings of a document's sources. Where a patch
 * or the clipboard is involved, the work is done on the JSON form of the settings: list lengths
 * are checked there, and the result is decoded before it is stored. Copy and paste meet in the
 * project's clipboard, where copy leaves a keyed object that paste looks for. The bar helpers
 * change decoded settings directly, one bar at a time.
 */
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

// Answers a reference into the settings, so writing through it changes them. The "<" values are
// not in these lists; set_area_bar handles them apart.
std::vector<float>& area_bars(SoundEditorSettings& s, Area area) {
  switch (area) {
    case Area::harmonics:
      return s.harmonics_db;
    case Area::lo:
      return s.lo_register_db;
    case Area::hi:
      return s.hi_register_db;
    case Area::eq:
      break;
  }
  return s.eq_db;
}

CommandError bad_area(const AreaName& area) {
  return invalid("bad area " + area.text);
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
  // A key that is missing or holds no array is passed over here and left to the decoding. An
  // `eq_db` of 84 values is refused with `eq_db must hold 85 values, not 84`.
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
  // Each source is patched on its own JSON form, so an additive patch adds to that source's
  // values. Its settings are replaced only after the merge, the length check and the decoding have
  // all passed.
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
  // The key marks the clip as Sound Editor settings; paste refuses a clip without it.
  clip["sound_editor"] = std::move(*encoded);
  state.clipboard = std::make_shared<const json::Value>(std::move(clip));
  return CopiedResult{args.source};
}

CommandOutcome<SourcesResult> handle_paste(ProjectState& state, Sources args) {
  const auto& clip = state.clipboard;
  if (!clip || !clip->is_object() || !clip->contains("sound_editor"))
    return std::unexpected(CommandError::failed("no Sound Editor settings copied"));
  // Copied because the clip is const and the decoding consumes its argument; the clipboard keeps
  // its settings for the next paste.
  json::Value copied = clip->at("sound_editor");
  if (copied.is_object())
    if (auto lengths = check_list_lengths(copied); !lengths)
      return std::unexpected(std::move(lengths.error()));
  auto settings = decode_sound_editor_settings(std::move(copied));
  if (!settings) return std::unexpected(command_error_from_json(settings.error()));
  auto sources = detail::resolve_sources(state.document, args.sources);
  if (!sources) return std::unexpected(std::move(sources.error()));
  // The refusals all come before this loop, so a bad clip or an unknown id leaves the sources as
  // they were.
  for (Source* s : *sources) s->sound = *settings;
  return SourcesResult{detail::source_ids(*sources)};
}

CommandOutcome<SoundEditorSettings> handle_get(ProjectState& state, One args) {
  const Source* s = find_source(state.document, args.source);
  if (!s) return std::unexpected(invalid("no source"));
  return s->sound;
}

}  // namespace

// The "<" value is not counted, so an area of 64 bars takes the indices 0 to 64.
std::expected<std::uint64_t, CommandError> area_bar_count(const AreaName& area) {
  if (!area.value) return std::unexpected(bad_area(area));
  return *area.value == Area::eq ? kSoundEqBandCount : kSoundHarmonicCount;
}

std::expected<void, CommandError> set_area_bar(SoundEditorSettings& settings, const AreaName& area,
                                               std::uint64_t index, float db) {
  // The argument order matters for NaN: std::max answers its first argument when the comparison is
  // false, so a NaN becomes -140 instead of reaching the settings. A db of 30 becomes 24.
  const float v = std::min(kBarMaxDb, std::max(kBarMinDb, db));
  if (!area.value) return std::unexpected(bad_area(area));
  std::vector<float>& bars = area_bars(settings, *area.value);
  // Handled before index - 1 is formed, which would wrap round for an unsigned 0. The harmonic
  // areas share below_db, while eq has its own value.
  if (index == 0) {
    (*area.value == Area::eq ? settings.eq_below_db : settings.below_db) = v;
    return {};
  }
  if (index - 1 >= bars.size()) return std::unexpected(invalid("bad index"));
  bars[index - 1] = v;
  return {};
}

// Works on target in place and stops at the first error, so keys merged before it stay changed;
// handle_set drops the tree in that case.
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
      // -6 with an additive 2 gives -4; 1e308 with 1e308 overflows to infinity and is stored as
      // null.
      const double sum = t.get<double>() + p.get<double>();
      t = std::isfinite(sum) ? json::Value(sum) : json::Value(nullptr);
    } else {
      // Also taken when only one side is an object: the patch value then replaces the old one
      // whole, and the decoding judges the result.
      t = p;
    }
  }
  return {};
}

namespace detail {

// The pointers reach into doc.sources and hold only while its elements stay where they are. An
// absent list means every source, an empty one means none, and a repeated id is kept twice.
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
  // Copy is a view command because it writes the clipboard and leaves the document alone. The bar
  // and spectrum rows come from detail::bar_rows and detail::spectrum_rows, not from this table.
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
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_sound
