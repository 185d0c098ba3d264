#pragma once
// ZIP archives held in memory: the container of project archives and analysis
// sidecars. Entries are never extracted to paths; they are read whole into
// memory by name.
//
// Reading trusts nothing an archive records about itself: an entry's stated
// size bounds what is read, never what is reserved up front, and a read that
// yields more data than the stated size fails. Writing gives every entry the
// same options: deflate at level 6, the time 1980-01-01 00:00:00 and the Unix
// mode 0644 of a regular file.
//
// A ZipArchive or ZipWriter is used by one thread at a time; separate objects
// are independent.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/storage/storage_error.hpp"

namespace nv {

class ZipArchive {
 public:
  // Opens `bytes` as an archive; the bytes must outlive the archive. Bytes that
  // are not a ZIP archive give ProjectError::zip; two entries of the same name
  // give ProjectError::malformed.
  static std::expected<ZipArchive, ProjectError> open(std::string_view bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::size_t entry_count() const;

 private:
  friend std::expected<std::optional<std::string>, ProjectError> read_zip_entry(
      ZipArchive& archive, std::string_view name);
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole uncompressed content of the entry named exactly `name`; none when
// there is no such entry. Encrypted entries, bad local headers and compression
// methods other than stored and deflate are ProjectError::zip; an entry
// recorded larger than 2^31 bytes is ProjectError::malformed "<name> too
// large"; corrupt data, a CRC mismatch or data past the recorded size are
// ProjectError::io.
std::expected<std::optional<std::string>, ProjectError> read_zip_entry(ZipArchive& archive,
                                                                       std::string_view name);

class ZipWriter {
 public:
  static std::expected<ZipWriter, ProjectError> create();

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds an entry after those added before; a repeated name is refused.
  std::expected<void, ProjectError> add(std::string_view name, std::string content);
  // Writes the central directory and returns the archive's bytes. The writer
  // is spent afterwards.
  std::expected<std::string, ProjectError> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nv
