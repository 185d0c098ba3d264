#include "commands/runtime/note_targets.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "commands/runtime/note_naming.hpp"
#include "commands/runtime/select.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/pitch_naming.hpp"

namespace nv {

namespace {
// Up to this many ids are looked up one by one (each lookup reads the few
// chunks that may hold the id), instead of a walk over every note.
constexpr std::size_t kLookedUp = 16;
}  // namespace

std::expected<std::vector<std::uint64_t>, CommandError> resolve_note_targets(
    const ProjectState& state, const std::optional<std::string>& select) {
  auto ids = resolve_select(state, select ? std::string_view(*select) : "selected");
  if (!ids) return ids;
  const Document& doc = state.document;
  // A few ids are looked up, each held by one note (else the walk below).
  if (ids->size() <= kLookedUp) {
    bool single = true;
    for (std::uint64_t id : *ids) {
      std::size_t held = 0;
      for (const Source& s : doc.sources) held += s.notes.count_id(id);
      single = single && held <= 1;
    }
    if (single) {
      std::erase_if(*ids, [&](std::uint64_t id) {
        const auto found = find_note_with_source(doc, id);
        return found && found->note->kind == NoteKind::silent;
      });
      return ids;
    }
  }
  // Deleted notes are few; collect them once instead of looking up every id.
  std::vector<std::uint64_t> deleted;
  for (const Source& s : state.document.sources) {
    // Each note lies hundreds of bytes past the last: its memory is asked
    // for well ahead of its turn.
    auto ahead = s.notes.begin() + std::min<std::ptrdiff_t>(8, std::ssize(s.notes));
    for (const Note& n : s.notes) {
      if (ahead != s.notes.end()) {
        __builtin_prefetch(&*ahead);
        ++ahead;
      }
      if (n.kind == NoteKind::silent) deleted.push_back(n.id);
    }
  }
  if (deleted.empty()) return ids;
  std::sort(deleted.begin(), deleted.end());
  std::erase_if(*ids, [&](std::uint64_t id) {
    return std::binary_search(deleted.begin(), deleted.end(), id);
  });
  return ids;
}

namespace {
// The place of an id whose note has not been met (yet).
constexpr NotePlace kNowhere{static_cast<std::size_t>(-1), 0};
}  // namespace

NoteFinder::NoteFinder(const Document& doc) {
  std::size_t count = 0;
  for (const Source& s : doc.sources) count += s.notes.size();
  places_.reserve(count);
  for (std::size_t si = 0; si < doc.sources.size(); ++si) {
    // emplace keeps the first of equal ids, as find_note does.
    std::size_t ni = 0;
    for (const Note& n : doc.sources[si].notes) places_.emplace(n.id, NotePlace{si, ni++});
  }
}

NoteFinder::NoteFinder(const Document& doc, std::span<const std::uint64_t> ids) {
  places_.reserve(ids.size());
  for (std::uint64_t id : ids) places_.emplace(id, kNowhere);
  if (ids.size() <= kLookedUp) {
    // The first of equal ids: the first source that holds it, its first note.
    for (auto& [id, place] : places_)
      for (std::size_t si = 0; si < doc.sources.size(); ++si)
        if (const auto i = doc.sources[si].notes.find_id(id)) {
          place = NotePlace{si, *i};
          break;
        }
    return;
  }
  std::size_t open = places_.size();
  for (std::size_t si = 0; si < doc.sources.size() && open > 0; ++si) {
    std::size_t ni = 0;
    for (const Note& n : doc.sources[si].notes) {
      const auto it = places_.find(n.id);
      const std::size_t at = ni++;
      // The first of equal ids, as find_note answers.
      if (it == places_.end() || it->second.source != kNowhere.source) continue;
      it->second = NotePlace{si, at};
      if (--open == 0) break;
    }
  }
}

std::optional<NotePlace> NoteFinder::find(std::uint64_t id) const {
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.source == kNowhere.source) return std::nullopt;
  return it->second;
}

float snap_pitch(const ProjectState& state, float pitch_cents, double beat,
                 SnapDirection direction) {
  const Document& doc = state.document;
  if (!std::isfinite(pitch_cents)) return pitch_cents;
  const double r = static_cast<float>(reference_offset_cents(doc));
  const double p = pitch_cents;
  auto in_scale = [&](const Scale& scale) {
    return static_cast<float>(nearest_scale_pitch(scale, p - r, direction) + r);
  };
  switch (doc.prefs.pitch_snap) {
    case PitchSnap::none:
      return pitch_cents;
    case PitchSnap::chromatic:
      return static_cast<float>(named_semitone_with_margin(doc.prefs.pitch_naming, p, r,
                                                           state.macros.floor_tolerance_cents));
    case PitchSnap::key:
      return in_scale(doc.scale);
    case PitchSnap::chord:
      if (const ChordSpan* chord = chord_at_beat(doc, beat)) {
        std::optional<KeySpan> key;
        if (const KeySpan* k = key_at_beat(doc, beat)) key = *k;
        return in_scale(chord_scale(chord->chord, key));
      }
      return in_scale(doc.scale);
  }
  return pitch_cents;
}

}  // namespace nv
