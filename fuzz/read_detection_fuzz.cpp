// Fuzzes read_detection: any input gives a value or an error, never a crash, a
// leak or an allocation the input cannot justify.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/storage/detection_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = nv::read_detection(bytes);
  (void)r;
  return 0;
}
