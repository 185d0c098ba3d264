/*
 * Fills buffers from getrandom until they are full, and compares texts by gathering all byte
 * differences before deciding.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace nv {

std::expected<void, Error> fill_random(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(make_error("getrandom: " + std::system_category().message(errno)));
    }
    // The kernel may return fewer bytes than asked, so the next call continues after those already
    // filled.
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early-exit memcmp.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // OR never clears a bit, so one mismatch lasts to the end.
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace nv
