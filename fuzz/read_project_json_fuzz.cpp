// Fuzzes the reading of "project.json" inside a sound archive: the input is
// the document's text, so every input reaches the document reader and the
// checks after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_wrap.hpp"
#include "model/storage/project_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto archive = nv::fuzz::archive_of(text);
  if (!archive) __builtin_trap();  // the writer takes any bytes
  auto r = nv::read_project(*archive);
  (void)r;
  return 0;
}
