#include "commands/families/time/cmd_time.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_time {

// --- deltas and the grid ---------------------------------------------------------------

std::expected<std::int64_t, CommandError> delta_samples(const ProjectState& state,
                                                        const Delta& delta, double from) {
  const Document& doc = state.document;
  if (delta.samples) return *delta.samples;
  if (delta.seconds) return nearest_i64(*delta.seconds * static_cast<double>(doc.sample_rate));
  if (delta.beats) {
    const double beat = *delta.beats + tempo_map_sample_to_beat(doc.tempo, from);
    return nearest_i64(tempo_map_beat_to_sample(doc.tempo, beat) - from);
  }
  return std::unexpected(CommandError::invalid_arguments("give samples, seconds or beats"));
}

std::expected<double, CommandError> snap_to_time_grid(const ProjectState& state, double position,
                                                      std::optional<double> unit_beats) {
  const Document& doc = state.document;
  auto refuse = [](std::string why) {
    return std::unexpected(CommandError::invalid_arguments(std::move(why)));
  };
  double u = 1.0;
  if (unit_beats) {
    u = *unit_beats;
  } else {
    const TimeGrid& grid = doc.prefs.time_grid;
    if (std::holds_alternative<TimeGridOff>(grid)) return position;
    if (const auto* s = std::get_if<TimeGridSeconds>(&grid)) {
      const double step = static_cast<double>(doc.sample_rate) * s->seconds;
      if (step == 0.0 || !std::isfinite(step))
        return refuse("the time grid's step of " + std::to_string(s->seconds) +
                      " seconds cannot be snapped to");
      return std::round(position / step) * step;
    }
    if (std::holds_alternative<TimeGridBar>(grid)) {
      const TimeSignature first = doc.time_signatures.changes.empty()
                                      ? TimeSignature{}
                                      : doc.time_signatures.changes.front();
      if (first.numerator == 0 || first.denominator == 0)
        return refuse("the time signature " + std::to_string(first.numerator) + "/" +
                      std::to_string(first.denominator) + " has no bar length to snap to");
      u = static_cast<double>(first.numerator) * 4.0 / static_cast<double>(first.denominator);
    } else if (const auto* n = std::get_if<TimeGridNote>(&grid)) {
      if (n->division == 0) return refuse("the time grid's note value 1/0 cannot be snapped to");
      u = 4.0 / static_cast<double>(n->division);
      if (n->triplet) u *= 2.0 / 3.0;
    }
  }
  if (u == 0.0 || !std::isfinite(u))
    return refuse("a grid unit of " + std::to_string(u) + " beats cannot be snapped to");
  const double beat = tempo_map_sample_to_beat(doc.tempo, position);
  return tempo_map_beat_to_sample(doc.tempo, u * std::round(beat / u));
}

// --- edge moves and the clean-up --------------------------------------------------------

EdgeMover::EdgeMover(Document& doc, std::span<const std::uint64_t> ids)
    : doc_(doc), finder_(doc, ids), clean_(doc.sources.size(), false) {}

namespace {

// One step of the clean-up at note i of `notes`: lengthen it to m samples,
// then push the next note's start to its end. Answers whether it changed a
// note.
bool clean_step(NoteList& notes, std::size_t i, std::int64_t m) {
  // Read through the list alone and written only where a note changes, so
  // that the notes kept as they were stay shared with the undo snapshot.
  const NoteList& read = notes;
  bool changed = false;
  EditedSpan e = note_edited_span(read[i]);
  if (saturating_sub(e.end, e.start) < m) {
    const Note& a = read[i];
    const std::int64_t end_delta = saturating_sub(saturating_add(e.start, m), a.span.end);
    if (end_delta != a.edits.time.end_delta) {
      changed = true;
      notes[i].edits.time.end_delta = end_delta;
    }
    e = note_edited_span(read[i]);
  }
  if (i + 1 < notes.size()) {
    const Note& b = read[i + 1];
    if (note_edited_span(b).start < e.end) {
      const std::int64_t start_delta = saturating_sub(e.end, b.span.start);
      if (start_delta != b.edits.time.start_delta) {
        changed = true;
        notes[i + 1].edits.time.start_delta = start_delta;
      }
    }
  }
  return changed;
}

}  // namespace

void EdgeMover::clean_up(std::size_t source, std::size_t first, std::size_t last) {
  Source& s = doc_.sources[source];
  NoteList& notes = s.notes;
  // One millisecond of the source's samples.
  const std::int64_t m = static_cast<std::int64_t>(s.sample_rate / 1000);
  if (!clean_[source]) {
    // Chunk by chunk. The steps within a chunk marked under this length
    // would change nothing: its notes are as they were when a walk found
    // them so (a step before it that pushes its first note writes the chunk,
    // which clears the mark). The step from a chunk's last note to the next
    // chunk's first is always taken. The snapshots that share a chunk share
    // its mark, so an undone command leaves it for the next one.
    const NoteList& read = notes;
    const std::uint64_t key = static_cast<std::uint64_t>(m) + 1;
    std::size_t i = 0;
    for (std::size_t k = 0; k < read.chunk_count(); ++k) {
      const std::size_t end = read.chunk_end(k);
      if (end == i) continue;
      if (read.chunk_marked(k, key)) {
        i = end - 1;
      } else {
        bool changed = false;
        for (; i + 1 < end; ++i) changed = clean_step(notes, i, m) || changed;
        // Written (by this walk or before it) or not, the chunk's own steps
        // now change nothing; only a walk that found it so marks it.
        if (!changed) read.mark_chunk(k, key);
      }
      clean_step(notes, i, m);
      i = end;
    }
    clean_[source] = true;
    return;
  }
  // The notes before `first` and, past `last`, those after the first note the
  // walk leaves as it was are already clean: the whole walk would change
  // nothing there.
  for (std::size_t i = first; i < notes.size(); ++i)
    if (!clean_step(notes, i, m) && i >= last) break;
}

bool EdgeMover::move(std::uint64_t id, std::int64_t delta, bool move_start, bool move_end) {
  const auto at = finder_.find(id);
  if (!at) return false;
  NoteList& notes = doc_.sources[at->source].notes;
  const std::size_t i = at->index;
  const SampleSpan a = notes[i].span;
  TimeEdits& t = notes[i].edits.time;
  if (move_start) {
    t.start_delta = saturating_add(t.start_delta, delta);
    if (i > 0 && notes[i - 1].span.end == a.start) {
      TimeEdits& before = notes[i - 1].edits.time;
      before.end_delta = saturating_add(before.end_delta, delta);
      notes[i - 1].revision += 1;
    }
  }
  if (move_end) {
    t.end_delta = saturating_add(t.end_delta, delta);
    if (i + 1 < notes.size() && notes[i + 1].span.start == a.end) {
      TimeEdits& after = notes[i + 1].edits.time;
      after.start_delta = saturating_add(after.start_delta, delta);
      notes[i + 1].revision += 1;
    }
  }
  t.manual = true;
  notes[i].revision += 1;
  clean_up(at->source, i > 0 ? i - 1 : 0, i + 1);
  return true;
}

void move_note_edges(Document& doc, std::uint64_t id, std::int64_t delta, bool move_start,
                     bool move_end) {
  EdgeMover(doc, std::span(&id, 1)).move(id, delta, move_start, move_end);
}

namespace {

CommandError no_notes_selected() {
  return CommandError::failed("no notes selected");
}

CommandError cannot_cross() {
  return CommandError::failed("the handle cannot cross the start of its note");
}

// The smallest edited timeline start of the notes; +infinity for none.
double earliest_start(const Document& doc, const EdgeMover& mover,
                      const std::vector<std::uint64_t>& ids) {
  detail::SourceOffsets offsets(doc);
  double x = std::numeric_limits<double>::infinity();
  for (std::uint64_t id : ids) {
    const auto at = mover.find(id);
    if (!at) continue;
    const Note& n = doc.sources[at->source].notes[at->index];
    const std::int64_t start = saturating_add(offsets(at->source), note_edited_span(n).start);
    x = std::min(x, static_cast<double>(start));
  }
  return x;
}

// Seconds at the project rate as whole samples.
std::int64_t seconds_to_samples(const Document& doc, double seconds) {
  return nearest_i64(seconds * static_cast<double>(doc.sample_rate));
}

// --- note.move ---------------------------------------------------------------------------

// For each id, whether it leads its run: no other of the ids names a note of
// the same source that ends where this one starts. One sorted list of the
// ends instead of a comparison of every pair.
std::vector<bool> run_leaders(const Document& doc, const EdgeMover& mover,
                              const std::vector<std::uint64_t>& ids) {
  struct End {
    std::size_t source;
    std::int64_t end;
    std::uint64_t id;
    auto key() const { return std::pair(source, end); }
  };
  std::vector<End> ends;
  ends.reserve(ids.size());
  std::vector<std::optional<NotePlace>> places;
  places.reserve(ids.size());
  for (std::uint64_t id : ids) {
    places.push_back(mover.find(id));
    if (places.back())
      ends.push_back({places.back()->source,
                      doc.sources[places.back()->source].notes[places.back()->index].span.end, id});
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.key() < b.key(); });
  std::vector<bool> leads(ids.size(), true);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (!places[k]) continue;
    const auto key = std::pair(places[k]->source,
                               doc.sources[places[k]->source].notes[places[k]->index].span.start);
    auto it = std::lower_bound(ends.begin(), ends.end(), key,
                               [](const End& e, const auto& k2) { return e.key() < k2; });
    for (; it != ends.end() && it->key() == key; ++it)
      if (it->id != ids[k]) {
        leads[k] = false;
        break;
      }
  }
  return leads;
}

CommandOutcome<ChangedNotes> handle_note_move(ProjectState& state, Delta args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(no_notes_selected());
  Document& doc = state.document;
  EdgeMover mover(doc, *ids);
  const auto delta = delta_samples(state, args, earliest_start(doc, mover, *ids));
  if (!delta) return std::unexpected(std::move(delta.error()));
  const std::vector<bool> leads = run_leaders(doc, mover, *ids);
  for (std::size_t k = 0; k < ids->size(); ++k) mover.move((*ids)[k], *delta, leads[k], true);
  return changed_notes_result(*ids);
}

// --- note.stretch ------------------------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_stretch(ProjectState& state, Stretch args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return changed_notes_result(*ids);
  if (!args.edge.value)
    return std::unexpected(
        CommandError::invalid_arguments("edge must be start or end, not " + args.edge.text));
  const bool end_edge = *args.edge.value == NoteEdge::end;
  Document& doc = state.document;
  EdgeMover mover(doc, *ids);
  for (std::uint64_t id : *ids) {
    const auto at = mover.find(id);
    const Note* n = at ? &doc.sources[at->source].notes[at->index] : nullptr;
    std::int64_t length = 0;
    if (n) {
      const EditedSpan e = note_edited_span(*n);
      length = saturating_sub(e.end, e.start);
    }
    std::int64_t delta = 0;
    if (args.factor)
      delta = nearest_i64(static_cast<double>(length) * (*args.factor - 1.0));
    else if (args.samples)
      delta = *args.samples;
    else if (args.seconds)
      delta = seconds_to_samples(doc, *args.seconds);
    else
      return std::unexpected(CommandError::invalid_arguments("give samples, seconds or factor"));
    // The end never pushes a touching follower's start past its onset.
    if (n && end_edge && delta > 0) {
      const NoteList& notes = doc.sources[at->source].notes;
      if (at->index + 1 < notes.size()) {
        const Note& next = notes[at->index + 1];
        const std::int64_t onset = note_onset(next);
        if (next.span.start == n->span.end && onset > next.span.start) {
          const std::int64_t room =
              saturating_sub(onset, saturating_add(next.span.start, next.edits.time.start_delta));
          delta = std::min(delta, std::max<std::int64_t>(0, room));
        }
      }
    }
    mover.move(id, delta, !end_edge, end_edge);
  }
  return changed_notes_result(*ids);
}

// --- note.move_handle --------------------------------------------------------------------

// The handle's geometry in samples, from the settings at the project rate.
struct HandleLimits {
  double lead = 0.0;      // how far before the next note the handle sits
  double tail = 0.0;      // how far past the next note its region may reach
  double min_next = 1.0;  // the least the next note's region keeps
};

HandleLimits handle_limits(const ProjectState& state) {
  const double rate = static_cast<double>(state.document.sample_rate);
  HandleLimits l;
  l.lead = std::trunc(state.macros.time_handle_lead_seconds * rate);
  // A negative tail would end the next note's region before the next note
  // does; it counts as no tail.
  l.tail = std::max(0.0, std::trunc(state.render.gain.tail_max_seconds * rate));
  l.min_next = std::max(1.0, std::trunc(state.macros.time_handle_min_next_seconds * rate));
  for (double* v : {&l.lead, &l.tail, &l.min_next})
    if (!std::isfinite(*v)) *v = 0.0;
  l.min_next = std::max(1.0, l.min_next);
  return l;
}

// Moves the handle after note i of source `source` towards the next note by
// `delta`; answers how far the move was held back, in samples.
std::expected<std::int64_t, CommandError> move_handle_to_next(Document& doc, EdgeMover& mover,
                                                              const HandleLimits& limits,
                                                              std::size_t source, std::size_t i,
                                                              std::int64_t delta) {
  Source& s = doc.sources[source];
  Note& note = s.notes[i];
  Note& next = s.notes[i + 1];
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  const double O = d(note.span.start);
  const double P = O + d(note.edits.time.start_delta);
  const double R = d(note.span.end);
  const double Q = d(next.span.start);
  const double L = d(next.span.end);
  const double F = i + 2 < s.notes.size() ? d(s.notes[i + 2].span.start) : d(s.length);
  const double H = std::max(Q - limits.lead, R);
  const double U = std::clamp(F, L, L + limits.tail);
  const double S = H + d(next.edits.time.start_delta) + d(delta);
  const double V = U + d(next.edits.time.end_delta);
  const double W = std::isnan(S) ? V - limits.min_next : std::min(S, V - limits.min_next);
  if (W <= P + 1.0 || V <= W + 1.0) return std::unexpected(cannot_cross());
  // [O, H] is stretched onto [P, W], the next note's region [H, U] onto [W, V].
  note.edits.time.end_delta = nearest_i64((W - P) * (R - O) / (H - O) + P - R);
  const double r = (V - W) / (U - H);
  next.edits.time.start_delta = nearest_i64((Q - H) * r + W - Q);
  next.edits.time.end_delta = nearest_i64((L - H) * r + W - L);
  note.edits.time.manual = true;
  next.edits.time.manual = true;
  note.revision += 1;
  next.revision += 1;
  mover.clean_up(source, i > 0 ? i - 1 : 0, i + 1);
  return nearest_i64(S - W);
}

CommandOutcome<HandleMoved> handle_note_move_handle(ProjectState& state, Delta args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  EdgeMover mover(doc, *ids);
  const auto delta = delta_samples(state, args, earliest_start(doc, mover, *ids));
  if (!delta) return std::unexpected(std::move(delta.error()));
  HandleMoved out;
  if (ids->empty()) return out;
  const HandleLimits limits = handle_limits(state);
  std::int64_t clamp = 0;
  for (std::uint64_t id : *ids) {
    const auto at = mover.find(id);
    if (!at)
      return std::unexpected(CommandError::invalid_arguments("no note " + std::to_string(id)));
    NoteList& notes = doc.sources[at->source].notes;
    if (at->index + 1 < notes.size()) {
      auto held = move_handle_to_next(doc, mover, limits, at->source, at->index, *delta);
      if (!held) return std::unexpected(std::move(held.error()));
      clamp = std::max(clamp, *held);
      continue;
    }
    // The last note of its source: its end is the handle.
    Note& n = notes[at->index];
    const EditedSpan e = note_edited_span(n);
    if (!(saturating_add(e.start, 1) < saturating_add(e.end, *delta)))
      return std::unexpected(cannot_cross());
    n.edits.time.end_delta = saturating_add(n.edits.time.end_delta, *delta);
    n.edits.time.manual = true;
    n.revision += 1;
    mover.clean_up(at->source, at->index > 0 ? at->index - 1 : 0, at->index);
  }
  out.changed = std::move(*ids);
  out.clamped_seconds = static_cast<double>(clamp) / static_cast<double>(doc.sample_rate);
  return out;
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_note_move>("note.move",
                                      "Move notes in time by a delta (samples, seconds or beats). "
                                      "Touching neighbours stretch to stay connected.",
                                      Effect::document),
      make_command<&handle_note_stretch>(
          "note.stretch",
          "Move the start or end edge of notes in time; touching neighbours follow.",
          Effect::document),
      make_command<&handle_note_move_handle>(
          "note.move_handle",
          "Time Tool: move the handle between a note and the next note (the end of the note's "
          "region and the start of the next note) by a delta. The audio from the note's start to "
          "the handle is stretched and the audio from the handle to the end of the next note's "
          "region, through its tail, is compressed. On the last note the handle is the note's "
          "end: the note is stretched and the audio after it follows.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_time
