#pragma once
// The CPU time of the whole process (every thread of it) spent in a
// benchmark's loop, as a counter per iteration: beside the wall time and the
// calling thread's time it shows what work runs on other threads.

#include <benchmark/benchmark.h>
#include <time.h>

namespace nv::bench {

inline double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Started before the loop, stopped after it: "process_cpu_ms" per iteration.
class ProcessCpu {
 public:
  ProcessCpu() : start_(process_cpu_ms()) {}
  void stop(benchmark::State& state) const {
    state.counters["process_cpu_ms"] =
        benchmark::Counter(process_cpu_ms() - start_, benchmark::Counter::kAvgIterations);
  }

 private:
  double start_;
};

}  // namespace nv::bench
