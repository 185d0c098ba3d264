// "assign.search_pitch": the note's audio analysed again inside a band around
// a target pitch, and the note's pitch analysis replaced by what it finds.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "analysis/pitch/centre.hpp"
#include "analysis/pitch/drift.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/track.hpp"
#include "commands/families/assign/cmd_assign.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/signal.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_assign {

// Turns a target of `cents` plus or minus `range_cents` into a frequency band. The cents scale
// puts `reference_hz` at 6900: with a reference of 440 Hz, a target of 6900 and a range of 100,
// the band is about 415.3 to 466.2 Hz. Each end is limited on one side only, so a target beyond
// the limits gives an inverted band: 12000 with a range of 100 gives a lower end near 7902 Hz and
// an upper end of 4000 Hz. The caller has to test for that.
SearchBand search_band(double reference_hz, float cents, float range_cents) {
  const double c = static_cast<double>(cents);
  const double r = static_cast<double>(range_cents);
  return {std::max(30.0, reference_hz * cents_to_ratio(c - r - 6900.0)),
          std::min(4000.0, reference_hz * cents_to_ratio(c + r - 6900.0))};
}

namespace {

// The centre and drift settings of the search: constants of the command,
// whatever the detection settings say.
CentreConfig search_centre_config() {
  CentreConfig c;
  c.statistic = CentreStatistic::raised_cosine_mean;
  c.middle_share = 0.6;
  c.loudness_exponent = 1.0;
  c.tail_db = 10.0;
  c.tail_share = 0.3;
  c.slide_extent_cents = 150.0;
  c.histogram = HistogramPeakConfig{.curve_cutoff_hz = 3.0,
                                    .kernel_cents = 16.0,
                                    .level_exponent = 0.5,
                                    .slope_full_cents_per_second = 0.0,
                                    .slope_zero_cents_per_second = 300.0,
                                    .moving_weight = 1.0,
                                    .periodicity_floor = 0.3,
                                    .end_emphasis = 0.0};
  return c;
}

DriftConfig search_drift_config() {
  DriftConfig d;
  d.kind = DriftFilter::butterworth;
  d.cutoff_hz = 2.5;
  d.time_constant_seconds = 0.34;
  d.gate_fade_seconds = 0.05;
  d.edge_taper_seconds = 0.1;
  d.laplace_tau_seconds = 0.142;
  d.laplace_gain = 0.764;
  d.laplace_reach_seconds = 1.5;
  d.trust_cents = 0.0;
  d.lead_in_seconds = 0.0;
  d.lead_in_cents = 400.0;
  d.slope_gate_cents_per_second = 1e9;
  d.slope_window_seconds = 0.04;
  return d;
}

// Audio analysed on each side of the note: the tracker's context. Frames are
// placed on the whole source's grid, so the note's frames keep their indices.
constexpr double kSearchContextSeconds = 1.0;

// Works in two phases: everything up to the drift curve only reads the note and computes into
// locals, and the note is written at the very end. A search that fails on the way therefore leaves
// the note's old pitch analysis in place.
CommandOutcome<SearchResult> handle_assign_search_pitch(ProjectState& state, Search args) {
  const auto found = find_note_with_source(state.document, args.note);
  if (!found)
    return std::unexpected(CommandError::invalid_arguments("no note " + std::to_string(args.note)));
  const auto audio = shared_source_audio(state, found->source);
  if (!audio || audio->channels.empty()) return std::unexpected(CommandError::failed("no audio"));
  // Refused before any analysis: an empty or inverted band has no lag range.
  if (!std::isfinite(args.cents) || !std::isfinite(args.range_cents) || !(args.range_cents > 0.0f))
    return std::unexpected(CommandError::invalid_arguments(
        "cents and range_cents must be finite, range_cents above 0"));
  const double a = state.document.reference_pitch;
  const SearchBand band = search_band(a, args.cents, args.range_cents);
  if (!(band.min_f0 < band.max_f0))
    return std::unexpected(
        CommandError::invalid_arguments("the searched band lies outside 30 to 4000 Hz"));

  // A copy, so that narrowing the band for this one search leaves the project's detection settings
  // as they were.
  FrameConfig frames = state.detect.frames;
  frames.min_f0 = band.min_f0;
  frames.max_f0 = band.max_f0;
  const std::uint32_t rate = audio->sample_rate;
  const std::size_t length = audio_frames(*audio);
  // Sized from the whole source and not from the stretch cut out below, because `hop` and the
  // frame count must describe the grid that the note's stored frame indices refer to.
  auto sizes = frame_sizes(frames, rate, length);
  if (!sizes) return std::unexpected(CommandError::failed(sizes.error().message));
  const std::int64_t hop = static_cast<std::int64_t>(sizes->hop);
  const Note& note = *found->note;
  const std::int64_t total = static_cast<std::int64_t>(sizes->frames);
  // Both ends round down to a frame. With a hop of 256, a note from sample 1000 to 5000 covers
  // frames 3 up to but not including 19. Using `first` as the lower limit of `end` keeps the range
  // from running backwards.
  const std::int64_t first = std::clamp<std::int64_t>(note.span.start / hop, 0, total);
  const std::int64_t end = std::clamp<std::int64_t>(note.span.end / hop, first, total);
  const auto fail_none = [] {
    return std::unexpected(CommandError::failed("no pitch found near the target"));
  };
  // A note that starts and ends within the same hop has no frame of its own: samples 1000 to 1020
  // with a hop of 256 give 3 for both ends.
  if (end <= first) return fail_none();

  // The analysed stretch: the note's frames with context on both sides,
  // starting on a frame of the source's grid.
  const auto context =
      static_cast<std::int64_t>(std::ceil(kSearchContextSeconds * rate / static_cast<double>(hop)));
  // The context shrinks at the edges of the source. At 44100 Hz and a hop of 256 it is 173 frames,
  // so a note starting at frame 500 is analysed from frame 327, and one starting at frame 3 from
  // frame 0.
  const std::int64_t lo_frame = std::max<std::int64_t>(first - context, 0);
  const std::int64_t hi_frame = std::min<std::int64_t>(end + context, total);
  const auto lo = static_cast<std::size_t>(lo_frame * hop);
  // The last frame's end can lie beyond the audio, hence the limit to the source's length.
  const auto hi = std::min(length, static_cast<std::size_t>(hi_frame * hop));
  std::vector<std::vector<float>> stretch(audio->channels.size());
  for (std::size_t c = 0; c < stretch.size(); ++c) {
    const std::vector<float>& ch = audio->channels[c];
    // Limited again for each channel, since a channel shorter than the others would otherwise give
    // iterators past its end.
    const std::size_t b = std::min(lo, ch.size()), e = std::min(hi, ch.size());
    stretch[c].assign(ch.begin() + static_cast<std::ptrdiff_t>(b),
                      ch.begin() + static_cast<std::ptrdiff_t>(e));
  }
  const MonoSamples mono = mix_to_mono(stretch);
  // Only the stretch is analysed, yet its frames are matched to the source's grid below by
  // subtracting `lo_frame`. That holds because the stretch begins at a multiple of `hop` and as
  // long as this analysis steps by the same hop.
  auto analysis = analyze_frames_uncancelled(mono.samples(), rate, frames);
  if (!analysis) return std::unexpected(CommandError::failed(analysis.error().message));
  const TrackedPitch tracked = track_pitch_plain(*analysis, rate, state.detect.track);

  std::vector<float> cents;
  cents.reserve(static_cast<std::size_t>(end - first));
  bool any = false;
  for (std::int64_t k = first; k < end; ++k) {
    // Source frame to stretch frame: with `lo_frame` at 327, source frame 500 is entry 173 of the
    // tracked pitch. The context frames are skipped this way and never reach the note's curve.
    const auto local = static_cast<std::size_t>(k - lo_frame);
    // A frame past the end of the tracked pitch counts as having no pitch, so the curve still gets
    // one entry for each frame of the note.
    const float hz = local < tracked.pitch_hz.size() ? tracked.pitch_hz[local] : NAN;
    const float v = hz_to_cents(hz, a);
    any = any || !std::isnan(v);
    cents.push_back(v);
  }
  if (!any) return fail_none();
  // The same value for each frame, so this argument favours no part of the note when the centre is
  // computed.
  const std::vector<float> ones(cents.size(), 1.0f);
  const float centre = centre_from_curve(cents, ones, search_centre_config());
  if (!std::isfinite(centre)) return fail_none();
  std::vector<float> curve(cents.size());
  // The curve is stored relative to the centre: 6890 cents around a centre of 6900 becomes -10.
  // Frames without pitch stay NaN through the subtraction.
  for (std::size_t i = 0; i < cents.size(); ++i) curve[i] = cents[i] - centre;
  // The drift filter works in seconds and Hz, so it needs the curve's own rate in frames per
  // second: 44100 Hz with a hop of 256 is about 172.3.
  auto drift = pitch_drift_curve(curve, static_cast<double>(rate) / static_cast<double>(hop),
                                 search_drift_config());
  if (!drift) return std::unexpected(CommandError::failed(drift.error().message));

  // Dereferenced without a test because the same id was found at the top and no note has been
  // removed since.
  Note& target = *find_note(state.document, args.note);
  // Start frame, curve, drift and centre belong together: the first curve entry is this frame of
  // the source, and curve plus centre gives the absolute pitch. Replacing only some of them would
  // shift the note in time or pitch.
  target.analysed.frame_start = static_cast<std::uint64_t>(first);
  target.analysed.curve = std::move(curve);
  target.analysed.drift = std::move(*drift);
  target.analysed.centre_cents = centre;
  // Set outright, not measured by the search.
  target.analysed.plausibility = 1.0f;
  target.revision += 1;
  return SearchResult{args.note, centre};
}

}  // namespace

namespace detail {
CommandRows search_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_assign_search_pitch>(
          "assign.search_pitch",
          "Activation Tool drag: search the note's audio for a pitch near `cents` and "
          "recalculate its curve and centre.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}
}  // namespace detail

}  // namespace nv::cmd_assign
