/*
 * Takes a macro from a choice of notes to edited time deltas. The ids are resolved first; the
 * planner then reads the project and turns requested start moves into a list of changes without
 * writing anything. The next step writes that list and repairs short notes and overlaps in every
 * source, so the final deltas can differ from the plan. Saturating arithmetic keeps extreme deltas
 * from wrapping. The note value parser stands apart from these steps and yields a grid unit in
 * quarter notes.
 */
#include "commands/families/macro/cmd_macro.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/select.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_macro {

std::expected<std::vector<std::uint64_t>, CommandError> macro_note_list(
    const ProjectState& state, const std::optional<std::string>& select) {
  if (select) return resolve_select(state, *select);
  if (!state.document.selection.empty()) return state.document.selection;
  return resolve_select(state, "all");
}

std::vector<TimeChange> plan_time_moves(const ProjectState& state,
                                        std::span<const StartMove> moves) {
  std::unordered_map<std::uint64_t, std::int64_t> wanted;
  wanted.reserve(moves.size());
  for (const StartMove& m : moves) wanted.insert_or_assign(m.note, m.start_delta);
  std::vector<TimeChange> out;
  const bool any = !wanted.empty();
  std::vector<std::int64_t> start, end;
  std::vector<char> moved;
  for (const Source& source : state.document.sources) {
    const NoteList& notes = source.notes;
    const std::size_t k = notes.size();
    start.assign(k, 0);
    end.assign(k, 0);
    moved.assign(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
      const auto it = wanted.find(notes[i].id);
      moved[i] = it != wanted.end();
      start[i] = moved[i] ? it->second : notes[i].edits.time.start_delta;
    }
    // Touching is judged on the unedited spans, so notes whose earlier edits opened a gap between
    // them still count as neighbours.
    const auto touches_next = [&](std::size_t i) {
      return i + 1 < k && notes[i + 1].span.start == notes[i].span.end;
    };
    // Ends need all starts settled first. The successor rule comes before the length rule: if two
    // touching notes with zero deltas both move, by 50 and 100, the first ends at delta 100, not
    // 50.
    for (std::size_t i = 0; i < k; ++i) {
      const TimeEdits& t = notes[i].edits.time;
      const std::int64_t length = saturating_sub(t.end_delta, t.start_delta);
      if (!any)
        end[i] = t.end_delta;
      else if (touches_next(i) && moved[i + 1])
        end[i] = start[i + 1];
      else if (moved[i])
        end[i] = saturating_add(start[i], length);
      else
        end[i] = t.end_delta;
    }
    // Starts of unmoved notes follow the ends found above: if only the first of two touching notes
    // moves by 100, the second gets start delta 100 and keeps its end delta.
    for (std::size_t i = 0; i < k; ++i) {
      const TimeEdits& t = notes[i].edits.time;
      std::int64_t n = t.start_delta;
      if (moved[i])
        n = start[i];
      else if (any && i > 0 && touches_next(i - 1) && moved[i - 1])
        n = end[i - 1];
      if (n != t.start_delta || end[i] != t.end_delta) out.push_back({notes[i].id, n, end[i]});
    }
  }
  return out;
}

void apply_time_deltas(ProjectState& state, std::span<const TimeChange> changes) {
  Document& doc = state.document;
  if (!changes.empty()) {
    const NoteFinder finder(doc);
    for (const TimeChange& c : changes) {
      const auto place = finder.find(c.note);
      if (!place) continue;
      Note& n = doc.sources[place->source].notes[place->index];
      n.edits.time.start_delta = c.start_delta;
      n.edits.time.end_delta = c.end_delta;
      n.revision += 1;
    }
  }
  for (Source& source : doc.sources) {
    // Whole samples in a millisecond, rounded down: 44100 gives 44.
    const std::int64_t m = source.sample_rate / 1000;
    // Read through the list alone and written only where a note changes, so
    // that the notes kept as they were stay shared with the undo snapshot.
    NoteList& notes = source.notes;
    const NoteList& read = notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const EditedSpan e = note_edited_span(read[i]);
      if (saturating_sub(e.end, e.start) < m) {
        Note& n = notes[i];
        n.edits.time.end_delta = saturating_sub(saturating_add(e.start, m), n.span.end);
      }
      if (i + 1 < notes.size()) {
        // The end is read again because the lengthening above may have moved it. A push can in
        // turn make the next note too short, which the next turn of the loop repairs.
        const std::int64_t c = note_edited_span(read[i]).end;
        if (note_edited_span(read[i + 1]).start < c) {
          Note& next = notes[i + 1];
          next.edits.time.start_delta = saturating_sub(c, next.span.start);
        }
      }
    }
  }
}

std::optional<double> parse_note_value(std::string_view text) {
  const bool triplet = !text.empty() && (text.back() == 'T' || text.back() == 't');
  while (!text.empty() && (text.back() == 'T' || text.back() == 't')) text.remove_suffix(1);
  if (text.size() < 2 || !text.starts_with("1/")) return std::nullopt;
  const std::string_view rest = text.substr(2);
  double n = 0.0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The number must use up the rest of the text, so "1/8x" is refused.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  const double unit = (triplet ? 2.0 / 3.0 : 1.0) * 4.0 / n;
  // "1/0", a negative division and one so fine that the unit overflows give
  // no grid to snap to.
  if (!std::isfinite(unit) || !(unit > 0.0)) return std::nullopt;
  return unit;
}

}  // namespace nv::cmd_macro
