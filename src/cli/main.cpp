// norvane-vantone: the command-line program (see cli/cli.hpp).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/runtime/beat_job.hpp"
#include "math/analysis_pool.hpp"
#include "nn/net_model.hpp"

namespace {

// Builds whose leak checker runs at exit release everything, so that a leak
// is still seen; the others leave without it (below).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReleaseAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kReleaseAtExit = true;
#else
constexpr bool kReleaseAtExit = false;
#endif
#else
constexpr bool kReleaseAtExit = false;
#endif

// Once every output is written, closed and flushed, what is left is memory
// the system takes back anyway: the loaded models, the inference runtime's
// sessions, the caches. Freeing it piece by piece takes tens of milliseconds
// on one thread after the work is done. The process's own threads (the
// import beat worker's, the analysis pool's) are still ended and joined
// first; should one not end in time, the program ends the ordinary way.
[[noreturn]] void leave(int status) {
  if (std::fflush(nullptr) != 0) {
    std::cerr << "Error: standard output could not be written\n";
    status = EXIT_FAILURE;
  }
  if (kReleaseAtExit) std::exit(status);
  // The beat worker's job holds a handle of the pool: it ends first.
  nv::import_beat_worker().stop();
  if (!nv::shutdown_analysis_pool(std::chrono::seconds(5))) std::exit(status);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: see the function.
  nv::keep_runtime_usage_unrecorded();
  // A closed pipe is a failed write that the program reports, not a signal
  // that ends it with another status.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit: the write that passes it fails with "File
  // too large", its temporary file is removed and the old file kept, instead
  // of the program dying mid-save without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = EXIT_SUCCESS;
  {
    std::vector<std::string> args(argv + 1, argv + argc);
    nv::cli::CliIo io{std::cout, std::cerr, !kReleaseAtExit};
    status = nv::cli::cli_main(args, io);
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "Error: standard output could not be written\n";
    status = EXIT_FAILURE;
  }
  leave(status);
}
