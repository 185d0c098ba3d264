// "tempo.free", "tempo.set_time_signature", "tempo.import_midi" and
// "tempo.rhythm".

#include <utility>
#include <vector>

#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/source_rhythm.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_edit.hpp"

namespace nv::cmd_tempo {

namespace {

using ChangesResult = KeyedResult<"changes", std::uint64_t>;
using RhythmResult = KeyedResult<"sources", std::vector<RhythmRow>>;

// A time signature the tempo commands accept: 1 to 64 beats of a note value
// that is a power of two from 1 to 64.
bool valid_signature(std::uint32_t numerator, std::uint32_t denominator) {
  // A power of two has a single bit set, so `d & (d - 1)` is 0: 8 & 7 gives 0, while 6 & 5 gives 4
  // and is refused. The lower bound on the denominator is needed because 0 would pass the bit test
  // too.
  return numerator >= 1 && numerator <= 64 && denominator >= 1 && denominator <= 64 &&
         (denominator & (denominator - 1)) == 0;
}

// Without a source this only sets the project map's flag, and the beat range plays no part. With a
// source, each call that turns it on adds a range and a call that turns it off clears them all,
// whatever range is given.
CommandOutcome<FreeResult> handle_tempo_free(ProjectState& state, Free args) {
  if (!args.source) {
    state.document.tempo.free = args.on;
    return FreeResult{args.on, std::nullopt};
  }
  auto file = source_file_tempo_mut(state, *args.source);
  if (!file) return std::unexpected(std::move(file.error()));
  FileTempo& f = **file;
  if (args.on)
    f.free.emplace_back(args.from_beat, args.to_beat);
  else
    f.free.clear();
  // The flag is derived from the list and must be updated whenever the list changes. Two calls
  // with `on` report 2 ranges and true; one with `off` then reports 0 and false.
  f.map.free = !f.free.empty();
  return FreeResult{f.map.free, f.free.size()};
}

CommandOutcome<ChangesResult> handle_tempo_set_time_signature(ProjectState& state, Signature args) {
  // Checked before the document is touched, so a refused signature leaves both the map and the
  // host flag as they were.
  if (!valid_signature(args.numerator, args.denominator))
    return std::unexpected(CommandError::invalid_arguments("bad time signature"));
  Document& doc = state.document;
  set_time_signature_user(doc.time_signatures, args.bar, args.numerator, args.denominator);
  doc.host_context.meter = false;
  return ChangesResult{doc.time_signatures.changes.size()};
}

// Builds one row per requested source in the order given, so an id listed twice gets two rows.
// Without a list it covers every source in document order. It only reads the document.
CommandOutcome<RhythmResult> handle_tempo_rhythm(ProjectState& state, RhythmArgs args) {
  const Document& doc = state.document;
  std::vector<std::uint32_t> ids;
  if (args.sources)
    ids = std::move(*args.sources);
  else
    for (const Source& s : doc.sources) ids.push_back(s.id);
  const TempoOrigin origin = tempo_map_origin(doc.tempo);
  // A default or detected project tempo does not bind the first source, which is then read freely.
  // With any other origin that source is read against the project's beats, as all later sources
  // always are.
  const bool free_reading = origin == TempoOrigin::default_ || origin == TempoOrigin::detected;
  RhythmResult out;
  for (const std::uint32_t id : ids) {
    // The empty check must come first, since ids can be passed in while the document has no
    // sources and `front()` on an empty container is undefined.
    const bool first = !doc.sources.empty() && doc.sources.front().id == id;
    const SourceRhythm r = first && free_reading ? source_rhythm(state, id)
                                                 : source_rhythm_on_project_beats(state, id);
    const RhythmEstimate& e = r.estimate;
    // Tempo and `llr` can be missing from a row when the estimate is not finite. Any line set
    // other than `Triple` is reported as `Duple`.
    out.value.push_back(RhythmRow{
        .source = id,
        .events = r.note_ids.size(),
        .median_bpm = finite_or_none(e.median_bpm),
        .llr = finite_or_none(e.llr),
        .reliable = e.reliable,
        .variable = e.variable,
        .line_set = e.line_set == LineSet::Triple ? "Triple" : "Duple",
        .assigned = e.positions.size(),
        .beats = e.lines.size(),
    });
  }
  return out;
}

}  // namespace

namespace detail {

// The rows that `tempo.rhythm` and the grid settings are reached by. The MIDI import handler is
// listed here too and is the one row that passes a `TempoRule`. `tempo.rhythm` is `Effect::view`
// because it leaves the document alone.
CommandRows rhythm_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_free>(
          "tempo.free",
          "Free Tempo Assignment on or off (no musical grid), optionally only from or to a beat.",
          Effect::document),
      make_command<&handle_tempo_set_time_signature>(
          "tempo.set_time_signature", "Set the time signature from a bar on.", Effect::document),
      make_command<&handle_tempo_import_midi>(
          "tempo.import_midi", "Import a tempo map (and time signature) from a MIDI file.",
          Effect::document, TempoRule::user),
      make_command<&handle_tempo_rhythm>(
          "tempo.rhythm",
          "The rhythm of each source's notes: the tempo it reads, whether it is reliable (`llr` "
          "against `min_llr`), the line set and how many notes have a position. Reads nothing "
          "into the project.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_tempo
