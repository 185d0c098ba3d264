#pragma once
// A file written beside its target and moved over it only once complete, so a
// failed write never destroys the file it was meant to replace.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

namespace nv::detail {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacingFile();

  // Creates a fresh temporary file in the target's folder.
  std::expected<void, std::string> open(const std::filesystem::path& target);
  std::expected<void, std::string> write(const void* data, std::size_t size);
  // Flushes, closes and renames the temporary file over the target.
  std::expected<void, std::string> commit();
  // The temporary file's path while it is open.
  const std::filesystem::path& temporary_path() const { return temp_; }
  // Closes the temporary file and leaves it in place, for a caller that fills
  // and renames it itself.
  void release();

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

// The text of the calling thread's last errno.
std::string errno_text();

// fopen for a path in the platform's own encoding (wide names on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Seeks and tells with 64-bit offsets on every platform.
int seek_file(std::FILE* file, std::int64_t offset, int whence);
std::int64_t tell_file(std::FILE* file);

}  // namespace nv::detail
