#include "analysis/pitch/potential_notes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "analysis/pitch/detail/octave_alternatives.hpp"
#include "math/analysis_pool.hpp"
#include "math/signal.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nv {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Window samples measured between two reads of the stop answer (a few
// hundred windows of the default size).
constexpr std::size_t kWindowSamplesPerStopCheck = std::size_t{1} << 20;

}  // namespace

namespace detail {

// |sum_n xw[n] e^(-2 pi i n cycles[k])|^2 for every k by Goertzel's
// recurrence: s[n] = xw[n] + 2 cos(w) s[n - 1] - s[n - 2], and after the
// last sample the power is s1^2 + s2^2 - 2 cos(w) s1 s2 (s1, s2 the last two
// states). One product and two additions per sample and frequency, where
// rotating a phasor took six products and four additions. In double the
// powers are within about 1e-9 of their size of the exact sums over a
// window of a few thousand samples (the states grow as 1 / sin(w), so the
// lowest frequencies lose the most), far below the float decibels they
// end in. The frequencies run side by side over one pass of the window,
// sixteen at a time; each one's arithmetic is that of a pass of its own, in
// the same order. Compiled also for AVX, picked at run time: lane by lane
// the same products and sums (no fused multiply-add), so the same bits.
// Not under the thread sanitizer: the clones' resolver runs while the
// program is being loaded, before that runtime is up, and its instrumented
// entry crashes there.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void powers_at(std::span<const double> windowed, std::span<const double> cycles,
               std::span<double> out) {
  constexpr std::size_t kLanes = 16;
  for (std::size_t first = 0; first < cycles.size(); first += kLanes) {
    const std::size_t m = std::min(kLanes, cycles.size() - first);
    // Lanes past the last frequency run with a coefficient of 0 and are not read.
    double c[kLanes], s1[kLanes], s2[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
      c[k] = k < m ? 2.0 * std::cos(kTwoPi * cycles[first + k]) : 0.0;
      s1[k] = 0.0;
      s2[k] = 0.0;
    }
    for (double x : windowed) {
      for (std::size_t k = 0; k < kLanes; ++k) {
        const double s = (x - s2[k]) + c[k] * s1[k];
        s2[k] = s1[k];
        s1[k] = s;
      }
    }
    // The difference may round below 0 where the power is below the
    // states' rounding; a power is never negative.
    for (std::size_t k = 0; k < m; ++k)
      out[first + k] = std::fmax(s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k], 0.0);
  }
}

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// Windows whose recurrences run side by side, and the frequencies of each
// a pass takes: two vectors of four doubles.
constexpr std::size_t kGroupWindows = 3;
constexpr std::size_t kGroupLanes = 8;

// One sample of every window: older[v] = (x - older[v]) + c[v] newer[v],
// window w's sample x for its vectors 2w and 2w + 1.
__attribute__((target("avx"))) inline void recurrence_step(__m256d* older, const __m256d* newer,
                                                           const double* c, const double* const* x,
                                                           std::size_t i) {
  for (std::size_t w = 0; w < kGroupWindows; ++w) {
    const __m256d sample = _mm256_set1_pd(x[w][i]);
    for (std::size_t v = 2 * w; v < 2 * w + 2; ++v)
      older[v] = _mm256_add_pd(_mm256_sub_pd(sample, older[v]),
                               _mm256_mul_pd(_mm256_loadu_pd(c + 4 * v), newer[v]));
  }
}

// The recurrences of powers_at for kGroupLanes frequencies of each of
// kGroupWindows windows of n samples, `c` holding their coefficients
// 2 cos(w) window by window (0 past the last frequency), their last two
// states to s1 and s2 in the same layout. One window's recurrences are
// chains of a product and an addition per sample that wait on each other;
// the windows' chains fill those waits, and six of them keep their states
// in registers. Each lane does what powers_at does for its frequency, in
// its order (no fused multiply-add), so the states are the same bits.
__attribute__((target("avx"))) void recurrences_avx(const double* const* x, std::size_t n,
                                                    const double* c, double* s1, double* s2) {
  constexpr std::size_t kVectors = 2 * kGroupWindows;
  // Two samples a step, so that the states trade roles instead of places:
  // before a step p holds s[i - 1] and q s[i - 2]; after its first sample q
  // holds s[i].
  __m256d p[kVectors], q[kVectors];
  for (std::size_t v = 0; v < kVectors; ++v) {
    p[v] = _mm256_setzero_pd();
    q[v] = _mm256_setzero_pd();
  }
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    recurrence_step(q, p, c, x, i);
    recurrence_step(p, q, c, x, i + 1);
  }
  const bool odd = i < n;
  if (odd) recurrence_step(q, p, c, x, i);
  for (std::size_t v = 0; v < kVectors; ++v) {
    _mm256_storeu_pd(s1 + 4 * v, odd ? q[v] : p[v]);
    _mm256_storeu_pd(s2 + 4 * v, odd ? p[v] : q[v]);
  }
}

bool group_kernel_available() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
#endif

}  // namespace

// powers_at of kGroupWindows windows of one length at once, each with its
// own frequencies (as many for all): the same values as a call for each.
void powers_at_group(const std::array<std::span<const double>, 3>& windowed,
                     const std::array<std::span<const double>, 3>& cycles,
                     const std::array<std::span<double>, 3>& out) {
#if defined(__GNUC__) && defined(__x86_64__)
  bool alike = group_kernel_available();
  for (std::size_t w = 1; w < kGroupWindows; ++w)
    alike =
        alike && windowed[w].size() == windowed[0].size() && cycles[w].size() == cycles[0].size();
  if (alike) {
    const double* x[kGroupWindows];
    for (std::size_t w = 0; w < kGroupWindows; ++w) x[w] = windowed[w].data();
    for (std::size_t first = 0; first < cycles[0].size(); first += kGroupLanes) {
      const std::size_t m = std::min(kGroupLanes, cycles[0].size() - first);
      double c[kGroupWindows * kGroupLanes], s1[kGroupWindows * kGroupLanes],
          s2[kGroupWindows * kGroupLanes];
      for (std::size_t w = 0; w < kGroupWindows; ++w)
        for (std::size_t k = 0; k < kGroupLanes; ++k)
          c[w * kGroupLanes + k] = k < m ? 2.0 * std::cos(kTwoPi * cycles[w][first + k]) : 0.0;
      recurrences_avx(x, windowed[0].size(), c, s1, s2);
      for (std::size_t w = 0; w < kGroupWindows; ++w) {
        for (std::size_t k = 0; k < m; ++k) {
          const std::size_t j = w * kGroupLanes + k;
          out[w][first + k] = std::fmax(s1[j] * s1[j] + s2[j] * s2[j] - c[j] * s1[j] * s2[j], 0.0);
        }
      }
    }
    return;
  }
#endif
  for (std::size_t w = 0; w < windowed.size(); ++w) powers_at(windowed[w], cycles[w], out[w]);
}

}  // namespace detail

namespace {

using detail::powers_at;
using detail::powers_at_group;

// The window starts of one note, in the order they are measured.
template <typename F>
void for_each_window(std::size_t sample_count, std::uint32_t sample_rate,
                     const AssignConfig& config, const Note& note, F&& visit) {
  const double sr = sample_rate;
  const auto N = static_cast<double>(config.window);
  const double start = static_cast<double>(note.span.start);
  const double end = static_cast<double>(note.span.end);
  const double length = std::fmax(end - start, 0.0);
  const double edge = length * config.edge_share;
  const double first = start + edge;
  const double limit = std::fmax(first + N, end - edge);
  const double step = std::fmax(config.step_seconds * sr, 1.0);
  if (!std::isfinite(first) || !std::isfinite(limit)) return;
  const double len = static_cast<double>(sample_count);
  double p = first;
  do {
    const double s = std::floor(p);
    if (s + N > len) break;
    // A window before the signal's start has nothing to read.
    if (s >= 0.0) visit(p);
    p += step;
  } while (p + N <= limit);
}

// The windowed samples of the window at `p` and the frequencies its powers
// are measured at, in cycles a sample: cycles[2 (j - 1)] at harmonic j,
// cycles[2 (j - 1) + 1] half a harmonic below it.
void prepare_window(std::span<const float> samples, std::uint32_t sample_rate, std::size_t hop,
                    const AssignConfig& config, const Note& note, double p,
                    std::span<const float> window, std::vector<double>& windowed,
                    std::span<double> cycles) {
  const auto at = static_cast<std::size_t>(std::floor(p));
  for (std::size_t n = 0; n < config.window; ++n) {
    windowed[n] = double(samples[at + n]) * double(window[n]);
  }
  double local = 0.0;
  const std::vector<float>& curve = note.analysed.curve;
  const double frame = std::floor(std::trunc(p) / static_cast<double>(hop)) -
                       static_cast<double>(note.analysed.frame_start);
  const double index = std::fmax(frame, 0.0);
  if (index < static_cast<double>(curve.size())) {
    const float v = curve[static_cast<std::size_t>(index)];
    if (std::isfinite(v)) local = v;
  }
  const double sr = sample_rate;
  const double f0 = 440.0 * cents_to_ratio(double(note.analysed.centre_cents) + local - 6900.0);
  for (std::size_t j = 1; j <= config.harmonics; ++j) {
    const double J = static_cast<double>(j);
    cycles[2 * (j - 1)] = J * f0 / sr;
    cycles[2 * (j - 1) + 1] = (J - 0.5) * f0 / sr;
  }
}

// The harmonic and in-between powers of the window at `p`: out[2 (j - 1)]
// at harmonic j, out[2 (j - 1) + 1] half a harmonic below it.
void window_powers(std::span<const float> samples, std::uint32_t sample_rate, std::size_t hop,
                   const AssignConfig& config, const Note& note, double p,
                   std::span<const float> window, std::vector<double>& windowed,
                   std::span<double> cycles, std::span<double> out) {
  prepare_window(samples, sample_rate, hop, config, note, p, window, windowed, cycles);
  powers_at(windowed, cycles.first(2 * config.harmonics), out);
}

// The running sums of one note's windows, added window by window and
// harmonic by harmonic.
struct EvidenceSums {
  double harmonic = 0.0, odd = 0.0, even = 0.0, inter = 0.0;
  void add(std::span<const double> powers, std::size_t harmonics) {
    for (std::size_t j = 1; j <= harmonics; ++j) {
      const double pj = powers[2 * (j - 1)];
      const double qj = powers[2 * (j - 1) + 1];
      harmonic += pj;
      (j % 2 == 1 ? odd : even) += pj;
      inter += qj;
    }
  }
  std::optional<OctaveEvidence> evidence() const {
    if (!(harmonic > 0.0 && even > 0.0)) return std::nullopt;
    return OctaveEvidence{static_cast<float>(10.0 * std::log10(std::fmax(inter / harmonic, 1e-12))),
                          static_cast<float>(10.0 * std::log10(std::fmax(odd / even, 1e-12)))};
  }
};

std::optional<OctaveEvidence> measure(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::size_t hop, const AssignConfig& config, const Note& note,
                                      std::span<const float> window,
                                      std::vector<double>& windowed) {
  if (config.harmonics == 0) return std::nullopt;
  std::vector<double> cycles(2 * config.harmonics);
  std::vector<double> powers(2 * config.harmonics);
  EvidenceSums sums;
  for_each_window(samples.size(), sample_rate, config, note, [&](double p) {
    window_powers(samples, sample_rate, hop, config, note, p, window, windowed, cycles, powers);
    sums.add(powers, config.harmonics);
  });
  return sums.evidence();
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
  const double f = 440.0 * cents_to_ratio(double(note.analysed.centre_cents) - 6900.0);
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
  const bool fits = tables.window.size() == config.window && config.harmonics > 0;
  const std::shared_ptr<AnalysisPool> pool = analysis_thread_pool();
  const std::size_t width = 2 * config.harmonics;

  // The notes batch by batch, their windows a group at a time: each
  // window's powers are measured on the pool into a slot of its own, then
  // added to its note's sums in window order on this thread, so no value
  // depends on the pool. Besides the report after every batch, the stop
  // answer is read after every group, however long the notes are.
  struct Job {
    std::size_t note;
    double p;
  };
  const std::size_t batch = std::max<std::size_t>(config.progress_batch_notes, 1);
  const std::size_t group = std::max<std::size_t>(
      kWindowSamplesPerStopCheck / std::max<std::size_t>(config.window, 1), 1);
  std::vector<Job> jobs;
  jobs.reserve(group);
  std::vector<double> powers;
  std::vector<EvidenceSums> sums(selected.size());
  auto run_jobs = [&] {
    powers.assign(jobs.size() * width, 0.0);
    auto work = [&] {
      // Chunks of three windows, measured side by side (each one's values
      // its own, however the windows are grouped); a shorter last chunk
      // one by one.
      parallel_for(jobs.size(), 3, [&](std::size_t lo, std::size_t hi) {
        std::array<std::vector<double>, 3> windowed;
        std::array<std::vector<double>, 3> cycles;
        for (std::size_t w = 0; w < 3; ++w) {
          windowed[w].resize(config.window);
          cycles[w].resize(width);
        }
        const auto out = [&](std::size_t i) {
          return std::span<double>(powers).subspan(i * width, width);
        };
        std::size_t i = lo;
        for (; i + 3 <= hi; i += 3) {
          for (std::size_t w = 0; w < 3; ++w)
            prepare_window(samples, sample_rate, hop, config, *selected[jobs[i + w].note],
                           jobs[i + w].p, tables.window, windowed[w], cycles[w]);
          powers_at_group({windowed[0], windowed[1], windowed[2]},
                          {cycles[0], cycles[1], cycles[2]}, {out(i), out(i + 1), out(i + 2)});
        }
        for (; i < hi; ++i)
          window_powers(samples, sample_rate, hop, config, *selected[jobs[i].note], jobs[i].p,
                        tables.window, windowed[0], cycles[0], out(i));
      });
    };
    if (pool) {
      pool->install(work);
    } else {
      work();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i)
      sums[jobs[i].note].add(std::span<const double>(powers).subspan(i * width, width),
                             config.harmonics);
    jobs.clear();
  };
  const float total = static_cast<float>(std::max<std::size_t>(selected.size(), 1));
  for (std::size_t begin = 0; begin < selected.size(); begin += batch) {
    const std::size_t end = std::min(selected.size(), begin + batch);
    bool go = true;
    for (std::size_t k = begin; k < end && go && fits; ++k) {
      for_each_window(samples.size(), sample_rate, config, *selected[k], [&](double p) {
        if (!go) return;
        jobs.push_back({k, p});
        if (jobs.size() < group) return;
        run_jobs();
        go = report_progress(progress, static_cast<float>(begin) / total);
      });
    }
    if (!go) return std::optional<std::vector<Note>>{};
    if (!jobs.empty()) run_jobs();
    for (std::size_t k = begin; k < end; ++k) {
      if (const auto e = sums[k].evidence())
        detail::append_octave_alternatives(*selected[k], *e, config, id_counter, out);
    }
    if (!report_progress(progress, static_cast<float>(end) / total)) {
      return std::optional<std::vector<Note>>{};
    }
  }
  return std::optional(std::move(out));
}

}  // namespace nv
