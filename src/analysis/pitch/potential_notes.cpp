#include "analysis/pitch/potential_notes.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>

#include "analysis/pitch/detail/octave_alternatives.hpp"
#include "math/analysis_pool.hpp"
#include "math/signal.hpp"

namespace nv {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// |sum_n xw[n] e^(-2 pi i n cycles)|^2, the phasor advanced by one rotation
// per sample (double precision keeps the drift far below the window's
// sidelobes over a few thousand samples).
double power_at(std::span<const double> windowed, double cycles_per_sample) {
  const std::complex<double> rotation = std::polar(1.0, -kTwoPi * cycles_per_sample);
  std::complex<double> phasor = 1.0;
  std::complex<double> sum = 0.0;
  for (double x : windowed) {
    sum += x * phasor;
    phasor *= rotation;
  }
  return std::norm(sum);
}

std::optional<OctaveEvidence> measure(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::size_t hop, const AssignConfig& config, const Note& note,
                                      std::span<const float> window,
                                      std::vector<double>& windowed) {
  if (config.harmonics == 0) return std::nullopt;
  const double sr = sample_rate;
  const auto N = static_cast<double>(config.window);
  const double start = static_cast<double>(note.span.start);
  const double end = static_cast<double>(note.span.end);
  const double length = std::fmax(end - start, 0.0);
  const double edge = length * config.edge_share;
  const double first = start + edge;
  const double limit = std::fmax(first + N, end - edge);
  const double step = std::fmax(config.step_seconds * sr, 1.0);
  if (!std::isfinite(first) || !std::isfinite(limit)) return std::nullopt;

  const double len = static_cast<double>(samples.size());
  const std::vector<float>& curve = note.analysed.curve;
  double harmonic = 0.0, odd = 0.0, even = 0.0, inter = 0.0;
  double p = first;
  do {
    const double s = std::floor(p);
    if (s + N > len) break;
    // A window before the signal's start has nothing to read.
    if (s >= 0.0) {
      const auto at = static_cast<std::size_t>(s);
      for (std::size_t n = 0; n < config.window; ++n) {
        windowed[n] = double(samples[at + n]) * double(window[n]);
      }
      double local = 0.0;
      const double frame = std::floor(std::trunc(p) / static_cast<double>(hop)) -
                           static_cast<double>(note.analysed.frame_start);
      const double index = std::fmax(frame, 0.0);
      if (index < static_cast<double>(curve.size())) {
        const float v = curve[static_cast<std::size_t>(index)];
        if (std::isfinite(v)) local = v;
      }
      const double f0 =
          440.0 * std::exp2((double(note.analysed.centre_cents) + local - 6900.0) / 1200.0);
      for (std::size_t j = 1; j <= config.harmonics; ++j) {
        const double J = static_cast<double>(j);
        const double pj = power_at(windowed, J * f0 / sr);
        const double qj = power_at(windowed, (J - 0.5) * f0 / sr);
        harmonic += pj;
        (j % 2 == 1 ? odd : even) += pj;
        inter += qj;
      }
    }
    p += step;
  } while (p + N <= limit);

  if (!(harmonic > 0.0 && even > 0.0)) return std::nullopt;
  return OctaveEvidence{static_cast<float>(10.0 * std::log10(std::fmax(inter / harmonic, 1e-12))),
                        static_cast<float>(10.0 * std::log10(std::fmax(odd / even, 1e-12)))};
}

std::optional<Error> check_settings(std::uint32_t sample_rate, std::size_t hop,
                                    const AssignConfig& config) {
  if (sample_rate == 0) return make_error("potential notes need a sample rate above 0");
  if (hop == 0) return make_error("potential notes need an analysis hop above 0");
  if (config.harmonics > kMaxEvidenceHarmonics) {
    char text[96];
    std::snprintf(text, sizeof text, "assign.harmonics must be at most %zu, not %zu",
                  kMaxEvidenceHarmonics, config.harmonics);
    return make_error(text);
  }
  return std::nullopt;
}

// The analysis window and a buffer for the windowed samples; empty when no
// window can fit in the signal.
struct WindowTables {
  std::vector<float> window;
  explicit WindowTables(std::size_t n, std::size_t sample_count) {
    if (n <= sample_count) {
      window.resize(n);
      fill_hann_window(window);
    }
  }
};

}  // namespace

std::optional<OctaveEvidence> octave_evidence(std::span<const float> samples,
                                              std::uint32_t sample_rate, std::size_t hop,
                                              const AssignConfig& config, const Note& note) {
  if (check_settings(sample_rate, hop, config)) return std::nullopt;
  const WindowTables tables(config.window, samples.size());
  if (tables.window.size() != config.window) return std::nullopt;
  std::vector<double> windowed(config.window);
  return measure(samples, sample_rate, hop, config, note, tables.window, windowed);
}

namespace detail {

void append_octave_alternatives(const Note& note, const OctaveEvidence& e,
                                const AssignConfig& config, std::uint64_t& id_counter,
                                std::vector<Note>& out) {
  const double f = 440.0 * std::exp2((double(note.analysed.centre_cents) - 6900.0) / 1200.0);
  if (e.sub_octave_db > config.sub_threshold_db && 0.5 * f >= config.min_hz) {
    const float plausibility =
        std::clamp((e.sub_octave_db - config.sub_threshold_db) / 40.0f + 0.5f, 0.5f, 1.0f);
    out.push_back(potential_note_from(note, -1200.0f, plausibility, id_counter));
  }
  if (e.odd_even_db < config.odd_threshold_db) {
    const float plausibility =
        std::clamp((config.odd_threshold_db - e.odd_even_db) / 40.0f + 0.5f, 0.5f, 1.0f);
    out.push_back(potential_note_from(note, 1200.0f, plausibility, id_counter));
  }
}

}  // namespace detail

Note potential_note_from(const Note& note, float cents, float plausibility,
                         std::uint64_t& id_counter) {
  Note out = note;
  out.id = id_counter++;
  out.kind = NoteKind::potential;
  out.analysed.centre_cents = note.analysed.centre_cents + cents;
  out.analysed.plausibility = plausibility;
  out.edits = NoteEdits{};
  return out;
}

std::expected<std::optional<std::vector<Note>>, Error> find_potential_notes(
    std::span<const float> samples, std::uint32_t sample_rate, std::size_t hop,
    std::span<const Note> notes, std::uint64_t& id_counter, const AssignConfig& config,
    DetectProgress progress) {
  if (auto refused = check_settings(sample_rate, hop, config)) {
    return std::unexpected(std::move(*refused));
  }
  std::vector<const Note*> selected;
  for (const Note& note : notes) {
    if (note.kind == NoteKind::active && note.analysed.plausibility > 0.0f) {
      selected.push_back(&note);
    }
  }
  std::vector<Note> out;
  if (selected.empty()) return std::optional(std::move(out));

  const WindowTables tables(config.window, samples.size());
  const bool fits = tables.window.size() == config.window;
  const std::size_t batch = std::max<std::size_t>(config.progress_batch_notes, 1);
  const std::shared_ptr<AnalysisPool> pool = analysis_thread_pool();
  std::vector<std::optional<OctaveEvidence>> evidence(std::min(batch, selected.size()));

  for (std::size_t begin = 0; begin < selected.size(); begin += batch) {
    const std::size_t count = std::min(batch, selected.size() - begin);
    auto work = [&] {
      parallel_for(count, 1, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> windowed(fits ? config.window : 0);
        for (std::size_t i = lo; i < hi; ++i) {
          evidence[i] = fits ? measure(samples, sample_rate, hop, config, *selected[begin + i],
                                       tables.window, windowed)
                             : std::nullopt;
        }
      });
    };
    if (pool) {
      pool->install(work);
    } else {
      work();
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!evidence[i]) continue;
      detail::append_octave_alternatives(*selected[begin + i], *evidence[i], config, id_counter,
                                         out);
    }
    const std::size_t done = std::min(selected.size(), begin + count);
    if (!report_progress(progress,
                         static_cast<float>(done) /
                             static_cast<float>(std::max<std::size_t>(selected.size(), 1)))) {
      return std::optional<std::vector<Note>>{};
    }
  }
  return std::optional(std::move(out));
}

}  // namespace nv
