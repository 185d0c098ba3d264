#pragma once
// Runs an outside peer program (sox, rubberband) once per benchmark
// iteration, waiting for it; the benchmark is skipped with a message when
// the program is missing or fails. The peer's own output is left alone.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace nv::bench {

// `args[0]` is the program, looked up on PATH. False when the benchmark was
// skipped.
inline bool run_peer_each_iteration(benchmark::State& state, std::vector<std::string> args,
                                    const char* install_hint) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError((args[0] + " not found (" + install_hint + ")").c_str());
      return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((args[0] + " failed").c_str());
      return false;
    }
  }
  return true;
}

}  // namespace nv::bench
