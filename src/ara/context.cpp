// Clip sync and the host's musical context.

#include "ara/context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "ara/factory.hpp"
#include "ara/trace_text.hpp"
#include "commands/families/tempo/cmd_host_context.hpp"
#include "commands/runtime/command_registry.hpp"

namespace nv::ara {

namespace {

constexpr double kChordThreshold = 0.5;
constexpr double kKeyThreshold = 0.5;

// Semitones above the root. `count` says how many entries are real: shorter chords leave trailing
// zeros in `steps`, which must not be compared as intervals.
struct IntervalSet {
  std::array<int, 5> steps;
  std::size_t count;
};

// In the order of ChordQuality.
constexpr std::array<IntervalSet, 15> kChordIntervals{{
    {{0, 4, 7}, 3},
    {{0, 3, 7}, 3},
    {{0, 3, 6}, 3},
    {{0, 4, 8}, 3},
    {{0, 2, 7}, 3},
    {{0, 5, 7}, 3},
    {{0, 4, 7, 9}, 4},
    {{0, 3, 7, 9}, 4},
    {{0, 4, 7, 10}, 4},
    {{0, 4, 7, 11}, 4},
    {{0, 3, 7, 10}, 4},
    {{0, 3, 6, 10}, 4},
    {{0, 3, 6, 9}, 4},
    {{0, 2, 4, 7, 10}, 5},
    {{0, 3, 7, 11}, 4},
}};

// The seven candidate modes, in the order of KeyMode ("open" is never chosen).
constexpr std::array<std::array<int, 7>, 7> kModeScales{{
    {0, 2, 4, 5, 7, 9, 11},
    {0, 2, 3, 5, 7, 8, 10},
    {0, 2, 3, 5, 7, 9, 10},
    {0, 1, 3, 5, 7, 8, 10},
    {0, 2, 4, 6, 7, 9, 11},
    {0, 2, 4, 5, 7, 9, 10},
    {0, 1, 3, 5, 6, 8, 10},
}};

// Shared members divided by all distinct members, so both missing and extra notes lower the score.
// {0, 4, 7} against {0, 4, 7, 10} gives 3 / (3 + 4 - 3) = 0.75. Neither list may contain
// duplicates, or the count is off.
double jaccard(std::span<const int> a, std::span<const int> b) {
  std::size_t common = 0;
  for (int x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) ++common;
  const std::size_t all = a.size() + b.size() - common;
  return all == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(all);
}

// Index of the first best score and the score.
template <class Sets, class Span>
std::pair<std::size_t, double> best_match(std::span<const int> used, const Sets& sets,
                                          Span span_of) {
  std::size_t best = 0;
  // Below every possible score, so the first entry is always taken and the index stays valid even
  // if nothing matches.
  double best_score = -1.0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double score = jaccard(used, span_of(sets[i]));
    // Strictly greater, so the earlier entry wins a tie and the order of the tables matters. The
    // intervals {0, 7} score 2/3 against each of the first two chord sets, and the first one is
    // chosen.
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return {best, best_score};
}

// Any non-zero usage counts, whatever its value. The result is ascending and without duplicates,
// as `jaccard` needs.
std::vector<int> used_intervals(const ARAChordIntervalUsage (&usage)[12]) {
  std::vector<int> used;
  for (int i = 0; i < 12; ++i)
    if (usage[i] != 0) used.push_back(i);
  return used;
}

// One content type of a context: the host's events copied, in its order.
template <class Event>
std::vector<Event> read_events(AraDocumentController& controller, ARAMusicalContextHostRef context,
                               ARAContentType type) {
  // `Event` must be the struct that belongs to `type`, because the host's untyped pointer is cast
  // without a check. Every failure on the way returns an empty list, which callers cannot tell
  // from a host without such content.
  std::vector<Event> events;
  const auto* t = controller.host.contentAccessControllerInterface;
  using I = ARAContentAccessControllerInterface;
  auto available = NV_ARA_HOST_FN(t, I, isMusicalContextContentAvailable);
  auto create = NV_ARA_HOST_FN(t, I, createMusicalContextContentReader);
  auto count = NV_ARA_HOST_FN(t, I, getContentReaderEventCount);
  auto data = NV_ARA_HOST_FN(t, I, getContentReaderDataForEvent);
  auto destroy = NV_ARA_HOST_FN(t, I, destroyContentReader);
  // All five functions are required before the first call; without `destroy`, for instance, a
  // created reader could not be given back.
  if (!available || !create || !count || !data || !destroy) return events;
  const auto host = controller.host.contentAccessControllerHostRef;
  if (available(host, context, type) == kARAFalse) return events;
  ARAContentReaderHostRef reader = create(host, context, type, nullptr);
  if (reader == nullptr) return events;
  const ARAInt32 n = count(host, reader);
  // Events are copied while the reader still exists. A null event is skipped, so the list can be
  // shorter than `n`.
  for (ARAInt32 i = 0; i < n; ++i)
    if (const void* event = data(host, reader, i))
      events.push_back(*static_cast<const Event*>(event));
  destroy(host, reader);
  return events;
}

// Rounds to the nearest sample. The literal bounds are 2^63 as a double; since the largest 64-bit
// integer has no exact double, the test is `>=` and saturates before the cast could overflow. NaN
// becomes 0.
std::int64_t to_samples(double seconds_times_rate) {
  if (std::isnan(seconds_times_rate)) return 0;
  const double r = std::round(seconds_times_rate);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

struct PlacedRegion {
  double start_in_playback = 0.0;
  double start_in_modification = 0.0;
  double duration_in_playback = 0.0;
  std::uint32_t source = 0;
};

// Step 1: the context of the earliest region that has one, or the first context.
std::optional<ARAMusicalContextHostRef> choose_context(AraDocumentController& controller) {
  std::lock_guard lock(controller.objects_mutex);
  if (controller.musical_contexts.empty()) return std::nullopt;
  const AraPlaybackRegion* earliest = nullptr;
  for (const auto& region : controller.playback_regions) {
    if (region->musical_context == nullptr) continue;
    // `strong_order` is a total order even when a start is NaN, so the choice does not depend on
    // comparisons that are all false. On equal starts the region listed first stays.
    if (earliest == nullptr ||
        std::strong_order(region->start_in_playback, earliest->start_in_playback) < 0)
      earliest = region.get();
  }
  // If the earliest region names a context that is no longer listed, control falls through to the
  // first context.
  if (earliest != nullptr)
    if (AraMusicalContext* c = find_musical_context(controller, earliest->musical_context))
      return c->host_ref;
  return controller.musical_contexts.front()->host_ref;
}

std::vector<PlacedRegion> placed_regions(AraDocumentController& controller) {
  std::vector<PlacedRegion> placed;
  {
    std::lock_guard lock(controller.objects_mutex);
    for (const auto& region : controller.playback_regions) {
      AraAudioModification* m = find_audio_modification(controller, region->modification);
      AraAudioSource* s = m ? find_audio_source(controller, m->source) : nullptr;
      // Regions whose source has not yet become a project source have no clip to keep in step and
      // are left out.
      if (s == nullptr || !s->project_source) continue;
      placed.push_back({region->start_in_playback, region->start_in_modification,
                        region->duration_in_playback, *s->project_source});
    }
  }
  // A plain `<` on doubles is no valid sort order once a NaN appears, hence `strong_order`. Equal
  // starts keep the order of the region list.
  std::stable_sort(placed.begin(), placed.end(), [](const PlacedRegion& a, const PlacedRegion& b) {
    return std::strong_order(a.start_in_playback, b.start_in_playback) < 0;
  });
  return placed;
}

// The smallest distance between a region's playback start and its start in the modification.
// Regions at 10 s (from 2 s) and 4 s (from 1 s) give 8 and 3, so the offset is 3. After
// subtracting it, no clip lies earlier than its own start in the modification. Without usable
// regions the offset is 0.
double song_offset(const std::vector<PlacedRegion>& placed) {
  std::optional<double> offset;
  for (const PlacedRegion& p : placed) {
    const double v = p.start_in_playback - p.start_in_modification;
    if (std::isnan(v)) continue;
    if (!offset || v < *offset) offset = v;
  }
  return offset.value_or(0.0);
}

// Replaces the clips of each placed source with one clip per region. A start of 10 s with offset 3
// at 48000 Hz becomes position 336000. Sources without a placed region keep the clips they have.
// The caller holds the project lock.
void sync_clips(Document& doc, const std::vector<PlacedRegion>& placed, double offset) {
  const double r = doc.sample_rate;
  std::set<std::uint32_t> ids;
  for (const PlacedRegion& p : placed) ids.insert(p.source);
  for (std::uint32_t id : ids) {
    std::vector<Clip> fresh;
    for (const PlacedRegion& p : placed)
      if (p.source == id)
        fresh.push_back({id, to_samples((p.start_in_playback - offset) * r),
                         to_samples(p.start_in_modification * r),
                         to_samples(p.duration_in_playback * r)});
    std::vector<Clip> existing;
    Track* first = nullptr;
    for (Track& track : doc.tracks)
      for (const Clip& clip : track.clips)
        if (clip.source == id) {
          existing.push_back(clip);
          if (first == nullptr) first = &track;
        }
    // Leaves the tracks alone when nothing moved. A source that has no clip on any track does not
    // get one here, as there is no track to choose.
    if (fresh == existing || first == nullptr) continue;
    // Old clips go from every track, but the new ones all land on the first track that held one,
    // so a source spread over several tracks is gathered there.
    for (Track& track : doc.tracks)
      std::erase_if(track.clips, [&](const Clip& c) { return c.source == id; });
    first->clips.insert(first->clips.end(), fresh.begin(), fresh.end());
    // That track may hold clips of other sources too, so it is sorted again as a whole.
    std::stable_sort(first->clips.begin(), first->clips.end(),
                     [](const Clip& a, const Clip& b) { return a.position < b.position; });
  }
}

// The sample rate is part of the comparison, so a change of the document's rate applies the
// context again even if the host's content is the same.
bool same_snapshot(const HostContextSnapshot& a, const HostContextSnapshot& b) {
  return a.offset_seconds == b.offset_seconds && a.sample_rate == b.sample_rate &&
         a.tempo_entries == b.tempo_entries && a.bar_signatures == b.bar_signatures &&
         a.chords == b.chords && a.keys == b.keys;
}

std::string entry_text(const HostTempoEntry& e) {
  return trace_text("HostTempoEntry { seconds: ", e.seconds, ", quarter: ", e.quarter, " }");
}
std::string entry_text(const HostBar& b) {
  return trace_text("HostBar { quarter: ", b.quarter, ", numerator: ", b.numerator,
                    ", denominator: ", b.denominator, " }");
}
template <class T>
std::string list_text(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + entry_text(list[i]);
  return out + "]";
}

// Goes through the command dispatcher and takes the project lock itself, so the caller must not
// hold it. `sync_host_context` calls this with `host_context_mutex` held, which fixes the order:
// host context first, then project.
void apply_snapshot(AraDocumentState& state, const HostContextSnapshot& s) {
  ara_trace(trace_text("host context: ", s.tempo_entries.size(), " tempo entries, ",
                       s.bar_signatures.size(), " bar signatures, ", s.chords.size(), " chords, ",
                       s.keys.size(), " keys, offset ", s.offset_seconds, " s"));
  ara_trace(trace_text("host context tempo ", list_text(s.tempo_entries), " bars ",
                       list_text(s.bar_signatures)));
  cmd_host_context::HostContextArgs args{s.tempo_entries, s.bar_signatures, s.chords, s.keys,
                                         s.offset_seconds};
  json::Value value = json::write_value(args).value_or(json::Value::object());
  value.erase("last_span_beats");  // the command's own default applies
  CommandResult result;
  {
    std::lock_guard lock(state.project_mutex);
    result = execute_command(state.project, "tempo.set_host_context", std::move(value));
  }
  // A refusal is only traced. The caller stores the snapshot regardless, so the same content is
  // not tried again until something in it changes.
  if (!result) ara_trace(trace_text("host context was not applied: ", to_string(result.error())));
}

}  // namespace

// One fifth is seven semitones: 1 gives 7, 2 gives 14 % 12 = 2, and -1 gives -7, which is raised
// to 5. The product is widened to avoid overflow, and the correction is needed because `%` keeps
// the sign in C++.
std::uint8_t fifths_to_pitch_class(std::int32_t fifths) {
  const std::int64_t m = (static_cast<std::int64_t>(fifths) * 7) % 12;
  return static_cast<std::uint8_t>(m < 0 ? m + 12 : m);
}

std::optional<ChordQuality> match_chord_quality(std::span<const int> used, double threshold) {
  if (used.empty()) return std::nullopt;
  auto [best, score] = best_match(used, kChordIntervals, [](const IntervalSet& s) {
    return std::span<const int>(s.steps.data(), s.count);
  });
  if (score < threshold) return std::nullopt;
  // The table index is the enum value, so `kChordIntervals` and `ChordQuality` must change
  // together; the same holds for `kModeScales` and `KeyMode`.
  return static_cast<ChordQuality>(best);
}

std::optional<KeyMode> match_key_mode(std::span<const int> used, double threshold) {
  // With nothing used, every mode would score 0 and the first would win, so only a threshold of
  // zero or less lets that pass.
  if (used.empty()) return threshold <= 0.0 ? std::optional(KeyMode::major) : std::nullopt;
  // Sparse scales often tie: {0, 2, 4, 7, 9} scores 5/7 against the first, fifth and sixth modes,
  // and the first is taken.
  auto [best, score] = best_match(used, kModeScales, [](const std::array<int, 7>& s) {
    return std::span<const int>(s.data(), s.size());
  });
  if (score < threshold) return std::nullopt;
  return static_cast<KeyMode>(best);
}

HostMusicalContent read_host_musical_context(AraDocumentController& controller,
                                             ARAMusicalContextHostRef context,
                                             double chord_threshold, double key_threshold) {
  HostMusicalContent out;
  for (const auto& e :
       read_events<ARAContentTempoEntry>(controller, context, kARAContentTypeTempoEntries))
    out.tempo_entries.push_back({e.timePosition, e.quarterPosition});
  for (const auto& b :
       read_events<ARAContentBarSignature>(controller, context, kARAContentTypeBarSignatures))
    out.bar_signatures.push_back({b.position, static_cast<std::uint32_t>(std::max(0, b.numerator)),
                                  static_cast<std::uint32_t>(std::max(0, b.denominator))});
  for (const auto& c :
       read_events<ARAContentChord>(controller, context, kARAContentTypeSheetChords)) {
    // The position is kept even when no quality fits, as an entry without a chord. Keys differ:
    // one that matches no mode is dropped entirely.
    HostChord chord{c.position, std::nullopt};
    const std::vector<int> used = used_intervals(c.intervals);
    if (auto quality = match_chord_quality(used, chord_threshold)) {
      const std::uint8_t root = fifths_to_pitch_class(c.root);
      const std::uint8_t bass = fifths_to_pitch_class(c.bass);
      // A bass is stored only when it differs from the root. Root 0 and bass 4 in fifths become
      // pitch classes 0 and 4, so the bass is kept.
      chord.chord = Chord{root, *quality, bass != root ? std::optional(bass) : std::nullopt};
    }
    out.chords.push_back(chord);
  }
  for (const auto& k :
       read_events<ARAContentKeySignature>(controller, context, kARAContentTypeKeySignatures)) {
    const std::vector<int> used = used_intervals(k.intervals);
    if (auto mode = match_key_mode(used, key_threshold))
      out.keys.push_back({k.position, fifths_to_pitch_class(k.root), *mode});
  }
  return out;
}

void sync_host_context(AraDocumentController& controller) {
  AraDocumentState& state = *controller.state;
  const auto context = choose_context(controller);
  // Without any musical context the clips are not synchronised either.
  if (!context) return;
  const std::vector<PlacedRegion> placed = placed_regions(controller);
  const double offset = song_offset(placed);
  {
    std::lock_guard lock(state.project_mutex);
    sync_clips(state.project.document, placed, offset);
  }
  // The host is called with none of the document's locks held by this function, so a slow host
  // does not hold up other users of the project.
  HostMusicalContent content =
      read_host_musical_context(controller, *context, kChordThreshold, kKeyThreshold);
  HostContextSnapshot next{std::move(content.tempo_entries),
                           std::move(content.bar_signatures),
                           std::move(content.chords),
                           std::move(content.keys),
                           offset,
                           0};
  {
    std::lock_guard lock(state.project_mutex);
    next.sample_rate = state.project.document.sample_rate;
  }
  // Held across comparing, applying and storing, so two synchronisations cannot interleave and
  // leave a stored snapshot that differs from the one applied last.
  std::lock_guard lock(state.host_context_mutex);
  // On the first run an empty answer counts as unchanged, so a host that offers no content does
  // not cause the command to run. Once a snapshot exists, content that becomes empty is a change
  // and is applied.
  const bool unchanged = state.host_context
                             ? same_snapshot(*state.host_context, next)
                             : next.tempo_entries.empty() && next.bar_signatures.empty() &&
                                   next.chords.empty() && next.keys.empty();
  if (!unchanged) apply_snapshot(state, next);
  state.host_context = std::move(next);
}

}  // namespace nv::ara
