// Reading the host's state stream.
#include "vst3/component.hpp"

namespace nv::vst3 {

std::string read_state_stream(void* stream) {
  constexpr std::int32_t chunk = 65536;
  constexpr std::size_t limit = std::size_t{1} << 31;  // 2 GiB
  const BStreamTable& t = table_of<BStreamTable>(stream);
  std::string bytes;
  while (bytes.size() <= limit) {
    const std::size_t at = bytes.size();
    bytes.resize(at + chunk);
    std::int32_t got = 0;
    const tresult r = t.read(stream, bytes.data() + at, chunk, &got);
    // A host that reports more than it was asked for is held to the request.
    const std::size_t kept = got > 0 ? static_cast<std::size_t>(std::min(got, chunk)) : 0;
    bytes.resize(at + kept);
    if (r != kResultOk || got <= 0) break;
  }
  return bytes;
}

}  // namespace nv::vst3
