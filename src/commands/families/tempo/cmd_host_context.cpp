/*
 * Turns a host's musical context into the document's tempo, time signatures, chords and keys as
 * one command that can be undone. Each part has a helper that drops unusable entries, sorts the
 * rest by position with ties left in their given order, and converts them to tempo points, bar
 * numbers or spans. The helpers only read the arguments, and the handler runs them before it takes
 * the undo snapshot and writes their results. It then compares the document with that snapshot, so
 * a host that sends the same context again adds no undo step.
 */
#include "commands/families/tempo/cmd_host_context.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/harmony/harmony_tracks.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_host_context {

namespace {

// Zero has to be refused on its own: 0 & (0 - 1) is 0, so it would pass the power-of-two test and
// host_bars would divide by it. The test lets 8 through (8 & 7 is 0) and stops 6 (6 & 5 is 4).
bool valid_signature(std::uint32_t numerator, std::uint32_t denominator) {
  return numerator >= 1 && numerator <= 64 && denominator >= 1 && denominator <= 64 &&
         (denominator & (denominator - 1)) == 0;
}

// A tempo is the slope between two entries, so fewer than two usable ones give no map and the
// document keeps its tempo. Quarter 0 at 0 s and quarter 4 at 2 s give 4 * 60 / 2 = 120 BPM.
std::optional<TempoMap> host_tempo(const HostContextArgs& a, std::uint32_t rate) {
  std::vector<HostTempoEntry> entries;
  for (const HostTempoEntry& e : a.tempo_entries)
    if (std::isfinite(e.seconds) && std::isfinite(e.quarter)) entries.push_back(e);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const HostTempoEntry& x, const HostTempoEntry& y) { return x.seconds < y.seconds; });
  // Seconds and quarters must both rise strictly from one kept entry to the next, so the division
  // below never meets a zero span and no tempo is zero or negative. An entry at the same second as
  // the last kept one, or whose quarter steps back, is dropped.
  std::vector<HostTempoEntry> kept;
  for (const HostTempoEntry& e : entries)
    if (kept.empty() || (e.seconds > kept.back().seconds && e.quarter > kept.back().quarter))
      kept.push_back(e);
  if (kept.size() < 2) return std::nullopt;
  std::vector<double> tempi;
  for (std::size_t k = 0; k + 1 < kept.size(); ++k)
    tempi.push_back((kept[k + 1].quarter - kept[k].quarter) * 60.0 /
                    (kept[k + 1].seconds - kept[k].seconds));
  // The last span's tempo is both the yardstick for a constant tempo and the map's bpm. The
  // tolerance is relative: at 120 BPM a span may differ by 0.00012.
  const double f = tempi.back();
  const bool constant = std::all_of(tempi.begin(), tempi.end(),
                                    [&](double t) { return std::abs(t - f) <= 1e-6 * f; });
  TempoMap map;
  map.points.clear();
  // With an offset of 10 s and a rate of 48000, an entry at 12 s lands on sample 96000. Entries
  // before the offset get negative samples.
  auto place = [&](const HostTempoEntry& e) {
    return TempoPoint{e.quarter, (e.seconds - a.offset_seconds) * static_cast<double>(rate)};
  };
  // One point and the bpm describe a constant tempo, the same shape "tempo.set_constant" stores.
  if (constant)
    map.points.push_back(place(kept.front()));
  else
    for (const HostTempoEntry& e : kept) map.points.push_back(place(e));
  map.bpm = f;
  map.sample_rate = rate;
  map.free = false;
  map.origin = TempoOrigin::host;
  return map;
}

std::optional<TimeSignatureMap> host_bars(const HostContextArgs& a) {
  std::vector<HostBar> bars;
  for (const HostBar& b : a.bar_signatures)
    if (std::isfinite(b.quarter) && valid_signature(b.numerator, b.denominator)) bars.push_back(b);
  if (bars.empty()) return std::nullopt;
  std::stable_sort(bars.begin(), bars.end(),
                   [](const HostBar& x, const HostBar& y) { return x.quarter < y.quarter; });
  TimeSignatureMap out;
  // The first signature applies from bar 0 wherever its quarter lies, and later ones are counted
  // in bars from it.
  out.changes = {TimeSignature{0, bars.front().numerator, bars.front().denominator, false}};
  std::int64_t bar = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const HostBar& prev = bars[i - 1];
    // The distance is measured in bars of the signature in force until then, in quarter notes. 4/4
    // at quarter 0, 3/4 at 8 and 6/8 at 14 give 8 / 4 = 2 and 6 / 3 = 2 bars, so the changes fall
    // on bars 0, 2 and 4.
    const double length = prev.numerator * 4.0 / prev.denominator;
    const double n = std::round((bars[i].quarter - prev.quarter) / length);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Converting a NaN or an out-of-range double to an integer is undefined, so both cases are
    // settled before the cast.
    const std::int64_t step = std::isnan(n) ? 0 : static_cast<std::int64_t>(std::clamp(n, lo, hi));
    // The running bar stays within the bar numbers a signature can hold.
    if (step >= 1)
      bar = std::min<std::int64_t>(bar + step, std::numeric_limits<std::int32_t>::max());
    const auto at = static_cast<std::int32_t>(bar);
    // A change that rounds to less than one bar after the previous one lands on the same bar and
    // replaces it. As `bar` never falls, the list stays in order with one signature per bar.
    std::erase_if(out.changes, [&](const TimeSignature& s) { return s.bar == at; });
    out.changes.push_back(TimeSignature{at, bars[i].numerator, bars[i].denominator, false});
  }
  return out;
}

// Each entry spans to the next one's quarter; the last lasts `last_span_beats`.
template <class Entry>
std::vector<Entry> sorted_finite(const std::vector<Entry>& in) {
  // Non-finite quarters go before the sort, because a NaN would break the ordering stable_sort
  // relies on.
  std::vector<Entry> out;
  for (const Entry& e : in)
    if (std::isfinite(e.quarter)) out.push_back(e);
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& x, const Entry& y) { return x.quarter < y.quarter; });
  return out;
}

std::vector<ChordSpan> host_chords(const HostContextArgs& a) {
  const auto entries = sorted_finite(a.chords);
  std::vector<ChordSpan> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double start = entries[i].quarter;
    const double end = i + 1 < entries.size() ? entries[i + 1].quarter : start + a.last_span_beats;
    // An entry without a chord makes no span but still ends the one before: C at 0, none at 4 and
    // G at 6 give 0 to 4 and, with a last span of 4, 6 to 10. Of two entries at one quarter the
    // later wins, as the earlier has no length.
    if (entries[i].chord && end > start)
      out.push_back(ChordSpan{start, end, *entries[i].chord, {}});
  }
  return out;
}

std::vector<KeySpan> host_keys(const HostContextArgs& a) {
  const auto entries = sorted_finite(a.keys);
  std::vector<KeySpan> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double start = entries[i].quarter;
    const double end = i + 1 < entries.size() ? entries[i + 1].quarter : start + a.last_span_beats;
    // The remainder folds the tonic into one octave, so 14 is stored as 2.
    if (end > start)
      out.push_back(
          KeySpan{start, end, static_cast<std::uint8_t>(entries[i].tonic % 12), entries[i].mode});
  }
  return out;
}

template <class T>
bool same_form(const T& a, const T& b) {
  // Equality is judged on the written JSON. If either value cannot be written, the two count as
  // different and the undo step is kept.
  const auto x = json::write_value(a);
  const auto y = json::write_value(b);
  return x && y && *x == *y;
}

CommandOutcome<HostContextResult> handle_tempo_set_host_context(ProjectState& state,
                                                                HostContextArgs args) {
  Document& doc = state.document;
  const auto tempo = host_tempo(args, doc.sample_rate);
  const auto bars = host_bars(args);
  // Chords and keys count as given by the raw lists, so a list whose entries are all dropped still
  // empties its track. Tempo and bars count only when a map came out.
  const bool chords_given = !args.chords.empty();
  const bool keys_given = !args.keys.empty();
  const std::vector<ChordSpan> chords = chords_given ? host_chords(args) : std::vector<ChordSpan>{};
  const std::vector<KeySpan> keys = keys_given ? host_keys(args) : std::vector<KeySpan>{};
  const HostContext flags{tempo.has_value(), bars.has_value(), chords_given, keys_given};

  // The command changes the document only where the host's context differs
  // from it; then it can be undone like any other change. The snapshot is
  // taken first and dropped again when nothing changed.
  UndoCheckpoint checkpoint = push_undo_snapshot(state, "tempo.set_host_context");
  // This refers into the top of the undo stack, so the comparison has to be finished before the
  // rollback removes that entry.
  const Document& before = state.undo_stack.back().document;
  doc.host_context = flags;
  if (tempo) doc.tempo = *tempo;
  if (bars) doc.time_signatures = *bars;
  if (chords_given) doc.chords = chords;
  if (keys_given) {
    // The scale follows the first key unless it is locked.
    if (!keys.empty()) cmd_harmony::scale_from_key(state, keys.front());
    doc.keys = keys;
  }
  const bool changed = !(doc.host_context == before.host_context) || !(doc.tempo == before.tempo) ||
                       !(doc.time_signatures == before.time_signatures) ||
                       !same_form(doc.chords, before.chords) || !same_form(doc.keys, before.keys) ||
                       !same_form(doc.scale, before.scale);
  if (!changed) roll_back_undo_snapshot(state, std::move(checkpoint));
  // "host" means that this call supplied a tempo map, whatever an earlier call left in the
  // document.
  return HostContextResult{tempo ? "host" : "norvane-vantone", tempo_map_average_bpm(doc.tempo),
                           doc.host_context};
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_set_host_context>(
          "tempo.set_host_context",
          "Use the musical context an ARA host supplies: tempo entries become the tempo map, bar "
          "signatures the time signatures, key signatures the key track and chords the chord "
          "track. A part left empty is not supplied by the host and keeps Norvane - Vantone's "
          "own.",
          Effect::view, TempoRule::own),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_host_context
