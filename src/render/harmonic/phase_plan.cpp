#include "render/harmonic/phase_plan.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "math/signal.hpp"

namespace nv::render {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kMaxShiftCents = 4800.0;

double nint(double x) {
  return std::round(x);
}  // halves away from zero
double wrap(double x) {
  return x - kTwoPi * nint(x / kTwoPi);
}
double clamp01(double x) {
  return std::min(std::max(x, 0.0), 1.0);
}

// Partial phase minus k times the fundamental phase `p`, wrapped; the
// phases are moved out of a frame that is not const.
template <class Frame>
void deviations_from(PhasePlanEntry& e, Frame& f, double p) {
  if constexpr (std::is_const_v<Frame>) {
    e.deviations = f.phases;
  } else {
    e.deviations = std::move(f.phases);
    f.phases = {};
  }
  for (std::size_t k = 1; k <= e.deviations.size(); ++k)
    e.deviations[k - 1] =
        static_cast<float>(wrap(e.deviations[k - 1] - static_cast<double>(k) * p));
}

void unwrap_against(HarmonicTable& current, const HarmonicTable& previous) {
  const std::size_t n = std::min(current.size(), previous.size());
  for (std::size_t j = 0; j < n; ++j) {
    const double before = previous[j];
    current[j] = static_cast<float>(before + wrap(current[j] - before));
  }
}

double source_of(const SynthesisContext& context, double y) {
  if (context.time_map)
    return time_map_lookup(context.time_map->points, y, TimeMapDirection::output_to_source);
  return y;
}

// Source samples per output sample of the map segment holding x.
double map_slope_at(const SynthesisContext& context, double x) {
  if (!context.time_map) return 1.0;
  const auto& p = context.time_map->points;
  if (p.size() < 2 || x < p.front().source || x >= p.back().source) return 1.0;
  const auto it = std::upper_bound(p.begin(), p.end(), x,
                                   [](double v, const TimeMapPoint& q) { return v < q.source; });
  const std::size_t i = static_cast<std::size_t>(it - p.begin()) - 1;
  const double dout = p[i + 1].output - p[i].output;
  return dout != 0.0 ? (p[i + 1].source - p[i].source) / dout : 1.0;
}

double rms(std::span<const float> s, double from, double to, std::size_t length) {
  const auto a = static_cast<std::size_t>(std::max(std::floor(from), 0.0));
  const auto b = static_cast<std::size_t>(
      std::min(std::ceil(to), static_cast<double>(std::min(length, s.size()))));
  if (b <= a) return -1.0;  // empty range
  double sum = 0.0;
  for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

// The fundamental that best fits the measured frequencies of the partials
// that stand out of the noise (least squares, each weighted by its power);
// the frame's f0 when none does. A partial more than a quarter of the
// fundamental away from its place is not counted.
template <class Frame>
double fitted_fundamental(const Frame& f) {
  double num = 0.0, den = 0.0;
  const std::size_t n = std::min({f.freqs.size(), f.amps.size(), f.masked.size()});
  for (std::size_t k = 1; k <= n; ++k) {
    const double kd = static_cast<double>(k);
    if (f.masked[k - 1] || !(std::abs(f.freqs[k - 1] / f.f0 - kd) <= 0.25)) continue;
    const double w = static_cast<double>(f.amps[k - 1]) * f.amps[k - 1];
    num += w * kd * f.freqs[k - 1];
    den += w * kd * kd;
  }
  return den > 0.0 && std::isfinite(num / den) ? num / den : f.f0;
}

// The fundamental's phase advance from the previous frame that best fits
// the phase advances of the partials standing out of the noise in both
// frames (least squares, each weighted by the smaller of its two powers;
// each partial's advance unwrapped to the nearest of k times the fit of
// the partials below it, `guess` for the first); `guess` itself when none
// does. The previous
// frame's phases are read back from its plan entry.
template <class Frame>
double fitted_advance(const Frame& f, const Frame& previous, const PhasePlanEntry& before,
                      double guess) {
  double num = 0.0, den = 0.0;
  const std::size_t n = std::min({f.phases.size(), before.deviations.size(), f.masked.size(),
                                  previous.masked.size(), f.amps.size(), previous.amps.size()});
  for (std::size_t k = 1; k <= n; ++k) {
    if (f.masked[k - 1] || previous.masked[k - 1]) continue;
    const double kd = static_cast<double>(k);
    const double was = before.deviations[k - 1] + kd * before.phi;
    // Each partial unwraps against the fit of the partials below it.
    const double fit = den > 0.0 ? num / den : guess;
    const double advance = kd * fit + wrap(f.phases[k - 1] - was - kd * fit);
    const double a = std::min(f.amps[k - 1], previous.amps[k - 1]);
    num += a * a * kd * advance;
    den += a * a * kd * kd;
  }
  return den > 0.0 && std::isfinite(num / den) ? num / den : guess;
}

}  // namespace

bool frames_continuous(const HarmonicFrame& previous, const HarmonicFrame& next, double rate,
                       const HarmonicConfig& config) {
  const double gap = next.position - previous.position;
  if (!(gap <= rate * config.hop_periods * config.max_frame_gap_hops / previous.f0)) return false;
  if (config.max_frame_jump_cents <= 0.0) return true;
  const double jump =
      std::abs(1200.0 * std::log2(std::max(next.f0, 1e-9) / std::max(previous.f0, 1e-9)));
  return jump <= config.max_frame_jump_cents;
}

namespace {

// The plan of `frames`; frames that are not const have their phases moved
// into their entries, where they become the deviations (element by element,
// the same values as computed into a fresh vector).
template <class Frame>
HarmonicPhasePlan make_phase_plan(std::span<Frame> frames, double rate,
                                  const HarmonicConfig& config, bool with_shift_curves) {
  const std::size_t n = frames.size();
  HarmonicPhasePlan plan(n);
  std::vector<bool> cont(n, false);  // cont[i]: frames i-1 and i are continuous
  for (std::size_t i = 1; i < n; ++i)
    cont[i] = frames_continuous(frames[i - 1], frames[i], rate, config);

  for (std::size_t i = 0; i < n; ++i) {
    Frame& f = frames[i];
    PhasePlanEntry& e = plan[i];
    const double p0 = f.phases.empty() ? 0.0 : f.phases[0];
    const double delta = i > 0 ? f.position - frames[i - 1].position : 0.0;
    if (config.reference_from_f0) {
      e.omega = kTwoPi * f.f0 / rate;
      if (cont[i]) {
        PhasePlanEntry& prev = plan[i - 1];
        e.phi = prev.phi + delta * (prev.omega + e.omega) / 2.0;
        prev.segment = {true, (e.omega - prev.omega) / (2.0 * delta), 0.0};
      } else {
        e.phi = p0;
      }
      deviations_from(e, f, e.phi);
    } else {
      // The fundamental follows the partials that stand out of the noise:
      // its frequency at the frame is their fit, and its phase advances
      // from the previous frame by their fitted phase advance, so a weak or
      // wavering first partial does not lead every other partial.
      e.omega = kTwoPi * fitted_fundamental(f) / rate;
      if (cont[i]) {
        PhasePlanEntry& prev = plan[i - 1];
        e.phi =
            prev.phi + fitted_advance(f, frames[i - 1], prev, delta * (prev.omega + e.omega) / 2.0);
        const double m = e.phi - prev.phi - prev.omega * delta;
        const double dw = e.omega - prev.omega;
        prev.segment = {true, 3.0 * m / (delta * delta) - dw / delta,
                        dw / (delta * delta) - 2.0 * m / (delta * delta * delta)};
      } else {
        e.phi = p0;
      }
      deviations_from(e, f, e.phi);
    }
    if (cont[i]) unwrap_against(e.deviations, plan[i - 1].deviations);
    e.run = i == 0 ? 0 : (cont[i] ? plan[i - 1].run : plan[i - 1].run + 1);
  }

  if (config.deviation_smooth_frames >= 2 && n > 0) {
    const std::size_t half = static_cast<std::size_t>(config.deviation_smooth_frames / 2);
    std::vector<std::vector<double>> smoothed(n);
    std::vector<double> window;
    std::size_t first = 0;
    for (std::size_t s = 0; s < n; ++s) {
      if (s > 0 && plan[s].run != plan[s - 1].run) first = s;
      std::size_t last = s;
      while (last + 1 < n && plan[last + 1].run == plan[s].run) ++last;
      const std::size_t m = std::min({s - first, half, last - s});
      smoothed[s].assign(plan[s].deviations.begin(), plan[s].deviations.end());
      for (std::size_t j = 0; j < smoothed[s].size(); ++j) {
        window.clear();
        for (std::size_t w = s - m; w <= s + m; ++w)
          if (plan[w].deviations.size() > j) window.push_back(plan[w].deviations[j]);
        std::sort(window.begin(), window.end());
        smoothed[s][j] = window[window.size() / 2];
      }
    }
    // Written back into the tables they replace (the same sizes).
    for (std::size_t s = 0; s < n; ++s)
      plan[s].deviations.assign(smoothed[s].begin(), smoothed[s].end());
  }

  if (with_shift_curves && config.zero_deviations)
    for (PhasePlanEntry& e : plan) std::fill(e.deviations.begin(), e.deviations.end(), 0.0);

  if (with_shift_curves && config.weak_deviation_median && n >= 3) {
    std::vector<std::vector<double>> before(n);
    for (std::size_t i = 0; i < n; ++i)
      before[i].assign(plan[i].deviations.begin(), plan[i].deviations.end());
    for (std::size_t i = 1; i + 1 < n; ++i) {
      if (!cont[i] || !cont[i + 1]) continue;
      const HarmonicFrame& f = frames[i];
      for (std::size_t j = 0; j < before[i].size() && j < f.masked.size(); ++j) {
        if (!f.masked[j] || before[i - 1].size() <= j || before[i + 1].size() <= j) continue;
        double v[3] = {before[i - 1][j], before[i][j], before[i + 1][j]};
        std::sort(v, v + 3);
        plan[i].deviations[j] = v[1];
      }
    }
  }
  return plan;
}

}  // namespace

HarmonicPhasePlan build_phase_plan(std::span<const HarmonicFrame> frames, double rate,
                                   const HarmonicConfig& config, bool with_shift_curves) {
  return make_phase_plan(frames, rate, config, with_shift_curves);
}

HarmonicPhasePlan take_phase_plan(std::span<HarmonicFrame> frames, double rate,
                                  const HarmonicConfig& config, bool with_shift_curves) {
  return make_phase_plan(frames, rate, config, with_shift_curves);
}

namespace {

// How many times the correction of the measuring window's averaging is
// taken on the corrected phases: once takes a fast swing's (the window's
// length a quarter of its period or more) averaging off only in part, three
// times leaves it within a few per cent and a slow one as once does.
constexpr int kWindowCorrectionPasses = 3;
// The largest change of the frames' f0 from one frame to the next that the
// correction reads as part of a swing (a vibrato of 100 cents at 6 Hz moves
// under 50 cents a period above 80 Hz).
constexpr double kSwingStepCents = 50.0;

// The analysis measures each frame's phases through a raised cosine of
// `window_periods` periods, which reads them as their average around the
// frame, weighted by the window: to first order the measured fundamental
// phase is phi + (v/2) phi'' with v the window's variance,
// (1/12 - 1/(2 pi^2)) L^2 for length L, so a swing of f0 faster than a few
// periods comes out shallower. Each frame of `take` whose two neighbours on
// either side are in its run and in `take` too gets the correction of its
// fundamental phase and frequency (second differences over the uneven frame
// spacing), read from the plan as made. Fills `dphi` and `domega` (of the
// plan's size) and answers whether the corrections are taken at all (not
// for fewer than five frames).
bool window_corrections(const HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                        const std::vector<bool>& take, double rate, double window_periods,
                        std::vector<double>& dphi, std::vector<double>& domega) {
  const std::size_t n = std::min(plan.size(), frames.size());
  dphi.assign(n, 0.0);
  domega.assign(n, 0.0);
  if (n < 5) return false;
  const double shape = 1.0 / 12.0 - 1.0 / (2.0 * std::numbers::pi * std::numbers::pi);
  std::vector<double> half_var(n, 0.0);  // 0 where a frame takes no correction
  // Second differences over two frames on either side: they leave out
  // the frame-to-frame alternation that is measurement noise, not a swing.
  for (std::size_t i = 2; i + 2 < n; ++i) {
    bool inside = true;
    for (std::size_t j = i - 2; j <= i + 2; ++j)
      inside = inside && take[j] && plan[j].run == plan[i].run;
    // A step of the pitch is no swing: its second differences are a kink
    // the window did not make.
    for (std::size_t j = i - 1; inside && j <= i + 2; ++j)
      inside = std::abs(1200.0 * std::log2(frames[j].f0 / frames[j - 1].f0)) <= kSwingStepCents;
    if (!inside) continue;
    const double l = window_periods * rate / frames[i].f0;
    half_var[i] = 0.5 * shape * l * l;
  }
  // The measured phase is the true one plus (v/2) times its second
  // derivative: solved for the true one by taking the correction again on
  // the corrected phases (the measured phases less the correction made of
  // the last pass's).
  std::vector<double> next_phi(n, 0.0), next_omega(n, 0.0);
  for (int pass = 0; pass < kWindowCorrectionPasses; ++pass) {
    for (std::size_t i = 2; i + 2 < n; ++i) {
      if (half_var[i] == 0.0) continue;
      const double a = frames[i].position - frames[i - 2].position;
      const double b = frames[i + 2].position - frames[i].position;
      auto second = [&](const std::vector<double>& d, double before, double at, double after) {
        before += d[i - 2];
        at += d[i];
        after += d[i + 2];
        return 2.0 * ((after - at) / b - (at - before) / a) / (a + b);
      };
      next_phi[i] = -half_var[i] * second(dphi, plan[i - 2].phi, plan[i].phi, plan[i + 2].phi);
      next_omega[i] =
          -half_var[i] * second(domega, plan[i - 2].omega, plan[i].omega, plan[i + 2].omega);
      if (!std::isfinite(next_phi[i]) || !std::isfinite(next_omega[i]))
        next_phi[i] = next_omega[i] = 0.0;
    }
    dphi.swap(next_phi);
    domega.swap(next_omega);
  }
  return true;
}

// Takes frame i's correction: its fundamental's phase and frequency, its
// deviations (every partial's phase at the frame stays as measured), and the
// segment from the frame before, made again when either changed.
void take_window_correction(HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                            std::size_t i, const std::vector<double>& dphi,
                            const std::vector<double>& domega) {
  plan[i].phi += dphi[i];
  plan[i].omega += domega[i];
  for (std::size_t k = 1; k <= plan[i].deviations.size(); ++k)
    plan[i].deviations[k - 1] -= static_cast<double>(k) * dphi[i];
  if (i == 0 || !(plan[i - 1].segment.continuous) ||
      (dphi[i] == 0.0 && dphi[i - 1] == 0.0 && domega[i] == 0.0 && domega[i - 1] == 0.0))
    return;
  PhasePlanEntry& prev = plan[i - 1];
  const double delta = frames[i].position - frames[i - 1].position;
  const double m = plan[i].phi - prev.phi - prev.omega * delta;
  const double dw = plan[i].omega - prev.omega;
  prev.segment = {true, 3.0 * m / (delta * delta) - dw / delta,
                  dw / (delta * delta) - 2.0 * m / (delta * delta * delta)};
}

}  // namespace

void hold_partial_deviations(HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                             const RenderCurves& shifts, const DetectionData& analysis,
                             double from_cents, double rate, double window_periods,
                             HoldShare share) {
  DeviationHold hold(plan, frames, shifts, analysis, from_cents, rate, window_periods, share);
  hold.advance(plan, frames, std::min(plan.size(), frames.size()));
}

DeviationHold::DeviationHold(const HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                             const RenderCurves& shifts, const DetectionData& analysis,
                             double from_cents, double rate, double window_periods, HoldShare share)
    : rate_(rate), share_(share), return_length_(kDeviationReturnSeconds * rate) {
  const std::size_t n = std::min(plan.size(), frames.size());
  shifted_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double ratio = shift_ratios_at(&shifts, &analysis, frames[i].position).pitch;
    shifted_[i] = std::abs(1200.0 * std::log2(ratio)) >= from_cents;
  }
  corrected_ = window_corrections(plan, frames, shifted_, rate, window_periods, dphi_, domega_);
  if (share_.shared && share_.plans && n == 0) share_.shared->finish();
}

const HeldFrame* DeviationHold::logged_at(double x, double reach) {
  for (;;) {
    while (read_at_ < read_.size() && read_[read_at_].position < x - reach) ++read_at_;
    // Decided once the log reaches past the reach (or ends).
    if (log_ended_ || (read_at_ < read_.size() && read_.back().position > x + reach)) break;
    std::vector<HeldFrame> more;
    share_.shared->take(taken_, more);
    if (more.empty()) {
      log_ended_ = true;
      continue;
    }
    taken_ += more.size();
    read_.erase(read_.begin(), read_.begin() + static_cast<std::ptrdiff_t>(read_at_));
    read_at_ = 0;
    read_.insert(read_.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  const HeldFrame* nearest = nullptr;
  for (std::size_t j = read_at_; j < read_.size() && read_[j].position <= x + reach; ++j)
    if (!nearest || std::abs(read_[j].position - x) < std::abs(nearest->position - x))
      nearest = &read_[j];
  return nearest;
}

void DeviationHold::advance(HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                            std::size_t end) {
  const std::size_t n = std::min({plan.size(), frames.size(), shifted_.size(), end});
  const bool logs = share_.shared && share_.plans;
  const bool follows = share_.shared && !share_.plans;
  for (std::size_t& i = next_; i < n; ++i) {
    const HeldFrame* logged =
        follows ? logged_at(frames[i].position, 0.25 * rate_ / std::max(frames[i].f0, 1.0))
                : nullptr;
    if (logged) {
      dphi_[i] = logged->dphi;
      domega_[i] = logged->domega;
    }
    if (corrected_ || logged) take_window_correction(plan, frames, i, dphi_, domega_);
    HarmonicTable& d = plan[i].deviations;
    const bool shifted = shifted_[i];
    std::vector<double> source(d.begin(), d.end());
    bool stretch_ends = false;
    std::size_t m = 0;
    if (i > 0 && plan[i].run == plan[i - 1].run) {
      const HarmonicTable& out_before = plan[i - 1].deviations;
      m = std::min({d.size(), out_before.size(), source_before_.size()});
      if (shifted || shifted_before_) {
        // Every partial, those under the noise too: left on its measured
        // phases a partial under the noise wanders by up to half a turn a
        // frame, which under a shift is noise at the envelope's level on
        // top of the noise the residual carries (and pulls the rendered
        // pitch), and where a partial sank under the noise and rose again
        // its deviation jumped between the held path and its own.
        for (std::size_t j = 0; j < m; ++j) d[j] = out_before[j];
        stretch_ends = !shifted;
      } else if (returning_) {
        // Back to the measured deviations (give or take whole turns) by a
        // raised cosine, so the partials neither jump nor carry the change
        // their measured deviations made during the stretch on through the
        // run.
        const double t = (frames[i].position - return_from_) / return_length_;
        const double g = t < 1.0 ? 0.5 + 0.5 * std::cos(std::numbers::pi * clamp01(t)) : 0.0;
        const std::size_t r = std::min(m, left_.size());
        for (std::size_t j = 0; j < r; ++j)
          d[j] = static_cast<float>(source[j] + turns_[j] + left_[j] * g);
        for (std::size_t j = r; j < m; ++j)
          d[j] = static_cast<float>(out_before[j] + (source[j] - source_before_[j]));
        returning_ = t < 1.0;
      } else {
        for (std::size_t j = 0; j < m; ++j)
          d[j] = static_cast<float>(out_before[j] + (source[j] - source_before_[j]));
      }
    } else {
      returning_ = false;  // a new run starts on its measured deviations
    }
    if (logged) {
      // The planning channel's turns on this channel's own measured phases.
      const std::size_t r = std::min(d.size(), logged->partials);
      for (std::size_t j = 0; j < r; ++j)
        d[j] = static_cast<float>(source[j] + (logged->turns.empty() ? 0.0 : logged->turns[j]));
    }
    if (stretch_ends) {
      // The stretch ends here: what the hold left between the held and
      // the measured deviations is let go from this frame on.
      turns_.resize(m);
      left_.resize(m);
      for (std::size_t j = 0; j < m; ++j) {
        const double apart = static_cast<double>(d[j]) - source[j];
        turns_[j] = kTwoPi * nint(apart / kTwoPi);
        left_[j] = apart - turns_[j];
      }
      return_from_ = frames[i].position;
      returning_ = true;
    }
    if (logs) {
      HeldFrame held{.position = frames[i].position,
                     .dphi = corrected_ ? dphi_[i] : 0.0,
                     .domega = corrected_ ? domega_[i] : 0.0,
                     .partials = d.size(),
                     .turns = {}};
      for (std::size_t j = 0; j < d.size(); ++j)
        if (static_cast<double>(d[j]) != source[j]) {
          held.turns.resize(d.size());
          for (std::size_t k = 0; k < d.size(); ++k)
            held.turns[k] = static_cast<double>(d[k]) - source[k];
          break;
        }
      made_.push_back(std::move(held));
    }
    source_before_ = std::move(source);
    shifted_before_ = shifted;
  }
  if (logs) {
    share_.shared->append(made_);
    if (next_ >= shifted_.size()) share_.shared->finish();
  }
}

ShiftRatios shift_ratios_at(const RenderCurves* shifts, const DetectionData* analysis,
                            double source_position) {
  if (!shifts || !analysis || analysis->hop == 0) return {};
  const double p = source_position / analysis->hop - static_cast<double>(shifts->first_frame);
  auto read = [p](const std::vector<float>& c) -> double {
    if (c.empty()) return 0.0;
    double t = std::clamp(p, 0.0, static_cast<double>(c.size() - 1));
    if (std::isnan(t)) t = 0.0;
    const auto i = static_cast<std::size_t>(t);
    const std::size_t j = std::min(i + 1, c.size() - 1);
    const float frac = static_cast<float>(t - static_cast<double>(i));
    const double v = static_cast<double>(c[i] + (c[j] - c[i]) * frac);
    // Edits beyond four octaves are held there; a point without a number
    // reads as no shift.
    return std::isnan(v) ? 0.0 : std::clamp(v, -kMaxShiftCents, kMaxShiftCents);
  };
  return {cents_to_ratio(read(shifts->pitch_cents)), cents_to_ratio(read(shifts->formant_cents))};
}

FrameLocation locate_in_frames(std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                               double x, double rate, double edge_fade_periods) {
  FrameLocation loc;
  const std::size_t n = std::min(frames.size(), plan.size());
  const auto it =
      std::upper_bound(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n), x,
                       [](double v, const HarmonicFrame& f) { return v < f.position; });
  const auto g = static_cast<std::size_t>(it - frames.begin());
  if (g > 0 && plan[g - 1].segment.continuous && g < n) {
    const std::size_t l = g - 1;
    const PhasePlanEntry& e = plan[l];
    const double d = x - frames[l].position;
    loc = {true,
           l,
           d / (frames[g].position - frames[l].position),
           e.phi + e.omega * d + e.segment.b * d * d + e.segment.c * d * d * d,
           e.omega + 2.0 * e.segment.b * d + 3.0 * e.segment.c * d * d,
           1.0};
    return loc;
  }
  if (g > 0) {
    const std::size_t l = g - 1;
    double t = rate * edge_fade_periods / frames[l].f0;
    if (g < n) t = std::min(t, (frames[g].position - frames[l].position) / 2.0);
    const double o = x - frames[l].position;
    if (o <= t) {
      const double gain = t > 0.0 ? 0.5 + 0.5 * std::cos(std::numbers::pi * clamp01(o / t)) : 1.0;
      return {true, l, 0.0, plan[l].phi + plan[l].omega * o, plan[l].omega, gain};
    }
  }
  if (g < n) {
    double t = rate * edge_fade_periods / frames[g].f0;
    if (g > 0) t = std::min(t, (frames[g].position - frames[g - 1].position) / 2.0);
    const double m = frames[g].position - x;
    if (m <= t) {
      const double gain = t > 0.0 ? 0.5 + 0.5 * std::cos(std::numbers::pi * clamp01(m / t)) : 1.0;
      return {true, g, 0.0, plan[g].phi - plan[g].omega * m, plan[g].omega, gain};
    }
  }
  return loc;
}

BlockState block_state_at(const SynthesisContext& context, std::span<const HarmonicFrame> frames,
                          const HarmonicPhasePlan& plan, double y, double offset, double rate,
                          double edge_fade_periods) {
  BlockState s;
  const double x = source_of(context, y);
  const FrameLocation loc = locate_in_frames(frames, plan, x, rate, edge_fade_periods);
  if (!loc.valid) return s;
  double gain = loc.gain;
  if (gain < 1.0 && !context.source.empty()) {
    const HarmonicFrame& f = frames[loc.index];
    const double h = rate / (2.0 * std::max(f.f0, 1.0));
    const double rf = rms(context.source, f.position - h, f.position + h, context.source_length);
    if (rf > 0.0) {
      const double rx = std::max(rms(context.source, x - h, x + h, context.source_length), 0.0);
      gain = loc.gain * std::min(rx / rf, 1.0);
    }
  }
  const ShiftRatios r = shift_ratios_at(context.shifts, context.analysis, x);
  s = {true, loc.index, loc.fraction,       loc.phase, loc.omega,
       gain, x,         offset + loc.phase, r.pitch,   r.formant};
  return s;
}

std::vector<double> time_map_breakpoints(const TimeMap* map) {
  std::vector<double> out;
  if (!map) return out;
  const auto& p = map->points;
  for (std::size_t i = 0; i < p.size(); ++i) {
    auto slope = [&](std::size_t a, std::size_t b) {
      const double d = p[b].output - p[a].output;
      return d != 0.0 ? (p[b].source - p[a].source) / d : 1.0;
    };
    const double before = i == 0 ? 1.0 : slope(i - 1, i);
    const double after = i + 1 < p.size() ? slope(i, i + 1) : 1.0;
    if (std::abs(after - before) > 1e-9) out.push_back(p[i].output);
  }
  return out;
}

double phase_offset_rate(const SynthesisContext& context, std::span<const HarmonicFrame> frames,
                         const HarmonicPhasePlan& plan, double y, double rate,
                         double edge_fade_periods) {
  const double x = source_of(context, y);
  const FrameLocation loc = locate_in_frames(frames, plan, x, rate, edge_fade_periods);
  if (!loc.valid) return 0.0;
  const double r = shift_ratios_at(context.shifts, context.analysis, x).pitch;
  return loc.omega * (r - map_slope_at(context, x));
}

double integrate_phase_offset(std::span<const double> breakpoints, const SynthesisContext& context,
                              std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                              double y, double length, double midpoint, double rate,
                              double edge_fade_periods) {
  const double end = y + length;
  double total = 0.0;
  double from = y;
  bool split = false;
  for (const double p : breakpoints) {
    if (!(p > y && p < end)) continue;
    split = true;
    total += (p - from) *
             phase_offset_rate(context, frames, plan, (from + p) / 2.0, rate, edge_fade_periods);
    from = p;
  }
  if (!split)
    return length * phase_offset_rate(context, frames, plan, midpoint, rate, edge_fade_periods);
  return total + (end - from) * phase_offset_rate(context, frames, plan, (from + end) / 2.0, rate,
                                                  edge_fade_periods);
}

double phase_offset_at_run_change(PhaseChangeTracker& tracker, std::span<const double> breakpoints,
                                  const SynthesisContext& context,
                                  std::span<const HarmonicFrame> frames,
                                  const HarmonicPhasePlan& plan, double y, double offset,
                                  double rate, const HarmonicConfig& config) {
  if (!config.phase_reset_at_run_change) return offset;
  const double x = source_of(context, y);
  const FrameLocation loc = locate_in_frames(frames, plan, x, rate, config.edge_fade_periods);
  if (!loc.valid) return offset;
  const std::size_t run = plan[loc.index].run;
  const std::size_t idx = loc.index;
  bool changed = false;
  if (!tracker.run) {
    tracker.run = run;
    if (loc.gain >= 1.0) return offset;
    changed = x < frames[idx].position;
  } else {
    changed = *tracker.run != run;
    tracker.run = run;
  }
  if (!changed) return offset;
  double h = rate * config.edge_fade_periods / std::max(frames[idx].f0, 1.0);
  if (idx > 0) h = std::min(h, (frames[idx].position - frames[idx - 1].position) / 2.0);
  const double target = frames[idx].position - h / 2.0;
  const double f = (target - x) / map_slope_at(context, x);
  if (!(f > 0.0)) return 0.0;
  return -integrate_phase_offset(breakpoints, context, frames, plan, y, f, y + f / 2.0, rate,
                                 config.edge_fade_periods);
}

}  // namespace nv::render
