// norvane-vantone-standalone: the editor in a window of its own.
#include <string>
#include <vector>

#include "nn/net_model.hpp"
#include "standalone/startup.hpp"

int main(int argc, char** argv) {
  // Before any thread starts: see the function.
  nv::keep_runtime_usage_unrecorded();
  return nv::standalone::standalone_main(std::vector<std::string>(argv + 1, argv + argc));
}
