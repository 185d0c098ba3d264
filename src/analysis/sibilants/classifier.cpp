/*
 * Turns a pitch track and its samples into sibilant ranges with tree models. One feature row is
 * built per frame; model 0 scores every row into a presence probability, runs of frames over the
 * threshold become candidate ranges, and models 1 to 4 then move the ends of those ranges.
 * Presence depends on no notes, so one presence can serve several calls with different notes while
 * track and settings stay the same. A stop travels up as an empty result or false, apart from
 * errors, and notes and ranges are written only after everything before has succeeded.
 */
#include "analysis/sibilants/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "analysis/sibilants/detail/frame_math.hpp"
#include "analysis/sibilants/detail/row_groups.hpp"
#include "analysis/sibilants/detail/window_extremes.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "math/analysis_pool.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

// Below this many frames the rows are built without the pool, even when parallel_frames is on.
constexpr std::size_t kParallelFrames = 2048;
constexpr std::size_t kRowGrain = 512;
constexpr std::size_t kSibilantClass = 1;  // the front end's sibilant posterior

std::size_t nearest(double x) {
  return detail::nearest_count(x);
}

// Linear interpolation at a fractional position clamped to [0, count - 1];
// 0 for an empty list.
template <class Get>
float read_at(std::size_t count, double pos, Get get) {
  // Has to come first: count - 1 below would wrap round for an empty list.
  if (count == 0) return 0.0f;
  if (!(pos > 0.0)) pos = 0.0;  // NaN reads the first entry
  const double last = static_cast<double>(count - 1);
  if (pos > last) pos = last;
  const auto i = static_cast<std::size_t>(pos);
  const double frac = pos - static_cast<double>(i);
  // The last entry has no right neighbour to blend with. With count 5, position 4.0 returns
  // get(4), while 3.25 returns get(3) plus a quarter of the step to get(4).
  if (i + 1 >= count) return get(count - 1);
  return static_cast<float>(get(i) + (get(i + 1) - get(i)) * frac);
}

// Each level minus the largest level within w entries on either side, so a local peak gives 0 and
// the rest are negative. The window is cut at the ends of the list, not padded. Levels -30, -10,
// -20 with w = 1 give -20, 0, -10.
std::vector<float> relative_level(std::span<const float> level, std::size_t w) {
  const std::size_t n = level.size();
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    // n - 1 cannot wrap, as the loop body runs only when n is at least 1. add_sat keeps a very
    // large w from wrapping to a small index.
    const std::size_t hi = std::min(n - 1, detail::add_sat(j, w));
    float m = level[detail::sub_sat(j, w)];
    for (std::size_t k = detail::sub_sat(j, w) + 1; k <= hi; ++k) m = detail::max_nan(m, level[k]);
    out[j] = level[j] - m;
  }
  return out;
}

// Runs before any feature work, so a build that lacks a table fails at once and names it. The name
// lookup needs the classifier's tables to be consecutive in TrainedTable and in the same order as
// c.models.
std::expected<void, Error> models_present(const ClassifierConfig& c) {
  for (std::size_t m = 0; m < kClassifierModels; ++m)
    if (!tree_ensemble_present(c.models[m]))
      return std::unexpected(make_error(
          "tree table `" +
          std::string(trained_table_shape(
                          static_cast<TrainedTable>(
                              static_cast<std::size_t>(TrainedTable::sibilant_classifier_0) + m))
                          .name) +
          "` is not in this build"));
  return {};
}

// The shared front end when there is one (not copied), else one computed
// here, reading the stop answer as it goes; null when told to stop.
std::expected<std::shared_ptr<const FrontendOutput>, Error> frontend_for(
    std::span<const float> samples, std::uint32_t sample_rate, const SibilantConfig& config,
    DetectProgress& progress) {
  if (config.shared_frontend) return config.shared_frontend;
  auto features = compute_frontend_mel(MelConfig{});
  if (!features) return std::unexpected(features.error());
  auto out = frontend_posteriors(*features, samples, sample_rate, progress);
  if (!out) return std::unexpected(out.error());
  // A null pointer inside a good result means stopped, so callers test for the error first and for
  // null second.
  if (!*out) return nullptr;
  // The classifier reads the posteriors and the powers, not the mel frames.
  std::vector<float>().swap((*out)->mel);
  // The swap above gives the mel memory back at once, where clear() would keep it allocated for as
  // long as the result lives.
  return std::make_shared<const FrontendOutput>(std::move(**out));
}

// Presence runs, bridged and length-filtered, in frames.
std::vector<SecondsRange> presence_ranges(std::span<const float> p, const ClassifierConfig& c,
                                          double x) {
  // x is the length of a frame in seconds, so both settings become whole frame counts. With x =
  // 0.01, a bridge_s of 0.03 gives 3 frames and a min_s of 0.024 gives 2.
  const std::size_t bridge = nearest(c.bridge_s / x);
  const std::size_t least = nearest(c.min_s / x);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < p.size()) {
    // Written as a negation so that a NaN presence counts as below the threshold. The loop that
    // extends a run stops at a NaN too.
    if (!(p[i] >= c.threshold)) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < p.size() && p[e] >= c.threshold) ++e;
    // `second` is one past the old run, so the difference is the number of frames between the two
    // runs. With a bridge of 3, [10, 20) and [23, 30) become [10, 30); with a bridge of 2 they
    // stay apart.
    if (!runs.empty() && i - runs.back().second <= bridge)
      runs.back().second = e;
    else
      runs.emplace_back(i, e);
    i = e;
  }
  // Length is tested only after bridging, so short runs close together can pass as one where each
  // alone would be dropped.
  std::vector<SecondsRange> out;
  for (auto [s, e] : runs)
    if (e - s >= least) out.emplace_back(static_cast<double>(s) * x, static_cast<double>(e) * x);
  return out;
}

// A range passes if no note widened by constraint_orphan_s touches it, or if its start or end lies
// within constraint_edge_s of an edge of any note, not just the near one. With an edge limit of
// 0.05, a note from 1.0 to 2.0 keeps a range from 0.97 to 1.2 and drops one from 1.4 to 1.6.
bool passes_note_constraint(const SecondsRange& r, std::span<const SecondsRange> notes,
                            const ClassifierConfig& c) {
  bool near_note = false;
  for (const auto& [ns, ne] : notes)
    if (r.second >= ns - c.constraint_orphan_s && r.first <= ne + c.constraint_orphan_s)
      near_note = true;
  if (!near_note) return true;
  for (const auto& [ns, ne] : notes)
    for (double edge : {ns, ne})
      if (std::fabs(r.first - edge) <= c.constraint_edge_s ||
          std::fabs(r.second - edge) <= c.constraint_edge_s)
        return true;
  return false;
}

// One model's raw score of a frame's row, computed when asked: the edge and
// offset models are read only around range edges, so scoring them there
// alone gives the same ranges as scoring every frame.
struct FrameScores {
  // Both members refer to data owned elsewhere, so the config and the rows must outlive this
  // object.
  const TreeEnsemble& model;
  std::span<const ClassifierRow> rows;
  float operator()(std::size_t frame) const { return tree_ensemble_score(model, rows[frame]); }
};

// Scores the frames within edge_search_s of t, takes the best and adds the offset model's value
// there, in seconds. With x = 0.01, t = 0.50 and a search of 0.03, frames 47 to 53 are scored; if
// 52 wins with an offset of -0.004, the edge becomes 0.516.
double refine_edge(double t, const FrameScores& scores, const FrameScores& offsets,
                   const ClassifierConfig& c, double x) {
  const std::size_t d = nearest(c.edge_search_s / x);
  const std::size_t centre = nearest(t / x);
  const std::size_t lo = detail::sub_sat(centre, d);
  // One past the last frame to score, hence the extra 1. Saturating sums keep a huge centre or d
  // from wrapping.
  const std::size_t hi =
      std::min(scores.rows.size(), detail::add_sat(detail::add_sat(centre, d), 1));
  if (hi <= lo) return t;
  std::size_t best = lo;
  float best_score = scores(lo);
  for (std::size_t g = lo + 1; g < hi; ++g) {
    const float score = scores(g);
    if (score >= best_score) {  // the last one on ties
      best = g;
      best_score = score;
    }
  }
  // A weak best score leaves the edge where it was, and the negation makes a NaN do the same.
  if (!(best_score >= c.edge_min_score)) return t;
  // The offset model runs once per edge, for the winning frame alone.
  return static_cast<double>(best) * x + static_cast<double>(offsets(best));
}

}  // namespace

// Fills the rows in place: the frame features go in first, then `body` adds columns 15 to 36 from
// the edge features, the confidence and the posteriors. The column numbers are the input order the
// models were trained on, so moving one without retraining feeds the trees the wrong value.
std::optional<std::vector<ClassifierRow>> sibilant_classifier_rows_with(
    const PitchTrack& data, const SibilantEdgeFeatures& edges, const FrontendOutput& frontend,
    const SibilantConfig& config, DetectProgress& progress) {
  const ClassifierConfig& c = config.classifier_cfg;
  // The frame features go straight into the rows' first columns.
  const std::size_t frames = sibilant_frame_count(data);
  auto rows = large_vector<ClassifierRow>(frames);
  // An empty vector has no first row to take a pointer from. The rows lie end to end in memory, so
  // the writer gets one flat float array and the row width.
  if (frames > 0)
    write_sibilant_frame_features(data, config, rows.data()->data(), kClassifierFeatureCount);
  if (!report_progress(progress, 0.0f)) return std::nullopt;
  if (frames == 0) return rows;
  // Frames per second of the track. A hop of 0 gives 0 here, which shrinks the dip window to the
  // frame itself.
  const double fps =
      data.hop == 0 ? 0.0 : static_cast<double>(data.sample_rate) / static_cast<double>(data.hop);
  const double edge_hop = config.edge_hop_s;
  // Ratio and level are read at the same positions below, so only their common length is used.
  const std::size_t edge_count = std::min(edges.ratio.size(), edges.level_db.size());
  const std::vector<float> rel =
      relative_level(std::span<const float>(edges.level_db).first(edge_count),
                     nearest(c.level_window_s / edge_hop));
  const std::size_t posts = frontend.posteriors.size();
  const double post_seconds = frontend.frame_seconds;
  const std::size_t dip = nearest(c.dip_window_s * fps);
  // Dividing seconds by the edge hop gives a position on the edge grid, whose hop is set apart
  // from the track's.
  const auto level_at = [&](double s) {
    return read_at(edge_count, s / edge_hop, [&](std::size_t i) { return edges.level_db[i]; });
  };

  // Writes only the rows in [begin, end) and reads data that no longer changes, which lets parts
  // run on the pool in any order.
  auto body = [&](std::size_t begin, std::size_t end) {
    for (std::size_t a = begin; a < end; ++a) {
      ClassifierRow& r = rows[a];
      // Time of the frame in seconds, the common scale for track frames, edge frames and front-end
      // frames. With a hop of 480 at 48000 Hz, frame 50 is at 0.5 s, which is position 500 on an
      // edge grid of 0.001 s.
      const double f = static_cast<double>(a) * static_cast<double>(data.hop) /
                       static_cast<double>(data.sample_rate);
      // Size of the level change across the frame, with its sign dropped. Near the ends of the
      // recording read_at clamps, so one side repeats the first or last level.
      r[15] = std::fabs(level_at(f + c.change_half_s) - level_at(f - c.change_half_s));
      const std::size_t lo = detail::sub_sat(a, dip);
      const std::size_t hi = std::min(data.confidence.size() - 1, detail::add_sat(a, dip));
      const float cmax = detail::window_max(
          std::span<const float>(data.confidence).subspan(lo, hi >= lo ? hi - lo + 1 : 1));
      // 0 where this frame has the highest confidence in its window, larger the further it dips
      // below its neighbours.
      r[16] = cmax - data.confidence[a];
      if (posts > 0) {
        // These columns copy the nearest front-end frame without blending, while the later ones
        // interpolate. With frames of 0.02 s, time 0.515 gives 25.75 and so frame 26.
        const std::size_t p = std::min(posts - 1, nearest(f / post_seconds));
        std::copy(frontend.posteriors[p].begin(), frontend.posteriors[p].end(), r.begin() + 17);
      }
      for (std::size_t k = 0; k < 4; ++k)
        r[23 + k] = read_at(posts, (f + c.posterior_offsets_s[k]) / post_seconds,
                            [&](std::size_t i) { return frontend.posteriors[i][kSibilantClass]; });
      // Ratio and relative level are read at the same position, so columns 27 + k and 32 + k
      // describe one moment: k = 2 fills 29 and 34.
      for (std::size_t k = 0; k < 5; ++k) {
        const double pos = (f + c.curve_offsets_s[k]) / edge_hop;
        r[27 + k] = read_at(edge_count, pos, [&](std::size_t i) { return edges.ratio[i]; });
        r[32 + k] = read_at(edge_count, pos, [&](std::size_t i) { return rel[i]; });
      }
    }
  };
  const bool parallel = config.parallel_frames && frames >= kParallelFrames;
  // Without a callback every row is made in one go.
  const std::size_t group = progress ? kClassifierStopRows : frames;
  // frames is at least 1 here, so the group size is not 0 and the loop in in_groups moves on.
  if (!detail::in_groups(frames, group, kRowGrain, parallel, progress, body)) return std::nullopt;
  return rows;
}

std::vector<ClassifierRow> sibilant_classifier_rows_with(const PitchTrack& data,
                                                         const SibilantEdgeFeatures& edges,
                                                         const FrontendOutput& frontend,
                                                         const SibilantConfig& config) {
  DetectProgress none;
  // The dereference counts on an empty progress: with no callback nothing can ask for a stop, the
  // one case that leaves the result absent.
  return *sibilant_classifier_rows_with(data, edges, frontend, config, none);
}

// Keeps three outcomes apart: a front-end error is unexpected, a stop is a good result holding
// nothing, and success holds the rows. Edge features come first, so a stop during them spares the
// front end's work.
std::expected<std::optional<std::vector<ClassifierRow>>, Error> sibilant_classifier_rows(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config, DetectProgress& progress) {
  // A shared front end has measured the edge band on the same frames
  // already, where the samples are at its rate.
  std::optional<SibilantEdgeFeatures> edges;
  if (config.shared_frontend)
    edges = sibilant_edge_features_from(config.shared_frontend->powers, samples.size(), sample_rate,
                                        config);
  // Absent so far means there is no shared front end or its powers do not fit these samples and
  // settings, which is no failure. After this line absent can only mean a stop.
  if (!edges) edges = sibilant_edge_features(samples, sample_rate, config, progress);
  if (!edges) return std::nullopt;
  auto frontend = frontend_for(samples, sample_rate, config, progress);
  if (!frontend) return std::unexpected(frontend.error());
  if (!*frontend) return std::nullopt;
  return sibilant_classifier_rows_with(data, *edges, **frontend, config, progress);
}

std::expected<std::vector<ClassifierRow>, Error> sibilant_classifier_rows(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config) {
  DetectProgress none;
  auto rows = sibilant_classifier_rows(data, samples, sample_rate, config, none);
  if (!rows) return std::unexpected(rows.error());
  return std::move(**rows);
}

std::expected<std::optional<SibilantPresence>, Error> sibilant_classifier_presence(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config, DetectProgress& progress) {
  const ClassifierConfig& c = config.classifier_cfg;
  if (auto ok = models_present(c); !ok) return std::unexpected(ok.error());
  auto made = sibilant_classifier_rows(data, samples, sample_rate, config, progress);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::nullopt;
  SibilantPresence out;
  out.rows = std::move(**made);
  // With a sample rate of 0 the rows are returned but presence stays empty.
  // sibilant_classifier_ranges_from tests the same two conditions before it reads presence, and
  // the two must stay in step.
  if (out.rows.empty() || data.sample_rate == 0) return out;
  // Presence for every frame, a group of rows at a time; the edge and offset
  // models only where an edge is refined.
  const std::vector<ClassifierRow>& rows = out.rows;
  const std::size_t count = rows.size();
  std::vector<float>& presence = out.presence;
  presence.resize(count);
  const std::size_t group = progress ? kClassifierStopRows : count;
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t last = std::min(count, first + group);
    // Row i of the group starts at i * kClassifierFeatureCount in this flat view, which works
    // because each row is a plain array of floats.
    const std::span<const float> flat(rows[first].data(), (last - first) * kClassifierFeatureCount);
    const std::vector<float> scores =
        score_rows(c.models[0], flat, kClassifierFeatureCount, config.parallel_frames);
    std::copy(scores.begin(), scores.end(), presence.begin() + static_cast<std::ptrdiff_t>(first));
    // Not read after the last group, as the scoring is done by then. With a callback, 10000 rows
    // make groups of 4096, 4096 and 1808 and two reads.
    if (last < count && !report_progress(progress, 0.0f)) return std::nullopt;
  }
  // The models give raw scores, but c.threshold is compared with probabilities. A raw score of 0
  // becomes 0.5.
  for (float& p : presence) p = logistic(p);
  return out;
}

std::vector<SecondsRange> sibilant_classifier_ranges_from(const SibilantPresence& made,
                                                          const PitchTrack& data,
                                                          std::span<const SecondsRange> note_spans,
                                                          const SibilantConfig& config) {
  const ClassifierConfig& c = config.classifier_cfg;
  const std::vector<ClassifierRow>& rows = made.rows;
  if (rows.empty() || data.sample_rate == 0) return {};
  const FrameScores start_score{c.models[1], rows}, end_score{c.models[2], rows};
  const FrameScores start_offset{c.models[3], rows}, end_offset{c.models[4], rows};
  const double x = static_cast<double>(data.hop) / static_cast<double>(data.sample_rate);
  std::vector<SecondsRange> ranges;
  for (const SecondsRange& r : presence_ranges(made.presence, c, x)) {
    // The note test uses the range as first found, so moving the edges afterwards cannot change
    // which ranges are kept.
    if (!note_spans.empty() && !passes_note_constraint(r, note_spans, c)) continue;
    const double s = refine_edge(r.first, start_score, start_offset, c, x);
    const double e = refine_edge(r.second, end_score, end_offset, c, x);
    // The two ends are refined apart and can cross or come too close. Then the unrefined range is
    // used, not dropped: with min_s at 0.03, a range from 0.50 to 0.56 refined to 0.52 to 0.54
    // goes back to its first ends. A NaN fails the test the same way. The start is held at 0
    // because an offset can carry it below.
    if (e - s >= c.min_s)
      ranges.emplace_back(std::max(s, 0.0), e);
    else
      ranges.push_back(r);
  }
  // Needed because moved edges can make neighbouring ranges overlap.
  return finish_ranges(std::move(ranges));
}

std::expected<std::optional<std::vector<SecondsRange>>, Error> sibilant_classifier_ranges(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    std::span<const SecondsRange> note_spans, const SibilantConfig& config,
    DetectProgress& progress) {
  auto made = sibilant_classifier_presence(data, samples, sample_rate, config, progress);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::nullopt;
  return sibilant_classifier_ranges_from(**made, data, note_spans, config);
}

std::expected<std::vector<SecondsRange>, Error> sibilant_classifier_ranges(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    std::span<const SecondsRange> note_spans, const SibilantConfig& config) {
  DetectProgress none;
  auto found = sibilant_classifier_ranges(data, samples, sample_rate, note_spans, config, none);
  if (!found) return std::unexpected(found.error());
  return std::move(**found);
}

namespace {

// The spans of the notes the classifier's ranges keep to, in seconds.
std::vector<SecondsRange> plausible_note_spans(std::span<const Note> notes,
                                               std::uint32_t sample_rate) {
  std::vector<SecondsRange> spans;
  const double sr = static_cast<double>(sample_rate);
  // Notes with a plausibility of 0 or less neither hold back nor support a range. If no note is
  // left, the list is empty and the note test is skipped.
  for (const Note& n : notes)
    if (n.analysed.plausibility > 0.0f && sample_rate > 0)
      spans.emplace_back(static_cast<double>(n.span.start) / sr,
                         static_cast<double>(n.span.end) / sr);
  return spans;
}

// Converts first and assigns afterwards, so the notes are cut from the same sample positions that
// are stored in `ranges`. An empty `found` clears the ranges and every note's sibilants.
void hand_to_notes(std::span<const SecondsRange> found, std::vector<Note>& notes,
                   std::vector<SampleSpan>& ranges, std::uint32_t sample_rate) {
  ranges.clear();
  for (const SecondsRange& r : found) ranges.push_back(seconds_to_span(r, sample_rate));
  assign_sibilants_to_notes(notes, ranges);
}

}  // namespace

std::expected<bool, Error> classify_sibilants(
    std::vector<Note>& notes, std::vector<SampleSpan>& ranges, const PitchTrack& data,
    std::span<const float> samples, std::uint32_t sample_rate, const SibilantConfig& config,
    DetectProgress& progress) {
  const std::vector<SecondsRange> spans = plausible_note_spans(notes, sample_rate);
  auto found = sibilant_classifier_ranges(data, samples, sample_rate, spans, config, progress);
  if (!found) return std::unexpected(found.error());
  // Error and stop both return before hand_to_notes, the one step here that writes to notes and
  // ranges.
  if (!*found) return false;
  hand_to_notes(**found, notes, ranges, sample_rate);
  return true;
}

void classify_sibilants_from(const SibilantPresence& made, std::vector<Note>& notes,
                             std::vector<SampleSpan>& ranges, const PitchTrack& data,
                             std::uint32_t sample_rate, const SibilantConfig& config) {
  // Notes become seconds by sample_rate, while frame times come from the track's own rate, so the
  // two are compared in seconds.
  const std::vector<SecondsRange> spans = plausible_note_spans(notes, sample_rate);
  hand_to_notes(sibilant_classifier_ranges_from(made, data, spans, config), notes, ranges,
                sample_rate);
}

std::expected<void, Error> classify_sibilants(
    std::vector<Note>& notes, std::vector<SampleSpan>& ranges, const PitchTrack& data,
    std::span<const float> samples, std::uint32_t sample_rate, const SibilantConfig& config) {
  DetectProgress none;
  auto done = classify_sibilants(notes, ranges, data, samples, sample_rate, config, none);
  // The bool inside is not read: false stands for a stop, and there is no callback to ask for one.
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace nv
