/*
 * Reads a whole file into a string with POSIX calls, up to a byte limit, and hands whole-file
 * writes to write_private_file; both entry points refuse an empty path before touching the file
 * system.
 */
#include "ui/prefs/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.hpp"

namespace nv::ui {

std::expected<std::string, Error> read_text_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
  if (path.empty()) return std::unexpected(make_error("no file path"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(make_error(std::strerror(errno)));
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error number is kept before the close, since close can set errno itself.
      const int e = errno;
      ::close(fd);
      return std::unexpected(make_error(std::strerror(e)));
    }
    if (n == 0) break;
    // Checked before the append, so the text never grows past the limit; a file of exactly
    // max_bytes still passes.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(make_error("the file is larger than any the editor writes"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::expected<void, Error> write_text_file(const std::filesystem::path& path,
                                           std::string_view text) {
  if (path.empty()) return std::unexpected(make_error("no file path"));
  return write_private_file(path, text);
}

}  // namespace nv::ui
