// norvane-vantone: the command-line program (see cli/cli.hpp).

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "nn/net_model.hpp"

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
  std::vector<std::string> args(argv + 1, argv + argc);
  nv::cli::CliIo io{std::cout, std::cerr};
  int status = nv::cli::cli_main(args, io);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "Error: standard output could not be written\n";
    status = EXIT_FAILURE;
  }
  return status;
}
