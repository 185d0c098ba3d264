/*
 * Turns the notes of one source into weighted, time-sorted events and runs the rhythm analysis on
 * them, either freely or against beats taken from the project tempo map. Both analyses start from
 * source_note_events, which drops silent notes and picks each onset by the project's rhythm
 * anchor; the note ids travel beside the events so that results can be traced back. Seconds become
 * timeline samples by multiplying by the document rate and adding the source's timeline offset,
 * and the reverse undoes both steps. Nothing is kept between calls.
 */
#include "commands/runtime/source_rhythm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "commands/runtime/command_util.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv {

namespace {

double audible_start(const Note& note) {
  const NoteAnalysis& a = note.analysed;
  const std::int64_t s = note.edits.assignment.starting_point.value_or(
      a.start_point.value_or(a.onset.value_or(note.span.start)));
  return static_cast<double>(s);
}

// An explicit override wins in both directions: a note of another kind sounds when activated is
// true, and an active one is silent when it is false.
bool sounds(const Note& note) {
  return note.edits.assignment.activated.value_or(note.kind == NoteKind::active);
}

// Events and ids sorted by onset in the total order of doubles; equal onsets
// keep note order.
void sort_events(SourceNoteEvents& out) {
  // Sorts indices rather than the events, so that one permutation can be applied to both lists and
  // event k keeps its id.
  std::vector<std::size_t> order(out.events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // A plain < on doubles is no valid ordering once a NaN onset appears, and stable_sort would
    // then be undefined; strong_order ranks NaN too.
    return std::strong_order(out.events[a].onset, out.events[b].onset) < 0;
  });
  SourceNoteEvents sorted;
  sorted.events.reserve(order.size());
  sorted.note_ids.reserve(order.size());
  for (std::size_t i : order) {
    sorted.events.push_back(out.events[i]);
    sorted.note_ids.push_back(out.note_ids[i]);
  }
  out = std::move(sorted);
}

}  // namespace

double note_anchor_sample(const Note& note, QuantizeAnchor anchor, std::uint32_t hop) {
  switch (anchor) {
    case QuantizeAnchor::audible_start:
      return audible_start(note);
    case QuantizeAnchor::onset:
      return static_cast<double>(note_onset(note));
    case QuantizeAnchor::voiced:
    case QuantizeAnchor::vowel:
      break;
  }
  // Without a hop, frame numbers cannot be turned into samples, so the framed anchors fall back to
  // the audible start.
  if (hop == 0) return audible_start(note);
  const FrameValues& curve = note.analysed.curve;
  const auto first =
      std::find_if(curve.begin(), curve.end(), [](float v) { return std::isfinite(v); });
  if (first == curve.end()) return audible_start(note);
  // In floating point: frame indices come from stored files and their
  // product with the hop must not wrap.
  const double frame =
      static_cast<double>(note.analysed.frame_start) + static_cast<double>(first - curve.begin());
  // With hop 256, frame_start 10 and the first finite value at index 3, the anchor is 256 * 13 =
  // 3328; a span starting at 3400 lifts it to 3400.
  return std::max(static_cast<double>(hop) * frame, static_cast<double>(note.span.start));
}

std::uint32_t note_holder_hop(const ProjectState& state, std::uint64_t note_id) {
  const auto found = find_note_with_source(state.document, note_id);
  if (!found) return 0;
  const Source* holder = find_source(state.document, found->source);
  return holder != nullptr && holder->detection ? holder->detection->hop : 0;
}

double note_anchor_position(const ProjectState& state, std::uint32_t source_id, const Note& note,
                            QuantizeAnchor anchor) {
  // Only the framed anchors use the hop, so the others skip the search for the note's holder.
  const bool framed = anchor == QuantizeAnchor::voiced || anchor == QuantizeAnchor::vowel;
  const std::uint32_t hop = framed ? note_holder_hop(state, note.id) : 0;
  return note_anchor_sample(note, anchor, hop) +
         static_cast<double>(source_timeline_offset(state.document, source_id));
}

SourceNoteEvents source_note_events(const ProjectState& state, std::uint32_t source_id) {
  SourceNoteEvents out;
  const Document& doc = state.document;
  const Source* source = find_source(doc, source_id);
  // The rate divides every onset and duration below, so a rate of zero has to leave before the
  // loop.
  if (source == nullptr || doc.sample_rate == 0) return out;
  const QuantizeAnchor anchor = state.macros.rhythm_anchor;
  const bool framed = anchor == QuantizeAnchor::voiced || anchor == QuantizeAnchor::vowel;
  // The hop of the source holding each id is this source's, unless an
  // earlier source holds a note of the same id.
  const std::uint32_t own_hop = source->detection ? source->detection->hop : 0;
  const double rate = static_cast<double>(doc.sample_rate);
  for (const Note& note : source->notes) {
    // Written as a negated > so that a NaN plausibility is rejected as well; a <= 0 test would let
    // it through.
    if (!sounds(note) || !(note.analysed.plausibility > 0.0f)) continue;
    std::uint32_t hop = own_hop;
    if (framed) {
      const auto holder = find_note_with_source(doc, note.id);
      // Comparing addresses tells whether the lookup by id reached this very note or another one
      // with the same id; only the latter needs a second hop lookup.
      if (holder && holder->note != &note) hop = note_holder_hop(state, note.id);
    }
    const float energy = note.analysed.energy;
    // std::max with NaN as its first argument returns NaN, so that case is handled apart. The
    // floor keeps each weight above zero.
    const float weight = std::isnan(energy) ? 1e-6f : std::max(energy, 1e-6f);
    // Each end is widened before subtracting, so extreme spans cannot overflow the integer type. A
    // span from 48000 to 72000 at 48000 Hz lasts 0.5 seconds.
    const double duration =
        (static_cast<double>(note.span.end) - static_cast<double>(note.span.start)) / rate;
    out.events.push_back(RhythmEvent{note_anchor_sample(note, anchor, hop) / rate,
                                     static_cast<double>(weight), duration});
    out.note_ids.push_back(note.id);
  }
  sort_events(out);
  return out;
}

SourceRhythm source_rhythm(const ProjectState& state, std::uint32_t source_id) {
  SourceNoteEvents events = source_note_events(state, source_id);
  SourceRhythm out;
  out.estimate = analyze_rhythm(events.events, state.detect.rhythm);
  out.note_ids = std::move(events.note_ids);
  return out;
}

SourceRhythm source_rhythm_on_project_beats(const ProjectState& state, std::uint32_t source_id) {
  SourceNoteEvents events = source_note_events(state, source_id);
  const Document& doc = state.document;
  // The infinities stand for "nothing found": with no usable event they stay, the finite test
  // below fails and the beat list remains empty. That also covers a document rate of zero, which
  // yields no events, so the division by the rate is not reached.
  double first = std::numeric_limits<double>::infinity();
  double last = -std::numeric_limits<double>::infinity();
  for (const RhythmEvent& e : events.events) {
    if (!std::isnan(e.onset)) first = std::min(first, e.onset);
    // The latest end is searched over all events because a long early note can outlast the one
    // that starts last.
    const double end = e.onset + e.duration;
    if (!std::isnan(end)) last = std::max(last, end);
  }
  std::vector<double> beats;
  if (std::isfinite(first) && std::isfinite(last)) {
    const double rate = static_cast<double>(doc.sample_rate);
    const double offset = static_cast<double>(source_timeline_offset(doc, source_id));
    // If the first onset lies at beat 3.4 and the last end at beat 7.2, b0 is 2 and b1 is 8; the
    // count is 8 + 1 - 2 + 1 = 8, giving beats 2 to 9.
    const double b0 = std::floor(tempo_map_sample_to_beat(doc.tempo, first * rate + offset)) - 1.0;
    const double b1 = std::ceil(tempo_map_sample_to_beat(doc.tempo, last * rate + offset));
    // Bounded: notes spanning more beats than any walk of whole beats takes
    // would make the list unbounded.
    const double count = b1 + 1.0 - b0 + 1.0;
    // This test must come before the cast and the reserve: converting a non-finite or oversized
    // double to an integer is undefined.
    if (std::isfinite(count) && count <= static_cast<double>(tempo_max_whole_beats)) {
      // Counted in integers: at beat numbers beyond 2^53 adding 1 to a double
      // would not move it.
      const auto n = static_cast<std::int64_t>(std::max(count, 0.0));
      beats.reserve(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i)
        beats.push_back(
            (tempo_map_beat_to_sample(doc.tempo, b0 + static_cast<double>(i)) - offset) / rate);
    }
  }
  SourceRhythm out;
  // Runs even when the beat list is empty; the ids are still returned, so they can outnumber the
  // positions of an empty estimate.
  out.estimate = analyze_rhythm_with_beats(events.events, beats, state.detect.rhythm);
  out.note_ids = std::move(events.note_ids);
  return out;
}

std::optional<TempoMap> file_tempo_from_beats(const ProjectState& state, std::uint32_t source_id,
                                              const RhythmEstimate& estimate) {
  const Document& doc = state.document;
  if (estimate.lines.size() < 2) return std::nullopt;
  const double rate = static_cast<double>(doc.sample_rate);
  const double offset = static_cast<double>(source_timeline_offset(doc, source_id));
  std::vector<std::int64_t> samples;
  samples.reserve(estimate.lines.size());
  // Rounding can put two very close beats on the same sample, and the list then no longer ascends
  // strictly and yields no map.
  for (double t : estimate.lines) samples.push_back(nearest_i64(t * rate + offset));
  auto map = tempo_map_from_beats(samples, doc.sample_rate, 0.0);
  if (!map) return std::nullopt;
  // Set only after the map has been built, to mark it as coming from analysis.
  map->origin = TempoOrigin::detected;
  return *std::move(map);
}

}  // namespace nv
