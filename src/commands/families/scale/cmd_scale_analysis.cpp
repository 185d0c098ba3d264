// The scale commands that look at the notes: the tuning offset of each
// source, scale detection and dynamic just tuning.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/harmony/scale_detect.hpp"
#include "commands/families/scale/cmd_scale.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/select.hpp"
#include "math/signal.hpp"
#include "model/music/pitch_naming.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_scale {

namespace {

// The period of a detected scale that does not repeat: one scale over the
// whole range.
constexpr double kNonCyclicPeriodCents = 1000000.0;
// The detector's kernel: a Gaussian 5 cents wide on 1-cent bins.
constexpr ScaleKernel kDetectKernel{5.0, 1.0};

// Just intervals in cents by interval class. The whole tone is 9/8 less a
// syntonic comma (197.0), the minor seventh 16/9 less one (1003.0), and the
// tritone stays equal tempered.
constexpr std::array<double, 12> kJustCents{0.0,   111.731, 197.0,   315.641, 386.314, 498.045,
                                            600.0, 701.955, 813.686, 884.359, 1003.0,  1088.269};

// The reference offset all three commands use: rounded to a 32-bit float.
double reference_shift(const Document& doc) {
  return static_cast<double>(static_cast<float>(ratio_to_cents(doc.reference_pitch / 440.0)));
}

// The sounding pitch: centre plus offset, added in 32-bit floating point.
double sounding_pitch(const Note& n) {
  return static_cast<double>(n.analysed.centre_cents + n.edits.pitch_offset_cents);
}

// The notes named by `select`, else the selection, else every note.
std::expected<std::vector<std::uint64_t>, CommandError> command_notes(
    const ProjectState& state, const std::optional<std::string>& select) {
  if (select) return resolve_select(state, *select);
  if (!state.document.selection.empty()) return state.document.selection;
  return resolve_select(state, "all");
}

// Every note of the document by id, with its source: the first of equal ids
// in document order, as a search of the sources would find it.
class NoteIndex {
 public:
  explicit NoteIndex(Document& doc) {
    std::size_t total = 0;
    for (const Source& s : doc.sources) total += s.notes.size();
    notes_.reserve(total);
    for (Source& s : doc.sources)
      for (Note& n : s.notes) notes_.try_emplace(n.id, s.id, &n);
  }
  const std::pair<std::uint32_t, Note*>* find(std::uint64_t id) const {
    const auto it = notes_.find(id);
    return it == notes_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, Note*>> notes_;
};

CommandOutcome<TuningOffsetResult> handle_scale_tuning_offset(ProjectState& state,
                                                              TuningArgs args) {
  TuningOffsetConfig config = effective_tuning_config(state);
  if (args.estimator) {
    auto e = json::read<TuningEstimator>(json::Value(*args.estimator));
    if (!e)
      return std::unexpected(CommandError::invalid_arguments("estimator: " + e.error().message));
    config.estimator = *e;
  }
  return TuningOffsetResult{config.estimator, source_tuning_offset_rows(state, config)};
}

CommandOutcome<DetectResult> handle_scale_detect(ProjectState& state, Detect args) {
  auto ids = command_notes(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  const double r = reference_shift(doc);
  const NoteIndex index(doc);
  std::vector<std::pair<double, double>> points;
  points.reserve(ids->size());
  for (const std::uint64_t id : *ids) {
    const auto* found = index.find(id);
    if (!found) continue;
    const Note& n = *found->second;
    if (!(n.analysed.plausibility > 0.0f)) continue;
    const double w =
        static_cast<double>(n.span.end - n.span.start) * static_cast<double>(n.analysed.energy);
    points.emplace_back(sounding_pitch(n) - r, w);
  }
  const double tonic = doc.scale.tonic * 100.0 + doc.scale.tonic_offset_cents;
  const double period = args.non_cyclic ? kNonCyclicPeriodCents : 1200.0;
  Scale detected =
      detect_scale(points, args.sensitivity, args.keep_tonic, tonic, period, kDetectKernel);
  detected.non_cyclic = args.non_cyclic;
  DetectResult result{{}, detected.tonic, detected.tonic_offset_cents};
  result.steps.reserve(detected.steps.size());
  for (const ScaleStep& s : detected.steps) result.steps.push_back(s.cents);
  if (args.apply) doc.scale = std::move(detected);
  return result;
}

// --- dynamic just tuning -------------------------------------------------------

struct ChordNote {
  Note* note = nullptr;
  std::int32_t semitone = 0;
  double correction = 0.0;
};

// One chord span's notes, in the order they were met.
struct ChordGroup {
  double start_beat = 0.0;
  std::vector<ChordNote> notes;
};

// The move of note k towards a just interval from every note of its group,
// averaged. The pair sum depends only on the two semitones, so it is taken
// per distinct semitone with counts: a sweep upwards keeps, for each pitch
// class, how many notes lie above and below.
void just_corrections(ChordGroup& group) {
  // K[i]: how far the equal-tempered interval class i lies above the just one.
  std::array<double, 12> k{};
  for (std::size_t i = 0; i < 12; ++i) k[i] = 100.0 * static_cast<double>(i) - kJustCents[i];

  std::vector<std::pair<std::int32_t, std::int64_t>> counts;  // semitone, notes on it
  {
    std::vector<std::int32_t> s;
    s.reserve(group.notes.size());
    for (const ChordNote& n : group.notes) s.push_back(n.semitone);
    std::sort(s.begin(), s.end());
    for (const std::int32_t v : s) {
      if (counts.empty() || counts.back().first != v)
        counts.emplace_back(v, 1);
      else
        ++counts.back().second;
    }
  }
  auto pc = [](std::int64_t v) { return static_cast<std::size_t>(((v % 12) + 12) % 12); };
  std::array<std::int64_t, 12> above{};
  std::array<std::int64_t, 12> below{};
  for (const auto& [v, c] : counts) above[pc(v)] += c;

  std::vector<double> per_semitone(counts.size());
  for (std::size_t a = 0; a < counts.size(); ++a) {
    const std::int64_t v = counts[a].first;
    above[pc(v)] -= counts[a].second;  // notes on the same semitone give nothing
    double sum = 0.0;
    for (std::size_t rc = 0; rc < 12; ++rc) {
      // A note of class rc above v lies (rc - v) mod 12 above it; below, (v - rc) mod 12.
      const std::size_t up = pc(static_cast<std::int64_t>(rc) - v);
      const std::size_t down = pc(v - static_cast<std::int64_t>(rc));
      sum += static_cast<double>(above[rc]) * k[up] - static_cast<double>(below[rc]) * k[down];
    }
    per_semitone[a] = sum / static_cast<double>(group.notes.size());
    below[pc(v)] += counts[a].second;
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (ChordNote& n : group.notes) {
    const auto it = std::lower_bound(counts.begin(), counts.end(), n.semitone,
                                     [](const auto& e, std::int32_t s) { return e.first < s; });
    n.correction = per_semitone[static_cast<std::size_t>(it - counts.begin())];
    lo = std::min(lo, n.correction);
    hi = std::max(hi, n.correction);
  }
  const double centre = (lo + hi) / 2.0;
  for (ChordNote& n : group.notes) n.correction -= centre;
}

void retune(Note& n, double target) {
  n.edits.pitch_offset_cents = static_cast<float>(target) - n.analysed.centre_cents;
  ++n.revision;
}

CommandOutcome<JustResult> handle_scale_dynamic_just_tuning(ProjectState& state, Just args) {
  auto ids = command_notes(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  const double r = reference_shift(doc);

  const NoteIndex index(doc);
  std::vector<ChordGroup> groups;
  std::unordered_map<double, std::size_t> group_of_start;  // a chord span's start beat
  std::vector<std::pair<Note*, double>> outside;           // note, target pitch
  for (const std::uint64_t id : *ids) {
    const auto* found = index.find(id);
    if (!found) continue;
    Note* note = found->second;
    const std::int64_t start =
        source_timeline_offset(doc, found->first) + note_edited_span(*note).start;
    const double beat = tempo_map_sample_to_beat(doc.tempo, static_cast<double>(start));
    const double p = sounding_pitch(*note);
    if (const ChordSpan* chord = chord_at_beat(doc, beat)) {
      const auto [g, fresh] = group_of_start.try_emplace(chord->start_beat, groups.size());
      if (fresh) groups.push_back(ChordGroup{chord->start_beat, {}});
      groups[g->second].notes.push_back({note, nearest_i32((p - r) / 100.0), 0.0});
      continue;
    }
    const double named = named_semitone_with_margin(doc.prefs.pitch_naming, p, r,
                                                    state.macros.floor_tolerance_cents);
    outside.emplace_back(note,
                         nearest_scale_pitch(doc.scale, named - r, SnapDirection::either) + r);
  }

  std::vector<ChordNote> chord_notes;
  for (ChordGroup& g : groups) {
    just_corrections(g);
    chord_notes.insert(chord_notes.end(), g.notes.begin(), g.notes.end());
  }
  if (chord_notes.empty() && outside.empty())
    return std::unexpected(CommandError::failed("dynamic just tuning found no notes to tune"));

  double shift = 0.0;
  if (!chord_notes.empty()) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const ChordNote& n : chord_notes) {
      if (std::isnan(n.correction)) continue;
      lo = std::min(lo, n.correction);
      hi = std::max(hi, n.correction);
    }
    shift = -(lo + hi) / 2.0;
  }

  JustResult result;
  result.global_shift_cents = shift;
  result.changed.reserve(chord_notes.size() + outside.size());
  for (const ChordNote& c : chord_notes) {
    const double semitone = nearest_i32((sounding_pitch(*c.note) - r) / 100.0);
    retune(*c.note, 100.0 * semitone + r + c.correction + shift);
    result.changed.push_back(c.note->id);
  }
  for (const auto& [note, target] : outside) {
    retune(*note, target);
    result.changed.push_back(note->id);
  }
  return result;
}

}  // namespace

namespace detail {

CommandRows tuning_offset_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_tuning_offset>(
          "scale.tuning_offset",
          "The tuning offset of each source's performance from the 440 Hz grid, with its "
          "confidence, by the estimator of the settings or the one named, and the offset D the "
          "`offset` naming removes.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

CommandRows analysis_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_detect>(
          "scale.detect",
          "Scale Detective: find the scale of the selected (or all) notes. `apply` sets it; "
          "`keep_tonic` keeps the current tonic.",
          Effect::document),
      make_command<&handle_scale_dynamic_just_tuning>(
          "scale.dynamic_just_tuning",
          "Apply Dynamic Just Tuning: retune notes to just ratios of their chord, with a global "
          "shift that minimises the largest deviation from equal temperament.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_scale
