#pragma once
// ZIP archives held in memory: the container of project archives and analysis
// sidecars. Entries are never extracted to paths; they are read whole into
// memory by name.
//
// Reading trusts nothing an archive records about itself: an entry's stated
// size bounds what is read, never what is reserved up front, and a read that
// yields more data than the stated size fails. Writing gives every entry the
// same options: the time 1980-01-01 00:00:00 and the Unix mode 0644 of a
// regular file; every entry is a deflate stream, compressed at level 6 or
// holding the content as it is in deflate's stored blocks, as its adder asks.
//
// A ZipArchive or ZipWriter is used by one thread at a time; separate objects
// are independent. ZipWriter::finish compresses on threads of its own, joined
// before it returns; the bytes it returns do not depend on how many there are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/storage/storage_error.hpp"

namespace nv {

// What one entry may inflate to. An entry recorded larger than `max_size` is
// ProjectError::malformed "<name> too large"; one recorded larger than
// `ratio_free_size` and more than `max_ratio` times its compressed size is
// ProjectError::malformed "<name> inflates more than <ratio> times its
// compressed size". Both are checked before anything is allocated for the
// entry, and the data read is held to the recorded size.
struct ZipEntryLimits {
  std::uint64_t max_size = std::uint64_t{1} << 31;
  // Deflate reaches about 1030:1 at most; what real entries of ours reach
  // (pretty JSON about 20:1, the curves of a silent recording a few hundred)
  // stays below this.
  std::uint64_t max_ratio = 500;
  std::uint64_t ratio_free_size = std::uint64_t{16} << 20;
};

class ZipArchive;

// The whole uncompressed content of the entry named exactly `name`; none when
// there is no such entry. Encrypted entries, bad local headers and compression
// methods other than stored and deflate are ProjectError::zip; an entry over
// the limits is ProjectError::malformed (above); corrupt data, a CRC mismatch,
// data past the recorded size or an allocation that fails are
// ProjectError::io. Nothing throws.
std::expected<std::optional<std::string>, ProjectError> read_zip_entry(
    ZipArchive& archive, std::string_view name, const ZipEntryLimits& limits = {});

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
      ZipArchive& archive, std::string_view name, const ZipEntryLimits& limits);
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  static std::expected<ZipArchive, ProjectError> open_checked(std::string_view bytes);
  std::unique_ptr<Impl> impl_;
};

// One piece of an entry, deflated apart from any writer on any thread: the
// part of the entry's deflate stream that holds `content`, the entry's last
// piece (which ends the stream) when `last`, with the content's size and
// CRC-32. The bytes depend on the content and `last` alone.
struct ZipPiece {
  std::string packed;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};
std::expected<ZipPiece, ProjectError> deflate_zip_piece(std::string_view content, bool last);

// The size of the pieces ZipWriter::finish cuts an entry it was given whole
// into (the last one shorter).
inline constexpr std::size_t zip_piece_bytes = std::size_t{1} << 20;

// A whole entry's pieces as ZipWriter::finish deflates an entry it was given
// whole (the same cut, the same bytes), deflated on threads of their own
// (joined before it returns), for ZipWriter::add_deflated: the entry can be
// compressed while other work goes on.
std::expected<std::vector<ZipPiece>, ProjectError> deflate_zip_pieces(std::string_view content);

// The same for an entry stored (ZipWriter::Method::store): its pieces in
// deflate's stored blocks, the bytes ZipWriter::finish makes of it.
std::expected<std::vector<ZipPiece>, ProjectError> store_zip_pieces(std::string_view content);

// An archive's bytes as the parts they were made of, in file order: the
// local headers, the entries' pieces where they were made (the pieces of an
// entry added shared are not copied) and the central directory. Joined, the
// parts are the archive's bytes, the ones ZipWriter::finish returns; a file
// can be written from them without joining them first. Move-only; the views
// stay valid as long as the object lives, moved or not.
class ZipBytes {
 public:
  ZipBytes() = default;
  ZipBytes(ZipBytes&&) noexcept = default;
  ZipBytes& operator=(ZipBytes&&) noexcept = default;
  ZipBytes(const ZipBytes&) = delete;
  ZipBytes& operator=(const ZipBytes&) = delete;

  std::span<const std::string_view> parts() const { return parts_; }
  std::size_t size() const { return size_; }
  // The parts joined, copied on threads of their own (joined before it
  // returns). An allocation that fails is ProjectError::io.
  std::expected<std::string, ProjectError> join() const;

 private:
  friend class ZipWriter;
  std::vector<std::string> owned_;  // headers and directory, made before the views
  std::vector<std::string> pieces_;
  std::vector<std::shared_ptr<const std::vector<ZipPiece>>> held_;
  std::vector<std::string_view> parts_;
  std::size_t size_ = 0;
};

class ZipWriter {
 public:
  static std::expected<ZipWriter, ProjectError> create();

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  enum class Method { deflate, store };

  // Adds an entry after those added before; a repeated name is refused.
  // Content that deflate hardly shrinks (packed floats) is better stored:
  // copied into stored blocks, at the cost of a copy.
  std::expected<void, ProjectError> add(std::string_view name, std::string content,
                                        Method method = Method::deflate);
  // Adds an entry made of pieces from deflate_zip_piece, in order, only the
  // last made with `last`: it holds their contents joined. Pieces from
  // store_zip_pieces are added with Method::store.
  std::expected<void, ProjectError> add_deflated(std::string_view name,
                                                 std::vector<ZipPiece> pieces,
                                                 Method method = Method::deflate);
  // The same for pieces held elsewhere (an entry two archives share): the
  // archive refers to them, never changes them and keeps them alive until
  // its bytes are let go.
  std::expected<void, ProjectError> add_shared(std::string_view name,
                                               std::shared_ptr<const std::vector<ZipPiece>> pieces,
                                               Method method = Method::deflate);
  // Writes the central directory and returns the archive's bytes. The writer
  // is spent afterwards.
  std::expected<std::string, ProjectError> finish();
  // The same bytes as their parts (ZipBytes), without the copy into one
  // string.
  std::expected<ZipBytes, ProjectError> finish_parts();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nv
