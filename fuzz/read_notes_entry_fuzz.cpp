// Fuzzes the reading of a notes entry inside a sound archive whose
// "project.json" names source 1: the input is "notes/1.json".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_wrap.hpp"
#include "model/storage/project_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto archive = nv::fuzz::archive_of(nv::fuzz::one_source_project(), "notes/1.json", text);
  if (!archive) __builtin_trap();
  auto r = nv::read_project(*archive);
  // Whatever is read holds the invariants the reader promises.
  if (r) {
    for (const nv::Note& n : r->sources.at(0).notes) {
      if (n.span.end < n.span.start) __builtin_trap();
    }
  }
  return 0;
}
