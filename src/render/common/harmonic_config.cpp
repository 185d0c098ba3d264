/*
 * Builds the harmonic settings a render starts from and turns settings records into debug text or
 * JSON trees. A set of overrides goes through derive_harmonic_settings, which copies a base record
 * and replaces the members the overrides govern, computing the shift curve on the way.
 * render_default_harmonic_config runs this chain on the record defaults and then sets one more
 * flag, so calling the derivation directly does not give the same record. No state is kept between
 * calls.
 */
#include "render/common/harmonic_config.hpp"

#include <algorithm>
#include <cmath>

#include "render/common/harmonic_config_json.hpp"

namespace nv::render {

namespace {

// P read by linear interpolation: the first value at or below the first
// point, the last at or above the last point.
double shift_points_at(const ShiftPoints& p, double x) {
  // Needs at least one point, as front() of an empty vector is undefined; derive_shift_points
  // returns early for an empty list.
  if (x <= p.front().first) return p.front().second;
  if (x >= p.back().first) return p.back().second;
  for (std::size_t j = 1; j < p.size(); ++j) {
    if (x < p[j].first) {
      const auto [x0, y0] = p[j - 1];
      const auto [x1, y1] = p[j];
      // The segment found has x0 <= x < x1, so the floor matters just for points closer than 1e-12
      // cents.
      const double span = std::max(x1 - x0, 1e-12);
      // With the render overrides, x = -110 lies between (-200, 0) and (0, 1) and gives 90 / 200 =
      // 0.45; x = 110 gives 1 - 110 * 0.6 / 200 = 0.67.
      return y0 + (x - x0) * (y1 - y0) / span;
    }
  }
  return p.back().second;
}

template <class T>
std::string named_text(std::string_view name, const T& value) {
  // A failed write becomes a placeholder, so debug text has no error path.
  auto text = json::write_text(value);
  return std::string(name) + " " + (text ? *text : std::string("<unwritable>"));
}

}  // namespace

HarmonicConfig default_harmonic_config() {
  return HarmonicConfig{};
}

HarmonicOverrides render_harmonic_overrides() {
  HarmonicOverrides o;
  o.shift_points = {{-1200.0, 0.0}, {-500.0, 0.0}, {-200.0, 0.0}, {0.0, 1.0},
                    {200.0, 0.4},   {500.0, 0.4},  {1200.0, 1.0}};
  o.compensation_up = 0.0;
  o.compensation_down = 0.0;
  o.multi_frame_span_s = 30.0;
  o.multi_frame_hop_s = 30.0;
  o.order_scale = 1.0;
  o.order_floor_s = 0.03;
  o.envelope_window_periods = 3.0;
  o.ramp_inner_cents = 75.0;
  o.ramp_outer_cents = 110.0;
  o.band_limit_db = 60.0;
  o.band_limit_fade_oct = 0.33;
  o.band_limit_edge_ratio = 1.05;
  o.fft_log2 = 12;
  // Without this flag derive_shift_points returns the points unchanged and the two ramp widths
  // have no effect.
  o.blend_shift_points = true;
  return o;
}

ShiftPoints derive_shift_points(const HarmonicOverrides& overrides) {
  const ShiftPoints& p = overrides.shift_points;
  if (!overrides.blend_shift_points) return p;
  if (p.empty()) return {};
  const double a = overrides.ramp_inner_cents;
  const double b = overrides.ramp_outer_cents;
  ShiftPoints out;
  out.reserve(p.size() + 4);
  // Points strictly inside the outer ramp are dropped. With the render overrides (0, 1) goes, six
  // points stay and four are added, giving ten.
  for (const auto& point : p)
    if (point.first <= -b || point.first >= b) out.push_back(point);
  out.emplace_back(-b, shift_points_at(p, -b));
  out.emplace_back(-a, 1.0);
  out.emplace_back(a, 1.0);
  out.emplace_back(b, shift_points_at(p, b));
  // std::unique compares neighbours, so the sort must come first; being stable, it keeps an
  // original point ahead of one added at the same cents.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });
  // Of several points with equal cents the first stays.
  auto last = std::unique(out.begin(), out.end(),
                          [](const auto& l, const auto& r) { return l.first == r.first; });
  out.erase(last, out.end());
  return out;
}

HarmonicConfig derive_harmonic_settings(const HarmonicOverrides& overrides,
                                        const HarmonicConfig& base) {
  HarmonicConfig c = base;
  c.envelope_window_periods = overrides.envelope_window_periods;
  // Filled by position: scale and floor are both doubles, so swapping them would still compile.
  c.envelope =
      EnvelopeMultiFrameTrue{overrides.order_scale, overrides.order_floor_s, overrides.fft_log2};
  c.amplitude_rule = AmplitudeFitted{};
  c.multi_frame_span_s = overrides.multi_frame_span_s;
  c.multi_frame_hop_s = overrides.multi_frame_hop_s;
  c.band_limit_db = overrides.band_limit_db;
  c.band_limit_fade_oct = overrides.band_limit_fade_oct;
  c.band_limit_edge_ratio = overrides.band_limit_edge_ratio;
  c.compensation_up = overrides.compensation_up;
  c.compensation_down = overrides.compensation_down;
  c.tilt_per_octave = 0.0;
  c.deviation_by_shift = derive_shift_points(overrides);
  return c;
}

HarmonicConfig render_default_harmonic_config() {
  HarmonicConfig c =
      derive_harmonic_settings(render_harmonic_overrides(), default_harmonic_config());
  c.small_shift_ramp = true;
  return c;
}

// Lists the fields by hand: a field added to AlgorithmParams needs a term here, or a change in it
// goes unnoticed.
bool algorithm_params_eq(const AlgorithmParams& a, const AlgorithmParams& b) {
  return a.playback_type == b.playback_type && a.engine == b.engine && a.character == b.character &&
         a.transients_pct == b.transients_pct &&
         a.formant_correction_up_pct == b.formant_correction_up_pct &&
         a.formant_correction_down_pct == b.formant_correction_down_pct &&
         a.formant_character_pct == b.formant_character_pct &&
         a.formant_center_hz == b.formant_center_hz && a.sibilant_handling == b.sibilant_handling &&
         a.robust_pitch_curve == b.robust_pitch_curve && a.separate_auto == b.separate_auto &&
         a.preview == b.preview && a.preview_sibilance_pct == b.preview_sibilance_pct &&
         a.synth_volume_db == b.synth_volume_db;
}

std::string debug_text(const HarmonicConfig& config) {
  return named_text("HarmonicConfig", config);
}
std::string debug_text(const ResidualConfig& config) {
  return named_text("ResidualConfig", config);
}
std::string debug_text(const NeighborInterpConfig& config) {
  return named_text("NeighborInterpConfig", config);
}

std::expected<HarmonicConfig, json::JsonError> decode_harmonic_config(json::Value value) {
  return json::read<HarmonicConfig>(std::move(value));
}

std::expected<json::Value, json::JsonError> encode_harmonic_config(const HarmonicConfig& config) {
  return json::write_value(config);
}

}  // namespace nv::render
