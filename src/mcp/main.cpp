// norvane-vantone-mcp: the MCP server (see mcp/mcp.hpp).

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mcp/mcp.hpp"
#include "nn/net_model.hpp"

int main(int argc, char** argv) {
  // Before any thread starts: see the function.
  nv::keep_runtime_usage_unrecorded();
  // An agent that closed its end makes writes fail; the server goes on
  // reading until its input ends.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write that passes it ("File too large")
  // rather than ending the session.
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const nv::mcp::ReadBytes input = [](char* buffer, std::size_t size) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  return nv::mcp::mcp_main(args, input, std::cout, std::cerr);
}
