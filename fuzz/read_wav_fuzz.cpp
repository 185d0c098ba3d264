// Fuzzes the WAV fast path's header and chunk parsing: the input is the file.
// Whatever it accepts is a buffer of at least one channel and one frame, at a
// rate above 0, with channels of equal length.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/storage/audio_buffer.hpp"
#include "model/storage/audio_file.hpp"

namespace {

// One in-memory file for the whole run, rewritten for every input.
int memory_file() {
  static const int fd = memfd_create("wav-fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (fd < 0) __builtin_trap();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    __builtin_trap();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto r = nv::read_wav_file(path);
  if (r) {
    if (r->channels.empty() || r->sample_rate == 0 || nv::audio_frames(*r) == 0 ||
        !nv::audio_channels_consistent(*r)) {
      __builtin_trap();
    }
  }
  return 0;
}
