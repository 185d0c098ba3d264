/*
 * Writes a file under a fresh temporary name beside its target and renames it over the target at
 * the end. The calls go open(), any number of write(), then commit(), or release() to hand the
 * temporary file to the caller. A non-empty temp_ means this object still has a file on disk to
 * remove, which discard() does on a failed commit, on reopening and on destruction.
 */
#include "model/storage/detail/replacing_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

namespace nv::detail {

// Must run before any other library call that could change errno.
std::string errno_text() {
  return std::generic_category().message(errno);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

int seek_file(std::FILE* file, std::int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence);
#else
  return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t tell_file(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<std::int64_t>(ftello(file));
#endif
}

ReplacingFile::~ReplacingFile() {
  discard();
}

// Closes before removing, since Windows does not delete a file that is open this way. The cleared
// members make a second call harmless.
void ReplacingFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

std::expected<void, std::string> ReplacingFile::open(const std::filesystem::path& target) {
  discard();
  committed_ = false;
  target_ = target;
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  // "wbx" fails when the name exists, so a name taken by another writer is
  // never truncated; a few attempts with fresh names cover collisions.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Random bits fill the upper half and the counter varies the lower, so calls within one
    // process differ even if the random parts coincide.
    const std::uint64_t tag = (static_cast<std::uint64_t>(rd()) << 32) ^ counter.fetch_add(1);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
    // The suffix goes after the full name, "a.bin" becoming "a.bin.<16 hex digits>.tmp", so the
    // file shares the target's folder and the final rename need not cross file systems.
    std::filesystem::path candidate = target;
    candidate += suffix;
    errno = 0;
    std::FILE* f = open_file(candidate, "wbx");
    if (f != nullptr) {
      file_ = f;
      temp_ = std::move(candidate);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(errno_text());
  }
  return std::unexpected(std::string("could not create a temporary file beside the target"));
}

// Clearing temp_ stops discard() from removing the file, and also empties temporary_path(): the
// caller must copy the path first.
void ReplacingFile::release() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  temp_.clear();
}

std::expected<void, std::string> ReplacingFile::write(const void* data, std::size_t size) {
  if (file_ == nullptr) return std::unexpected(std::string("file is not open"));
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
    return std::unexpected(errno_text());
  }
  return {};
}

std::expected<void, std::string> ReplacingFile::commit() {
  if (file_ == nullptr) return std::unexpected(std::string("file is not open"));
  std::FILE* f = file_;
  // Cleared now so that discard() below cannot close the stream a second time.
  file_ = nullptr;
  const bool flushed = std::fflush(f) == 0;
  // Saved at once, because fclose may overwrite errno. The stream is closed even when the flush
  // failed.
  const std::string flush_error = flushed ? std::string() : errno_text();
  if (std::fclose(f) != 0 || !flushed) {
    std::string text = flushed ? errno_text() : flush_error;
    discard();
    return std::unexpected(std::move(text));
  }
  std::error_code ec;
  std::filesystem::rename(temp_, target_, ec);
  if (ec) {
    discard();
    return std::unexpected(ec.message());
  }
  committed_ = true;
  temp_.clear();
  return {};
}

}  // namespace nv::detail
