// Fuzzes the reading of a detection entry inside a sound archive whose
// "project.json" names source 1: the input is "detection/1.bin".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_wrap.hpp"
#include "model/storage/project_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto archive =
      nv::fuzz::archive_of(nv::fuzz::one_source_project(), "detection/1.bin", bytes);
  if (!archive) __builtin_trap();
  auto r = nv::read_project(*archive);
  (void)r;
  return 0;
}
