// Splitting and joining notes: a separation at a source position, trill
// notes at every reversal of a note's pitch modulation, and merging
// neighbours of one source into one note. The only note commands that
// create or remove notes; new ids come from the document's counter.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pitch/centre.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_note {

namespace {

CommandError invalid(std::string message) {
  return CommandError::invalid_arguments(std::move(message));
}

// --- the note-level work -----------------------------------------------------------

// The note's centre estimated again from its curve (every frame weighing 1,
// the default centre settings); the curve and drift move with it, and a
// pitch offset is changed so that the edited pitch stays where it was.
void recentre_note(Note& note) {
  NoteAnalysis& a = note.analysed;
  const std::vector<float> weights(a.curve.size(), 1.0f);
  const float d = centre_from_curve(a.curve, weights, CentreConfig{});
  if (d == 0.0f || std::isnan(d)) return;
  const float old_centre = a.centre_cents;
  const float centre = old_centre + d;
  if (!std::isfinite(centre) && std::isfinite(old_centre)) return;
  a.centre_cents = centre;
  for (float& v : a.curve) v -= d;
  for (float& v : a.drift) v -= d;
  float& offset = note.edits.pitch_offset_cents;
  if (offset != 0.0f) offset = old_centre + offset - centre;
}

struct SplitParts {
  Note left;
  Note right;
};

// Cuts the note at source sample `at` (h = the analysis hop, above 0).
SplitParts split_note(const Note& note, std::int64_t at, std::int64_t h, std::uint64_t new_id,
                      bool hard) {
  const std::int64_t frame = at / h;
  const std::uint64_t k = frame > 0 && static_cast<std::uint64_t>(frame) > note.analysed.frame_start
                              ? static_cast<std::uint64_t>(frame) - note.analysed.frame_start
                              : 0;
  const std::size_t c =
      static_cast<std::size_t>(std::min<std::uint64_t>(k, note.analysed.curve.size()));

  SplitParts p{note, note};
  Note& l = p.left;
  l.span = sample_span_new(note.span.start, at);
  if (l.analysed.curve.size() > c) l.analysed.curve.resize(c);
  if (l.analysed.drift.size() > c) l.analysed.drift.resize(c);
  std::erase_if(l.analysed.sibilants, [&](const SampleSpan& s) { return !(s.start < at); });
  if (l.analysed.onset && !(*l.analysed.onset < at)) l.analysed.onset.reset();
  l.analysed.offset.reset();
  l.edits.fade_out.reset();
  l.edits.time.end_delta = 0;
  l.revision += 1;

  Note& r = p.right;
  r.id = new_id;
  r.span = sample_span_new(at, note.span.end);
  r.analysed.frame_start += c;
  const auto tail = [c](const FrameValues& v) {
    return v.size() > c ? FrameValues(std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(c),
                                                         v.end()))
                        : FrameValues();
  };
  r.analysed.curve = tail(note.analysed.curve);
  r.analysed.drift = tail(note.analysed.drift);
  std::erase_if(r.analysed.sibilants, [&](const SampleSpan& s) { return !(s.end > at); });
  if (r.analysed.onset && !(*r.analysed.onset > at)) r.analysed.onset.reset();
  r.separation_before = hard ? SeparationType::hard : SeparationType::soft;
  r.began_soft = !hard;
  r.edits.fade_in.reset();
  r.edits.time.start_delta = 0;
  r.revision = 0;

  recentre_note(l);
  recentre_note(r);
  return p;
}

// Source sample of frame `frame` on a grid of hop `h`, saturating.
std::int64_t frame_position(std::uint64_t frame, std::int64_t h) {
  std::int64_t out = 0;
  if (frame > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(frame), h, &out))
    return std::numeric_limits<std::int64_t>::max();
  return out;
}

// Where the pitch modulation turns: frames at least 30 cents off the drift
// whose side differs from the last such frame, 9 frames or more after the
// last recorded turn, kept only 4 hops or more inside the note.
std::vector<std::int64_t> trill_positions(const Note& note, std::int64_t h) {
  static constexpr float kMinDeviationCents = 30.0f;
  static constexpr std::size_t kMinFramesApart = 9;
  static constexpr std::int64_t kEdgeHops = 4;
  const NoteAnalysis& a = note.analysed;
  std::vector<std::int64_t> out;
  int last_sign = 0;
  std::size_t last_turn = 0;
  for (std::size_t i = 0; i < a.curve.size(); ++i) {
    const float x = a.curve[i] - (i < a.drift.size() ? a.drift[i] : 0.0f);
    if (std::isnan(x) || std::abs(x) < kMinDeviationCents) continue;
    const int s = x > 0.0f ? 1 : -1;
    if (last_sign != 0 && s != last_sign && i - last_turn >= kMinFramesApart) {
      out.push_back(frame_position(a.frame_start + i, h));
      last_turn = i;
    }
    last_sign = s;
  }
  const std::int64_t edge = kEdgeHops * h;
  const std::int64_t low = saturating_add(note.span.start, edge);
  const std::int64_t high = saturating_sub(note.span.end, edge);
  std::erase_if(out, [&](std::int64_t p) { return !(low < p && p < high); });
  return out;
}

// Joins the neighbours of `source` whose ids are among `ids` into the first
// of them and answers its id.
std::expected<std::uint64_t, CommandError> merge_notes(Source& source,
                                                       const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> wanted = ids;
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < source.notes.size(); ++i)
    if (std::binary_search(wanted.begin(), wanted.end(), source.notes[i].id)) at.push_back(i);
  bool adjacent = at.size() >= 2;
  for (std::size_t k = 1; adjacent && k < at.size(); ++k) adjacent = at[k] == at[k - 1] + 1;
  if (!adjacent) return std::unexpected(invalid("notes to merge must be adjacent in one source"));
  auto hop = detail::analysis_hop(source);
  if (!hop) return std::unexpected(std::move(hop.error()));
  const std::int64_t h = *hop;
  // Unvoiced frames fill the gaps between the notes; the notes lie in their
  // source, so no gap is longer than the longest audio a source can hold.
  static constexpr std::int64_t kLongestSourceSamples = std::int64_t{1} << 30;
  const std::int64_t max_gap_frames = std::max(source.length, kLongestSourceSamples) / h;

  Note m = source.notes[at.front()];
  for (std::size_t k = 1; k < at.size(); ++k) {
    const Note& n = source.notes[at[k]];
    const std::int64_t gap = saturating_sub(n.span.start, m.span.end);
    if (gap >= h) {
      const std::int64_t frames = gap / h;
      if (frames > max_gap_frames)
        return std::unexpected(invalid("notes to merge lie too far apart in their source"));
      const auto count = static_cast<std::size_t>(frames);
      m.analysed.curve.insert(m.analysed.curve.end(), count,
                              std::numeric_limits<float>::quiet_NaN());
      m.analysed.drift.insert(m.analysed.drift.end(), count,
                              std::numeric_limits<float>::quiet_NaN());
    }
    const float d = n.analysed.centre_cents - m.analysed.centre_cents;
    for (float v : n.analysed.curve) m.analysed.curve.push_back(v + d);
    for (float v : n.analysed.drift) m.analysed.drift.push_back(v + d);
    m.analysed.sibilants.insert(m.analysed.sibilants.end(), n.analysed.sibilants.begin(),
                                n.analysed.sibilants.end());
    // The merged note covers both, whatever order moves left them in: a
    // span that ends before it starts would be a note no project holds.
    m.span.start = std::min(m.span.start, n.span.start);
    m.span.end = std::max(m.span.end, n.span.end);
    m.edits.time.end_delta = n.edits.time.end_delta;
    m.edits.fade_out = n.edits.fade_out;
    m.analysed.energy = std::fmax(m.analysed.energy, n.analysed.energy);
    m.analysed.peak = std::fmax(m.analysed.peak, n.analysed.peak);
  }
  recentre_note(m);
  m.revision += 1;
  const std::uint64_t id = m.id;
  source.notes[at.front()] = std::move(m);
  source.notes.erase(source.notes.begin() + static_cast<std::ptrdiff_t>(at[1]),
                     source.notes.begin() + static_cast<std::ptrdiff_t>(at.back()) + 1);
  return id;
}

// --- the commands ------------------------------------------------------------------

std::string shortest_decimal(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

// Separates note `id` at `at`; answers the new right part's id.
std::expected<std::uint64_t, CommandError> separate_at(Document& doc, std::uint64_t id,
                                                       std::int64_t at, bool hard) {
  auto new_id = draw_note_id(doc);
  if (!new_id) return std::unexpected(CommandError::failed(new_id.error().message));
  const auto found = find_note_with_source(doc, id);
  if (!found) return std::unexpected(invalid("no note " + std::to_string(id)));
  Source* source = find_source(doc, found->source);
  if (!source) return std::unexpected(invalid("no source " + std::to_string(found->source)));
  // Found through the list read alone: only the note's own chunk is copied
  // for the edit, not every chunk the search passes.
  const auto seen = std::as_const(source->notes).find_id(id);
  if (!seen) return std::unexpected(invalid("no note"));
  const auto it = source->notes.begin() + static_cast<std::ptrdiff_t>(*seen);
  auto hop = detail::analysis_hop(*source);
  if (!hop) return std::unexpected(std::move(hop.error()));
  if (!(saturating_add(it->span.start, *hop) < at && at < saturating_sub(it->span.end, *hop)))
    return std::unexpected(invalid("separation position must be inside the note"));
  SplitParts parts = split_note(*it, at, *hop, *new_id, hard);
  *it = std::move(parts.left);
  source->notes.insert(it + 1, std::move(parts.right));
  return *new_id;
}

// The note that strictly contains `at`: the first over the sources in
// document order and their notes in stored order.
std::optional<std::uint64_t> note_containing(const Document& doc, std::int64_t at) {
  for (const Source& s : doc.sources)
    for (const Note& n : s.notes)
      if (n.span.start < at && at < n.span.end) return n.id;
  return std::nullopt;
}

CommandOutcome<SeparateResult> handle_note_separate(ProjectState& state, SeparateArgs args) {
  Document& doc = state.document;
  std::uint64_t id = 0;
  std::int64_t at = 0;
  if (args.note && args.position) {
    id = *args.note;
    at = *args.position;
  } else if (args.seconds) {
    at = nearest_i64(*args.seconds * static_cast<double>(doc.sample_rate));
    const auto found = note_containing(doc, at);
    if (!found)
      return std::unexpected(invalid("no note contains " + shortest_decimal(*args.seconds) + " s"));
    id = *found;
  } else {
    return std::unexpected(invalid("give note and position, or seconds"));
  }
  auto right = separate_at(doc, id, at, args.hard.value_or(false));
  if (!right) return std::unexpected(std::move(right.error()));
  return SeparateResult{id, *right};
}

CommandOutcome<CreatedNotes> handle_note_separate_as_trills(ProjectState& state, Select args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  CreatedNotes out;
  for (std::uint64_t id : *ids) {
    const auto found = find_note_with_source(doc, id);
    if (!found) continue;
    const Source* source = find_source(doc, found->source);
    if (!source) continue;
    auto hop = detail::analysis_hop(*source);
    if (!hop) return std::unexpected(std::move(hop.error()));
    const std::vector<std::int64_t> positions = trill_positions(*found->note, *hop);
    std::uint64_t current = id;
    for (std::int64_t at : positions) {
      auto right = separate_at(doc, current, at, false);
      if (!right) return std::unexpected(std::move(right.error()));
      current = *right;
      out.value.push_back(current);
    }
  }
  return out;
}

CommandOutcome<MergedNote> handle_note_merge(ProjectState& state, Select args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->size() < 2) return std::unexpected(invalid("select at least two adjacent notes"));
  Document& doc = state.document;
  const std::uint64_t first = ids->front();
  const auto found = find_note_with_source(doc, first);
  if (!found) return std::unexpected(invalid("no note " + std::to_string(first)));
  Source* source = find_source(doc, found->source);
  if (!source) return std::unexpected(invalid("no source " + std::to_string(found->source)));
  auto merged = merge_notes(*source, *ids);
  if (!merged) return std::unexpected(std::move(merged.error()));
  return MergedNote{*merged};
}

}  // namespace

namespace detail {

std::expected<std::int64_t, CommandError> analysis_hop(const Source& source) {
  // Without detection data the notes lie on the default analysis grid.
  static constexpr std::int64_t kDefaultHop = 120;
  if (!source.detection) return kDefaultHop;
  if (source.detection->hop == 0)
    return std::unexpected(CommandError::invalid_arguments("source " + std::to_string(source.id) +
                                                           " has an analysis hop of 0"));
  return static_cast<std::int64_t>(source.detection->hop);
}

CommandRows split_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_note_separate>(
          "note.separate", "Insert a separation in a note at a source sample position.",
          Effect::document),
      make_command<&handle_note_separate_as_trills>(
          "note.separate_as_trills",
          "Separate the selected notes into trill notes at every pitch reversal of their curve.",
          Effect::document),
      make_command<&handle_note_merge>("note.merge", "Merge adjacent selected notes into one.",
                                       Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_note
