/*
 * Turns front-end frames and analysis rows into inputs for the v3 and v4 boundary networks, then
 * carries the network peaks back to analysis frames. Three time scales meet here: network frames,
 * analysis frames (hop over sample rate) and sample positions in notes, and most of the arithmetic
 * converts between them. Input building leaves `seq` empty when nothing can be aligned, and the
 * functions that run a network test for that before using the result. Both versions share one peak
 * decoder; v4 also keeps its further outputs, which a later step uses to shorten and drop notes.
 */
#include "analysis/notes/boundary/boundary_v3.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/sibilants/detail/frame_math.hpp"
#include "nn/models.hpp"

namespace nv {

namespace {

double hop_seconds(const PitchTrack& t) {
  return t.sample_rate == 0 ? 0.0 : static_cast<double>(t.hop) / static_cast<double>(t.sample_rate);
}

// Rounded half away from zero; negative and NaN give 0; at most `last`.
std::size_t frame_index(double x, std::size_t last) {
  return std::min(detail::nearest_count(x), last);
}

// floor(s / sample_rate / frame_seconds), positions below 1 counting as 0.
std::size_t network_frame(std::int64_t s, std::uint32_t sample_rate, double frame_seconds) {
  if (s < 1) return 0;
  const double f =
      std::floor(static_cast<double>(s) / static_cast<double>(sample_rate) / frame_seconds);
  // The negated test also catches NaN, and the next test stops values too large for the index
  // type, since converting either would be undefined.
  if (!(f > 0.0)) return 0;
  if (f >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(f);
}

// A run counts only if it gave exactly one heat and one offset value per input frame; otherwise
// frame indices would not line up.
bool outputs_fit(std::size_t frames, std::span<const float> heat, std::span<const float> offset) {
  return frames > 0 && heat.size() == frames && offset.size() == frames;
}

}  // namespace

V3Inputs boundary_v3_inputs(const FrontendOutput& frontend, const PitchTrack& track,
                            const BoundaryConfig& settings) {
  V3Inputs in;
  in.frame_seconds = frontend.frame_seconds;
  // Whole division: a last mel frame with fewer than `kFrontendMelBands` values is dropped, so the
  // copy below stays inside `mel`.
  const std::size_t mel_frames = frontend.mel.size() / kFrontendMelBands;
  const auto rows = boundary_net_rows(track, settings, settings.seq);
  const std::size_t frames = std::min(frontend.posteriors.size(), mel_frames);
  // `frame_seconds` is already set here, so only the empty vectors show that there are no inputs.
  if (frames == 0 || rows.empty()) return in;
  const double analysis_seconds = hop_seconds(track);
  in.seq.resize(frames);
  in.mel.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Position of front-end frame i counted in analysis frames. With 5 ms front-end frames and a
    // 20 ms hop, i = 7 gives 1.75 and takes row 2; neighbouring frames often share a row.
    const double h = static_cast<double>(i) * frontend.frame_seconds / analysis_seconds;
    in.seq[i] = rows[frame_index(h, rows.size() - 1)];
    std::copy_n(frontend.mel.begin() + static_cast<std::ptrdiff_t>(i * kFrontendMelBands),
                kFrontendMelBands, in.mel[i].begin());
  }
  in.frontend_posteriors.assign(frontend.posteriors.begin(),
                                frontend.posteriors.begin() + static_cast<std::ptrdiff_t>(frames));
  return in;
}

std::optional<V3Inputs> boundary_v3_inputs_from_audio(std::span<const float> samples,
                                                      std::uint32_t sample_rate,
                                                      const PitchTrack& track,
                                                      const BoundaryConfig& settings) {
  auto features = compute_frontend_mel(MelConfig{});
  if (!features) return std::nullopt;
  auto frontend = frontend_posteriors(*features, samples, sample_rate);
  if (!frontend) return std::nullopt;
  return boundary_v3_inputs(*frontend, track, settings);
}

std::optional<std::vector<float>> boundary_v3_posteriors(const V3Inputs& inputs,
                                                         const PitchTrack& track,
                                                         const BoundaryConfig& settings) {
  const auto model = boundary_net_v3_model();
  if (!model || inputs.seq.empty()) return std::nullopt;
  auto out = run_boundary_net_v3(*model, inputs.seq, inputs.mel, inputs.frontend_posteriors);
  if (!out || !outputs_fit(inputs.seq.size(), out->heat, out->offset)) return std::nullopt;
  return decode_boundary_v3(out->heat, out->offset, inputs.frame_seconds, track, settings,
                            settings.v3.max_offset_ms);
}

V4Decoded boundary_v4_posteriors(const V3Inputs& inputs, const PitchTrack& track,
                                 const BoundaryConfig& settings) {
  const auto model = boundary_net_v4_model();
  if (!model || inputs.seq.empty()) return {};
  auto out = run_boundary_net_v4(*model, inputs.seq, inputs.mel, inputs.frontend_posteriors);
  if (!out || !outputs_fit(inputs.seq.size(), out->heat, out->offset)) return {};
  return decode_boundary_v4(std::move(*out), inputs.frame_seconds, track, settings);
}

std::vector<float> decode_boundary_v3(std::span<const float> heat, std::span<const float> offset,
                                      double frame_seconds, const PitchTrack& track,
                                      const BoundaryConfig& settings, float max_offset_ms) {
  const std::size_t n = track.pitch_hz.size();
  std::vector<float> out(n, 0.0f);
  if (heat.empty() || n == 0) return out;
  // The least peak distance in network frames, not analysis frames: 0.03 s at 5 ms per frame gives
  // 6. It is kept at 1 or more.
  const std::size_t gap =
      std::max<std::size_t>(1, detail::nearest_count(settings.min_gap_seconds / frame_seconds));
  // A negative bound acts by its magnitude, so the clamp below is well formed.
  const float bound = std::isnan(max_offset_ms) ? 0.0f : std::fabs(max_offset_ms);
  const double analysis_seconds = hop_seconds(track);
  // Threshold and spacing apply on the network grid, before the offsets move the peaks.
  for (std::size_t m : pick_peaks(heat, 0, heat.size(), settings.threshold, gap)) {
    const float raw = m < offset.size() ? offset[m] : 0.0f;
    const float t = std::isnan(raw) ? raw : std::clamp(raw, -bound, bound);
    // Offsets are milliseconds, the rest seconds. Peak m = 40 at 5 ms with an offset of +4 ms lies
    // at 0.204 s; with a 10 ms hop that is 20.4, so frame 20.
    const double at = (static_cast<double>(t) / 1000.0 + static_cast<double>(m) * frame_seconds) /
                      analysis_seconds;
    const std::size_t frame = frame_index(at, n - 1);
    // Two peaks can land on the same analysis frame after the move; the higher one stays.
    out[frame] = std::max(out[frame], heat[m]);
  }
  return out;
}

V4Decoded decode_boundary_v4(const std::optional<BoundaryV4Output>& outputs, double frame_seconds,
                             const PitchTrack& track, const BoundaryConfig& settings) {
  V4Decoded d;
  if (!outputs) return d;
  // v4 offsets are bounded by the v3 setting, as `V4Config` is not consulted here.
  d.posteriors = decode_boundary_v3(outputs->heat, outputs->offset, frame_seconds, track, settings,
                                    settings.v3.max_offset_ms);
  d.v4_extras = std::make_shared<const BoundaryV4Extras>(
      BoundaryV4Extras{outputs->off_heat, outputs->presence, frame_seconds});
  return d;
}

// Works in two passes whose order matters: the ends are cut first, so the mean presence in the
// second pass covers only what is left of each note.
void trim_note_ends_v4(std::vector<Note>& notes, const BoundaryV4Extras& extras,
                       std::uint32_t sample_rate, const V4Config& config) {
  const double fs = extras.frame_seconds;
  if (!(fs > 0.0) || sample_rate == 0) return;
  // Both arrays are read at the same indices, so the search stops at the shorter one.
  const std::size_t len = std::min(extras.off_heat.size(), extras.presence.size());
  const std::size_t min_gap =
      std::max<std::size_t>(1, detail::nearest_count(config.offset_min_gap_seconds / fs));
  const double lead_x = config.min_note_seconds * static_cast<double>(sample_rate);
  // 9.0e18 lies just below the largest int64 value, which keeps the conversion defined; a NaN or
  // negative lead becomes 0.
  const auto lead = lead_x > 0.0 ? static_cast<std::int64_t>(std::min(lead_x, 9.0e18)) : 0;
  const auto frame = [&](std::int64_t s) { return network_frame(s, sample_rate, fs); };
  for (Note& note : notes) {
    const std::int64_t start = note.span.start;
    const std::int64_t end = note.span.end;
    // The search starts `min_note_seconds` after the note start, so an early peak cannot cut it to
    // almost nothing. The comparison avoids signed overflow in the sum.
    const std::size_t a = frame(start > INT64_MAX - lead ? INT64_MAX : start + lead);
    const std::size_t b = std::min(len, frame(end));
    // Notes that end within the lead, or start beyond the network frames, keep their end.
    if (a >= b) continue;
    const auto peaks = pick_peaks(extras.off_heat, a, b, config.offset_threshold, min_gap);
    std::optional<std::size_t> u;
    if (!peaks.empty()) u = peaks.front();
    for (std::size_t k = a; k < b; ++k)
      if (extras.presence[k] < config.presence_end) {
        // The earlier of the two signs wins: with a peak at frame 120 and presence first below
        // `presence_end` at 111, u becomes 111.
        if (!u || k < *u) u = k;
        break;
      }
    if (!u) continue;
    // Back from network frames to samples: frame 111 at 5 ms and 44100 Hz is 24475.5, cut to
    // 24475.
    const double g = static_cast<double>(*u) * fs * static_cast<double>(sample_rate);
    const auto cut = static_cast<std::int64_t>(std::min(g, 9.0e18));
    // Strictly inside the note only, so an end never moves later and no note becomes empty.
    if (start < cut && cut < end) note.span.end = cut;
  }
  std::erase_if(notes, [&](const Note& note) {
    const std::size_t lo = frame(note.span.start);
    const std::size_t hi = std::min(extras.presence.size(), frame(note.span.end));
    // A note covering no network frame keeps a mean of 0 and is removed under any positive
    // threshold.
    float mean = 0.0f;
    if (hi > lo) {
      double sum = 0.0;
      for (std::size_t k = lo; k < hi; ++k) sum += extras.presence[k];
      mean = static_cast<float>(sum / static_cast<double>(hi - lo));
    }
    // Written as a negation so that a NaN mean removes the note too.
    return !(mean >= config.presence_threshold);
  });
}

}  // namespace nv
