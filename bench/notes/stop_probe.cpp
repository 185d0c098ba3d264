// How soon a running note detection can be stopped. Runs `detect_notes` with
// the default settings on a generated sung-like line and records every
// progress report; prints the longest gaps between two reports (with the
// progress values at both ends, which name the stage), then stops the
// detection at a spread of points and prints how long each stop took, from
// the answer "stop" to `detect_notes` returning.
//
//   stop_probe [seconds] [sample rate] [classic|default] [stops]
//   (defaults: 300 s at 48 kHz, the default road, 20 stops)
//
// "classic" runs no network: the boundary trees, the classic tracker and the
// sibilant edges without the classifier, instead of the default road. The pool's size comes from
// NORVANE_VANTONE_ANALYSIS_THREADS.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../bench_signals.hpp"
#include "analysis/notes/detect.hpp"
#include "math/analysis_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Report {
  double at = 0.0;  // seconds since the detection began
  float fraction = 0.0f;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 300.0;
  const auto rate = static_cast<std::uint32_t>(argc > 2 ? std::atol(argv[2]) : 48000);
  const bool classic = argc > 3 && std::strcmp(argv[3], "classic") == 0;
  const int stops = argc > 4 ? std::atoi(argv[4]) : 20;
  if (!(seconds > 0.0) || rate == 0) {
    std::fprintf(stderr, "usage: %s [seconds] [sample rate] [classic|default] [stops]\n", argv[0]);
    return 2;
  }
  auto pool = nv::analysis_thread_pool();
  const std::vector<float> samples = nv::bench::melody(seconds, rate);
  nv::DetectConfig settings = nv::default_detect_config_record();
  if (classic) {
    settings.segment.boundary.scorer = nv::BoundaryScorer::trees;
    settings.tracker = nv::PitchTracker::yin_viterbi;
    settings.segment.sibilant.classifier = false;
  }
  nv::DetectRequest request;
  request.samples = samples;
  request.sample_rate = rate;

  // The whole run, every report recorded.
  std::vector<Report> reports;
  reports.reserve(1 << 20);
  const auto begin = Clock::now();
  nv::DetectProgress record = [&](float x) {
    reports.push_back({seconds_between(begin, Clock::now()), x});
    return true;
  };
  std::uint64_t id = 1;
  auto out = nv::detect_notes(request, id, settings, record);
  const double total = seconds_between(begin, Clock::now());
  if (!out || !*out) {
    std::fprintf(stderr, "the detection failed\n");
    return 1;
  }
  std::printf("audio %.0f s at %u Hz, %zu pool threads, %s road: %.3f s, %zu reports, %zu notes\n",
              seconds, rate, pool ? pool->thread_count() : std::size_t{1},
              classic ? "classic" : "default", total, reports.size(), (*out)->notes.size());

  struct Gap {
    double length;
    float from, to;
  };
  std::vector<Gap> gaps;
  double previous = 0.0;
  float previous_fraction = 0.0f;
  for (const Report& r : reports) {
    gaps.push_back({r.at - previous, previous_fraction, r.fraction});
    previous = r.at;
    previous_fraction = r.fraction;
  }
  std::sort(gaps.begin(), gaps.end(),
            [](const Gap& a, const Gap& b) { return a.length > b.length; });
  std::printf("longest gaps between reports (s, from -> to):\n");
  for (std::size_t i = 0; i < std::min<std::size_t>(gaps.size(), 8); ++i)
    std::printf("  %.4f  %.6f -> %.6f\n", gaps[i].length, gaps[i].from, gaps[i].to);

  // Stops at a spread of times: the first report at or after the time answers
  // "stop"; the latency runs from that answer to the return.
  double worst = 0.0;
  for (int k = 1; k <= stops; ++k) {
    const double stop_at = total * k / (stops + 1.0);
    bool stopped = false;
    Clock::time_point asked{};
    const auto start = Clock::now();
    nv::DetectProgress stopper = [&](float) {
      if (stopped) return false;
      if (seconds_between(start, Clock::now()) < stop_at) return true;
      stopped = true;
      asked = Clock::now();
      return false;
    };
    std::uint64_t next = 1;
    auto result = nv::detect_notes(request, next, settings, stopper);
    const auto end = Clock::now();
    if (!result) return 1;
    const double latency = stopped ? seconds_between(asked, end) : 0.0;
    const double seen = stopped ? seconds_between(start, asked) - stop_at : 0.0;
    worst = std::max(worst, seen + latency);
    std::printf("stop at %.3f s: seen %.4f s late, returned %.4f s later, %s\n", stop_at, seen,
                latency, *result ? "finished" : "stopped");
  }
  std::printf("worst stop (seen late + return): %.4f s\n", worst);
  return 0;
}
