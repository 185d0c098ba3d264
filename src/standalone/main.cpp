// norvane-vantone-standalone: the editor in a window of its own.
#include <string>
#include <vector>

#include "standalone/startup.hpp"

int main(int argc, char** argv) {
  return nv::standalone::standalone_main(std::vector<std::string>(argv + 1, argv + argc));
}
