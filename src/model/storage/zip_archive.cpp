#include "model/storage/zip_archive.hpp"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "model/storage/detail/deflate_blocks.hpp"
#include "platform/large_buffer.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv {

namespace {

constexpr zip_uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;

// The piece map: an extra field of the central directory header of an entry
// that our writer deflated in pieces (below). A version byte, then for each
// piece in order its size and its compressed size, 32-bit little-endian each.
// Every piece but the last ends on a byte boundary between two deflate blocks,
// and no piece reaches back before its own start.
constexpr zip_uint16_t kPieceMapId = 0x6E76;  // "vn"
constexpr unsigned char kPieceMapVersion = 1;
constexpr std::size_t kMostMappedPieces = (0xFFFF - 1) / 8;

std::string error_text(zip_error_t* e) {
  return zip_error_strerror(e);
}

ProjectError zip_error(zip_t* za) {
  return ProjectError::zip(zip_strerror(za));
}

std::uint32_t crc_of_piece(const char* data, std::size_t size) {
  return libdeflate_crc32(0, data, size);
}

std::uint32_t get_le(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

// True when every entry of the central directory has its local header inside
// the data before the directory, with the local signature and the same name.
// Archives that need ZIP64 records are not examined (false).
bool local_headers_sound(std::string_view b) {
  constexpr std::size_t kEndRecord = 22;  // end of central directory, without comment
  constexpr std::size_t kCentral = 46;    // central directory entry, fixed part
  constexpr std::size_t kLocal = 30;      // local header, fixed part
  if (b.size() < kEndRecord) return false;
  const std::size_t lowest = b.size() > kEndRecord + 0xFFFF ? b.size() - kEndRecord - 0xFFFF : 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t at = b.size() - kEndRecord + 1; at-- > lowest;) {
    if (b.compare(at, 4, "PK\x05\x06") == 0) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return false;
  const std::uint32_t count = get_le(b, end + 10, 2);
  const std::uint64_t size = get_le(b, end + 12, 4);
  const std::uint64_t offset = get_le(b, end + 16, 4);
  if (count == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) return false;
  if (offset + size > end) return false;
  std::uint64_t pos = offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + kCentral > offset + size || b.compare(pos, 4, "PK\x01\x02") != 0) return false;
    const std::uint32_t name_len = get_le(b, pos + 28, 2);
    const std::uint32_t extra_len = get_le(b, pos + 30, 2);
    const std::uint32_t comment_len = get_le(b, pos + 32, 2);
    const std::uint64_t local = get_le(b, pos + 42, 4);
    if (pos + kCentral + name_len > offset + size || local + kLocal + name_len > offset) {
      return false;
    }
    if (b.compare(local, 4, "PK\x03\x04") != 0 || get_le(b, local + 26, 2) != name_len ||
        b.substr(local + kLocal, name_len) != b.substr(pos + kCentral, name_len)) {
      return false;
    }
    pos += kCentral + name_len + extra_len + comment_len;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

struct ZipArchive::Impl {
  zip_t* za = nullptr;
  std::size_t size = 0;  // of the archive's bytes
  ~Impl() {
    if (za != nullptr) zip_discard(za);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ProjectError> ZipArchive::open(std::string_view bytes) {
  return catch_out_of_memory([&] { return open_checked(bytes); });
}

std::expected<ZipArchive, ProjectError> ZipArchive::open_checked(std::string_view bytes) {
  // libzip takes an empty buffer for a new, empty archive; as input it is not one.
  if (bytes.empty()) return std::unexpected(ProjectError::zip("Not a zip archive"));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  const int code = za == nullptr ? zip_error_code_zip(&err) : ZIP_ER_OK;
  if ((code == ZIP_ER_INCONS && local_headers_sound(bytes)) || code == ZIP_ER_EXISTS) {
    // This libzip finds an entry with a data descriptor inconsistent when its
    // local header holds some of the sizes but not all, as Info-ZIP writes it
    // when streaming. Such an archive is sound once its local headers are:
    // open it without the library's check. Sizes and CRCs are still checked
    // on reading. A name given twice is opened the same way, so that the
    // check below names it as a malformed archive.
    zip_error_fini(&err);
    zip_error_init(&err);
    za = zip_open_from_source(src, ZIP_RDONLY, &err);
  }
  if (za == nullptr) {
    zip_source_free(src);
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&err);
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  impl->size = bytes.size();

  // Look-up is by name, so a name given twice would make the content depend
  // on which copy the library finds first.
  const zip_int64_t n = zip_get_num_entries(za, 0);
  std::unordered_set<std::string> names;
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return std::unexpected(zip_error(za));
    if (!names.emplace(name).second) {
      return std::unexpected(ProjectError::malformed(std::string("duplicate entry ") + name));
    }
  }
  return ZipArchive(std::move(impl));
}

std::size_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

constexpr unsigned kMaxCrcThreads = 16;
constexpr std::size_t kCrcPiece = std::size_t{4} << 20;

// The CRC-32 of `data`, in pieces on several threads when it is long.
std::uint32_t crc_of(std::string_view data) {
  const char* bytes = data.data();
  const std::size_t pieces = (data.size() + kCrcPiece - 1) / kCrcPiece;
  if (pieces <= 1) return crc_of_piece(bytes, data.size());
  const auto length = [&](std::size_t i) {
    return std::min(kCrcPiece, data.size() - i * kCrcPiece);
  };
  std::vector<std::uint32_t> crcs(pieces);
  auto job = [&](std::size_t i) { crcs[i] = crc_of_piece(bytes + i * kCrcPiece, length(i)); };
  run_jobs(pieces, kMaxCrcThreads, "nv-zip-crc", job);
  uLong crc = crcs[0];
  for (std::size_t i = 1; i < pieces; ++i)
    crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(length(i)));
  return static_cast<std::uint32_t>(crc);
}

// A raw deflate stream inflated into a buffer of `size` bytes (and one more,
// to tell a stream that holds more than that).
std::expected<std::string, ProjectError> inflate_into(std::string_view packed, std::uint64_t size,
                                                      const std::string& key) {
  std::string out;
  // Pages the stream never reaches are never touched.
  out.resize_and_overwrite(static_cast<std::size_t>(size) + 1,
                           [](char*, std::size_t n) { return n; });
  hint_large_buffer(out.data(), out.size());
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(project_out_of_memory());
  constexpr std::size_t kStep = std::size_t{1} << 30;
  auto* in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  auto* to = reinterpret_cast<Bytef*>(out.data());
  std::size_t in_left = packed.size();
  std::size_t out_left = out.size();
  int r = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && in_left > 0) {
      z.next_in = in;
      z.avail_in = static_cast<uInt>(std::min(in_left, kStep));
      in += z.avail_in;
      in_left -= z.avail_in;
    }
    if (z.avail_out == 0 && out_left > 0) {
      z.next_out = to;
      z.avail_out = static_cast<uInt>(std::min(out_left, kStep));
      to += z.avail_out;
      out_left -= z.avail_out;
    }
    if (z.avail_out == 0) break;  // one byte past the recorded size made
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK) break;
    if (z.avail_in == 0 && in_left == 0 && z.avail_out > 0) {
      r = Z_BUF_ERROR;  // all of the data read, and the stream goes on
      break;
    }
  }
  const std::uint64_t made = z.total_out;
  const std::string message = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (made > size)
    return std::unexpected(ProjectError::io(key + ": more data than its recorded size"));
  if (r == Z_MEM_ERROR) return std::unexpected(project_out_of_memory());
  if (r == Z_OK || r == Z_BUF_ERROR)
    return std::unexpected(ProjectError::io(key + ": the compressed data ends early"));
  if (r != Z_STREAM_END)
    return std::unexpected(
        ProjectError::io(key + ": " + (message.empty() ? "corrupt data" : message)));
  out.resize(static_cast<std::size_t>(made));
  return out;
}

constexpr unsigned kMaxInflateThreads = 16;

struct MappedPiece {
  std::size_t packed_at = 0;
  std::size_t packed = 0;
  std::size_t at = 0;
  std::size_t size = 0;
};

// The pieces of an entry's piece map, when it has one that describes exactly
// `packed` compressed and `size` uncompressed bytes in two or more pieces.
std::vector<MappedPiece> piece_map(zip_t* za, zip_uint64_t idx, std::size_t packed,
                                   std::uint64_t size) {
  zip_uint16_t length = 0;
  const zip_uint8_t* field =
      zip_file_extra_field_get_by_id(za, idx, kPieceMapId, 0, &length, ZIP_FL_CENTRAL);
  if (field == nullptr || length < 17 || (length - 1) % 8 != 0 || field[0] != kPieceMapVersion) {
    return {};
  }
  const std::string_view data(reinterpret_cast<const char*>(field), length);
  std::vector<MappedPiece> pieces((length - 1) / 8);
  std::uint64_t packed_at = 0;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    MappedPiece& p = pieces[i];
    p.size = get_le(data, 1 + 8 * i, 4);
    p.packed = get_le(data, 5 + 8 * i, 4);
    p.packed_at = static_cast<std::size_t>(packed_at);
    p.at = static_cast<std::size_t>(at);
    if (p.packed == 0) return {};
    packed_at += p.packed;
    at += p.size;
  }
  if (packed_at != packed || at != size) return {};
  return pieces;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What a sync flush ends a piece that goes on with: an empty stored block's
// length and its complement, after its header on the byte boundary before.
constexpr std::string_view kFlushEnd("\0\0\xFF\xFF", 4);
// An empty final block (fixed codes: the final flag, the block type and the
// end-of-block code in ten bits): put after such a piece, it ends the stream
// there, so that the piece inflates as a whole stream of its own.
constexpr std::string_view kFinalEmptyBlock("\x03\x00", 2);

// The entry inflated piece by piece on several threads, each piece on its
// own from an empty window, and its CRC-32; none unless every piece but the
// last ends with a sync flush's empty stored block and, with an empty final
// block put after it, inflates to exactly its size from exactly those bytes,
// and the last ends the stream with exactly its size. No piece may reach
// back before its start (the inflater refuses a distance past what it made),
// so what comes out is then what one pass over the whole stream makes, which
// the entry's CRC-32 confirms (the caller reads the entry again in one pass
// when it does not); anything else is left to that pass, which tells what is
// wrong.
std::optional<std::string> inflate_pieces(std::string_view packed,
                                          const std::vector<MappedPiece>& pieces,
                                          std::uint64_t size, std::uint32_t& crc) {
  std::string out;
  out.resize_and_overwrite(static_cast<std::size_t>(size), [](char*, std::size_t n) { return n; });
  hint_large_buffer(out.data(), out.size());
  std::vector<std::uint32_t> crcs(pieces.size());
  std::vector<char> sound(pieces.size(), 0);
  auto job = [&](std::size_t i) {
    const MappedPiece& p = pieces[i];
    const bool last = i + 1 == pieces.size();
    std::string_view in = packed.substr(p.packed_at, p.packed);
    std::string ended;
    try {
      if (!last) {
        if (!in.ends_with(kFlushEnd)) return;
        ended.reserve(in.size() + kFinalEmptyBlock.size());
        ended.append(in);
        ended.append(kFinalEmptyBlock);
        in = ended;
      }
    } catch (const std::bad_alloc&) {
      return;
    }
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
        libdeflate_alloc_decompressor());
    if (d == nullptr) return;
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        d.get(), in.data(), in.size(), out.data() + p.at, p.size, &in_used, &out_used);
    sound[i] = r == LIBDEFLATE_SUCCESS && in_used == in.size() && out_used == p.size;
    if (sound[i]) crcs[i] = crc_of_piece(out.data() + p.at, p.size);
  };
  run_jobs(pieces.size(), kMaxInflateThreads, "nv-zip-inflate", job);
  if (std::find(sound.begin(), sound.end(), 0) != sound.end()) return std::nullopt;
  uLong whole = crcs[0];
  for (std::size_t i = 1; i < pieces.size(); ++i)
    whole = crc32_combine(whole, crcs[i], static_cast<z_off_t>(pieces[i].size));
  crc = static_cast<std::uint32_t>(whole);
  return out;
}

std::expected<std::optional<std::string>, ProjectError> read_entry(zip_t* za,
                                                                   std::size_t archive_size,
                                                                   std::string_view name,
                                                                   const ZipEntryLimits& limits) {
  const std::string key(name);
  const zip_int64_t idx = zip_name_locate(za, key.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return std::optional<std::string>();

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &st) != 0) {
    return std::unexpected(zip_error(za));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(ProjectError::zip(key + " is encrypted"));
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(ProjectError::zip(key + ": unsupported compression method"));
  }
  const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
  const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  if (size > limits.max_size) return std::unexpected(ProjectError::malformed(key + " too large"));
  const std::uint64_t packed_size = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  if (limits.max_ratio > 0 && size > limits.ratio_free_size &&
      size / limits.max_ratio > packed_size) {
    return std::unexpected(ProjectError::malformed(key + " inflates more than " +
                                                   std::to_string(limits.max_ratio) +
                                                   " times its compressed size"));
  }

  // The entry's bytes as they are stored, inflated here straight into a
  // buffer of the recorded size: one pass, no copies. The buffer's pages are
  // only touched as data arrives, so a lying size costs address space, not
  // memory, and the data is still held to it.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(za, static_cast<zip_uint64_t>(idx), ZIP_FL_COMPRESSED));
  if (file == nullptr) return std::unexpected(zip_error(za));
  std::string packed;
  packed.resize(static_cast<std::size_t>(std::min<std::uint64_t>(packed_size, archive_size)));
  std::size_t have = 0;
  while (have < packed.size()) {
    const zip_int64_t got = zip_fread(file.get(), packed.data() + have, packed.size() - have);
    if (got < 0) return std::unexpected(ProjectError::io(zip_file_strerror(file.get())));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  packed.resize(have);
  file.reset();

  std::string out;
  std::optional<std::uint32_t> crc;  // of `out`, when the pieces gave it
  if (deflated) {
    const std::vector<MappedPiece> pieces =
        piece_map(za, static_cast<zip_uint64_t>(idx), packed.size(), size);
    std::uint32_t pieces_crc = 0;
    std::optional<std::string> whole =
        pieces.empty() ? std::nullopt : inflate_pieces(packed, pieces, size, pieces_crc);
    // Pieces that do not give the entry's CRC-32 are read again in one pass,
    // whose result or failure is the entry's.
    if (whole && (st.valid & ZIP_STAT_CRC) != 0 && pieces_crc != st.crc) whole.reset();
    if (whole) {
      out = std::move(*whole);
      crc = pieces_crc;
    } else {
      auto inflated = inflate_into(packed, size, key);
      if (!inflated) return std::unexpected(std::move(inflated.error()));
      out = std::move(*inflated);
    }
  } else {
    if (packed.size() > size) {
      return std::unexpected(ProjectError::io(key + ": more data than its recorded size"));
    }
    out = std::move(packed);
  }
  std::string().swap(packed);
  if (out.size() != size) {
    return std::unexpected(ProjectError::io(key + ": less data than its recorded size"));
  }
  if ((st.valid & ZIP_STAT_CRC) != 0 && (crc ? *crc : crc_of(out)) != st.crc) {
    return std::unexpected(ProjectError::io(key + ": CRC error"));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace

std::expected<std::optional<std::string>, ProjectError> read_zip_entry(
    ZipArchive& archive, std::string_view name, const ZipEntryLimits& limits) {
  return catch_out_of_memory(
      [&] { return read_entry(archive.impl_->za, archive.impl_->size, name, limits); });
}

// ---------------------------------------------------------------- writing
//
// The archive is assembled here rather than by libzip, so that entries are
// compressed once each and in parallel. Every entry is cut into pieces of a
// fixed size; each piece is deflated on its own, from an empty window, and
// all but the last end on a byte boundary (a sync flush), so that the pieces
// joined are the entry's one deflate stream. The cut never depends on the
// number of threads, and neither do the bytes. An entry of more than one
// piece carries the pieces' sizes in an extra field of its central directory
// header (the piece map, below), which lets our reader inflate the pieces in
// parallel; other readers pass over it. Archives past the 32-bit sizes and
// offsets go through libzip, which writes ZIP64 records.

namespace {

constexpr std::size_t kPiece = zip_piece_bytes;
constexpr int kDeflateLevel = 6;
constexpr unsigned kMaxDeflateThreads = 16;
// The archive's pieces are copied into it in parts of this many bytes, on
// up to this many threads.
constexpr std::size_t kCopyPart = std::size_t{256} << 10;
constexpr unsigned kMaxCopyThreads = 8;

struct Piece {
  std::size_t entry = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool last = false;
  std::string packed;     // the piece's part of the entry's deflate stream
  std::string_view held;  // where it lies, for a piece held elsewhere
  bool shared = false;
  std::uint32_t crc = 0;
  bool failed = false;
};

// A piece through zlib: stored blocks for level 0, or where libdeflate failed.
bool deflate_piece_with_zlib(std::string_view whole, int level, Piece& piece) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  const std::size_t in = piece.end - piece.begin;
  piece.packed.resize(deflateBound(&z, static_cast<uLong>(in)) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(whole.data() + piece.begin));
  z.avail_in = static_cast<uInt>(in);
  z.next_out = reinterpret_cast<Bytef*>(piece.packed.data());
  z.avail_out = static_cast<uInt>(piece.packed.size());
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  const int r = deflate(&z, flush);
  const bool ok =
      piece.last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  piece.packed.resize(ok ? piece.packed.size() - z.avail_out : 0);
  deflateEnd(&z);
  return ok;
}

// The bit offsets of the final block's header and of its end in a whole raw
// deflate stream, by inflating it (Z_BLOCK stops after each block), which
// also proves it sound; false when it is not, or is not exactly `packed`.
bool final_block_by_inflating(std::string_view packed, std::uint64_t& final_header,
                              std::uint64_t& end) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  unsigned char scratch[1 << 14];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  final_header = 0;
  end = 0;
  bool ended = false;
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    // Z_BLOCK stops after each block, with the bits of the last byte taken
    // that are not yet used, and whether the block was the final one.
    r = inflate(&z, Z_BLOCK);
    if (r == Z_OK && (z.data_type & 128) != 0) {
      const std::uint64_t at = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
      if ((z.data_type & 64) != 0) {
        end = at;
        ended = true;
      } else {
        final_header = at;
      }
    }
  }
  const bool whole = r == Z_STREAM_END && ended && z.total_in == packed.size();
  inflateEnd(&z);
  return whole;
}

// Turns a whole raw deflate stream into one that goes on: the final block's
// flag is cleared, and an empty stored block (what a sync flush writes) ends
// it on a byte boundary. The final block is found by walking the blocks'
// codes and symbols (detail/deflate_blocks.hpp), a fraction of the time
// inflating the piece again takes; a stream the walk refuses is left to
// zlib's inflater to judge. False when it is not sound, or is not exactly
// `packed`.
bool continue_stream(std::string& packed) {
  std::uint64_t final_header = 0;
  std::uint64_t end = 0;
  if (const std::optional<detail::DeflateFinalBlock> found = detail::deflate_final_block(packed)) {
    final_header = found->header_bit;
    end = found->end_bit;
  } else if (!final_block_by_inflating(packed, final_header, end)) {
    return false;
  }
  packed[final_header / 8] =
      static_cast<char>(packed[final_header / 8] & ~(1u << (final_header % 8)));
  // The stored block's header: three zero bits after the final block, then
  // zeros to the byte boundary, then its length 0 and that length's complement.
  const auto spare = static_cast<unsigned>(packed.size() * 8 - end);
  packed.back() = static_cast<char>(static_cast<unsigned char>(packed.back()) & (0xFFu >> spare));
  if (spare < 3) packed.push_back('\0');
  packed.append("\0\0\xFF\xFF", 4);
  return true;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The piece's part of the entry's stream. Deflate at the entry's level goes
// through libdeflate, which compresses whole buffers only: all but the last
// piece are then made to go on (above).
bool deflate_piece(std::string_view whole, int level, Piece& piece) {
  if (level == 0) return deflate_piece_with_zlib(whole, level, piece);
  std::unique_ptr<libdeflate_compressor, CompressorFree> kept(libdeflate_alloc_compressor(level));
  libdeflate_compressor* const c = kept.get();
  if (c == nullptr) return false;
  const std::size_t in = piece.end - piece.begin;
  // The room is written by the compressor, never read: left as it comes.
  piece.packed.resize_and_overwrite(libdeflate_deflate_compress_bound(c, in) + 8,
                                    [](char*, std::size_t n) { return n; });
  const std::size_t made = libdeflate_deflate_compress(c, whole.data() + piece.begin, in,
                                                       piece.packed.data(), piece.packed.size());
  piece.packed.resize(made);
  if (made > 0 && (piece.last || continue_stream(piece.packed))) return true;
  return deflate_piece_with_zlib(whole, level, piece);
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

struct ZipWriter::Impl {
  struct Entry {
    std::string name;
    std::string content;
    Method method = Method::deflate;
    std::vector<ZipPiece> deflated;  // its pieces, when they were deflated apart
    std::shared_ptr<const std::vector<ZipPiece>> shared;  // or held elsewhere
  };
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;
  bool finished = false;

  std::expected<void, ProjectError> add(std::string_view name, Entry entry);
  std::expected<ZipBytes, ProjectError> finish_here();
  std::expected<std::string, ProjectError> finish_with_libzip();
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<ZipWriter, ProjectError> ZipWriter::create() {
  return catch_out_of_memory([]() -> std::expected<ZipWriter, ProjectError> {
    return ZipWriter(std::make_unique<Impl>());
  });
}

std::expected<void, ProjectError> ZipWriter::Impl::add(std::string_view name, Entry entry) {
  if (finished) return std::unexpected(ProjectError::zip("archive already finished"));
  return catch_out_of_memory([&]() -> std::expected<void, ProjectError> {
    if (name.empty() || name.size() > 0xFFFF) {
      return std::unexpected(ProjectError::zip("Invalid argument"));
    }
    if (!names.emplace(name).second) {
      return std::unexpected(ProjectError::zip("File already exists"));
    }
    entry.name = std::string(name);
    entries.push_back(std::move(entry));
    return {};
  });
}

std::expected<void, ProjectError> ZipWriter::add(std::string_view name, std::string content,
                                                 Method method) {
  if (impl_ == nullptr) return std::unexpected(ProjectError::zip("archive already finished"));
  return impl_->add(name, {{}, std::move(content), method, {}, nullptr});
}

std::expected<void, ProjectError> ZipWriter::add_deflated(std::string_view name,
                                                          std::vector<ZipPiece> pieces,
                                                          Method method) {
  if (impl_ == nullptr) return std::unexpected(ProjectError::zip("archive already finished"));
  if (!impl_->finished && pieces.empty())
    return std::unexpected(ProjectError::zip("Invalid argument"));
  return impl_->add(name, {{}, {}, method, std::move(pieces), nullptr});
}

std::expected<void, ProjectError> ZipWriter::add_shared(
    std::string_view name, std::shared_ptr<const std::vector<ZipPiece>> pieces, Method method) {
  if (impl_ == nullptr) return std::unexpected(ProjectError::zip("archive already finished"));
  if (!impl_->finished && (pieces == nullptr || pieces->empty()))
    return std::unexpected(ProjectError::zip("Invalid argument"));
  return impl_->add(name, {{}, {}, method, {}, std::move(pieces)});
}

namespace {

std::expected<ZipPiece, ProjectError> zip_piece_at_level(std::string_view content, bool last,
                                                         int level) {
  return catch_out_of_memory([&]() -> std::expected<ZipPiece, ProjectError> {
    Piece piece;
    piece.end = content.size();
    piece.last = last;
    if (!deflate_piece(content, level, piece)) {
      return std::unexpected(project_out_of_memory());
    }
    return ZipPiece{std::move(piece.packed), content.size(),
                    crc_of_piece(content.data(), content.size())};
  });
}

std::expected<std::vector<ZipPiece>, ProjectError> zip_pieces_at_level(std::string_view content,
                                                                       int level) {
  return catch_out_of_memory([&]() -> std::expected<std::vector<ZipPiece>, ProjectError> {
    // Cut as finish_here cuts an entry: pieces of kPiece, at least one.
    const std::size_t count = std::max<std::size_t>(1, (content.size() + kPiece - 1) / kPiece);
    std::vector<std::expected<ZipPiece, ProjectError>> made(
        count, std::unexpected(project_out_of_memory()));
    auto job = [&](std::size_t i) {
      try {
        const std::size_t begin = i * kPiece;
        made[i] = zip_piece_at_level(
            content.substr(begin, std::min(kPiece, content.size() - begin)), i + 1 == count, level);
      } catch (const std::exception&) {
        made[i] = std::unexpected(project_out_of_memory());
      }
    };
    run_jobs(count, kMaxDeflateThreads, "nv-zip-deflate", job);
    std::vector<ZipPiece> pieces;
    pieces.reserve(count);
    for (auto& piece : made) {
      if (!piece) return std::unexpected(std::move(piece.error()));
      pieces.push_back(std::move(*piece));
    }
    return pieces;
  });
}

}  // namespace

std::expected<ZipPiece, ProjectError> deflate_zip_piece(std::string_view content, bool last) {
  return zip_piece_at_level(content, last, kDeflateLevel);
}

std::expected<std::vector<ZipPiece>, ProjectError> deflate_zip_pieces(std::string_view content) {
  return zip_pieces_at_level(content, kDeflateLevel);
}

std::expected<std::vector<ZipPiece>, ProjectError> store_zip_pieces(std::string_view content) {
  return zip_pieces_at_level(content, 0);
}

std::expected<std::string, ProjectError> ZipWriter::finish() {
  auto parts = finish_parts();
  if (!parts) return std::unexpected(std::move(parts.error()));
  return parts->join();
}

std::expected<ZipBytes, ProjectError> ZipWriter::finish_parts() {
  if (impl_ == nullptr || impl_->finished) {
    return std::unexpected(ProjectError::zip("archive already finished"));
  }
  impl_->finished = true;
  auto out = catch_out_of_memory([&] { return impl_->finish_here(); });
  impl_->entries.clear();
  return out;
}

std::expected<std::string, ProjectError> ZipBytes::join() const {
  return catch_out_of_memory([&]() -> std::expected<std::string, ProjectError> {
    // Each part's place; the parts are copied in parts of kCopyPart side by
    // side (most of the copy's time is the system's providing of the
    // string's fresh pages).
    struct Copy {
      std::string_view from;
      std::size_t at = 0;
    };
    std::vector<Copy> copies;
    std::size_t at = 0;
    for (std::string_view part : parts_) {
      for (std::size_t k = 0; k < part.size(); k += kCopyPart)
        copies.push_back({part.substr(k, kCopyPart), at + k});
      at += part.size();
    }
    std::string out;
    out.reserve(at);
    hint_large_buffer(out.data(), out.capacity());
    out.resize_and_overwrite(at, [](char*, std::size_t n) { return n; });
    auto copy = [&](std::size_t k) {
      std::copy(copies[k].from.begin(), copies[k].from.end(),
                out.begin() + static_cast<std::ptrdiff_t>(copies[k].at));
    };
    run_jobs(copies.size(), kMaxCopyThreads, "nv-zip-copy", copy);
    return out;
  });
}

std::expected<ZipBytes, ProjectError> ZipWriter::Impl::finish_here() {
  std::vector<Piece> pieces;
  std::vector<char> ready;  // per piece: deflated apart already
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (entries[e].shared != nullptr) {
      // Referred to, not copied: only the sizes and CRCs are taken here,
      // the bytes are viewed where they are.
      std::size_t at = 0;
      for (const ZipPiece& given : *entries[e].shared) {
        Piece& piece = pieces.emplace_back();
        piece.entry = e;
        piece.begin = at;
        piece.end = at + given.size;
        piece.held = given.packed;
        piece.shared = true;
        piece.crc = given.crc;
        at = piece.end;
      }
      pieces.back().last = true;
      ready.resize(pieces.size(), 1);
      continue;
    }
    if (!entries[e].deflated.empty()) {
      std::size_t at = 0;
      for (ZipPiece& given : entries[e].deflated) {
        Piece& piece = pieces.emplace_back();
        piece.entry = e;
        piece.begin = at;
        piece.end = at + given.size;
        piece.packed = std::move(given.packed);
        piece.crc = given.crc;
        at = piece.end;
      }
      pieces.back().last = true;
      ready.resize(pieces.size(), 1);
      continue;
    }
    const std::size_t size = entries[e].content.size();
    std::size_t at = 0;
    do {
      const std::size_t end = std::min(size, at + kPiece);
      Piece& piece = pieces.emplace_back();
      piece.entry = e;
      piece.begin = at;
      piece.end = end;
      piece.last = end == size;
      at = end;
    } while (at < size);
    ready.resize(pieces.size(), 0);
  }

  // Only the pieces not deflated apart are made here: an archive of such
  // pieces alone starts no thread.
  std::vector<std::size_t> unmade;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!ready[i]) unmade.push_back(i);
  auto job = [&](std::size_t k) {
    Piece& p = pieces[unmade[k]];
    const Entry& entry = entries[p.entry];
    try {
      p.crc = crc_of_piece(entry.content.data() + p.begin, p.end - p.begin);
      const int level = entry.method == Method::deflate ? kDeflateLevel : 0;
      p.failed = !deflate_piece(entry.content, level, p);
    } catch (const std::exception&) {
      p.failed = true;
    }
  };
  run_jobs(unmade.size(), kMaxDeflateThreads, "nv-zip-deflate", job);

  // Sizes and the CRC of each entry, its pieces in order.
  const auto bytes_of = [](const Piece& p) -> std::string_view {
    return p.shared ? p.held : std::string_view(p.packed);
  };
  struct Sizes {
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string map;  // the piece map's field, when there is more than one piece
  };
  std::vector<Sizes> sizes(entries.size());
  std::uint64_t total = 22;
  for (const Piece& p : pieces) {
    if (p.failed) return std::unexpected(project_out_of_memory());
    Sizes& s = sizes[p.entry];
    const std::size_t length = p.end - p.begin;
    s.crc =
        p.begin == 0
            ? p.crc
            : static_cast<std::uint32_t>(crc32_combine(s.crc, p.crc, static_cast<z_off_t>(length)));
    s.size += length;
    s.packed += bytes_of(p).size();
  }
  for (std::size_t i = 0; i < pieces.size();) {
    const std::size_t e = pieces[i].entry;
    std::size_t n = 0;
    while (i + n < pieces.size() && pieces[i + n].entry == e) ++n;
    if (n > 1 && n <= kMostMappedPieces) {
      std::string& map = sizes[e].map;
      put_le(map, kPieceMapId, 2);
      put_le(map, static_cast<std::uint32_t>(1 + 8 * n), 2);
      map.push_back(static_cast<char>(kPieceMapVersion));
      for (std::size_t k = i; k < i + n; ++k) {
        put_le(map, static_cast<std::uint32_t>(pieces[k].end - pieces[k].begin), 4);
        put_le(map, static_cast<std::uint32_t>(bytes_of(pieces[k]).size()), 4);
      }
    }
    i += n;
  }
  for (std::size_t e = 0; e < entries.size(); ++e) {
    total += sizes[e].packed + 2 * entries[e].name.size() + 30 + 46 + sizes[e].map.size();
  }
  constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
  bool fits = total < kLimit && entries.size() < 0xFFFF;
  for (const Sizes& s : sizes) fits = fits && s.size < kLimit && s.packed < kLimit;
  if (!fits) {
    // Pieces deflated apart go back to their entries, which libzip inflates.
    for (std::size_t e = 0, i = 0; e < entries.size(); ++e) {
      if (entries[e].shared != nullptr) entries[e].deflated = *entries[e].shared;
      for (ZipPiece& given : entries[e].deflated) {
        if (!pieces[i].shared) given.packed = std::move(pieces[i].packed);
        ++i;
      }
      while (i < pieces.size() && pieces[i].entry == e) ++i;
    }
    pieces.clear();
    auto whole = finish_with_libzip();
    if (!whole) return std::unexpected(std::move(whole.error()));
    ZipBytes out;
    out.size_ = whole->size();
    out.owned_.push_back(std::move(*whole));
    out.parts_.push_back(out.owned_.back());
    return out;
  }

  // Each local header, then the central directory, made first: the views
  // are taken once none of the strings moves any more.
  std::vector<std::uint32_t> offsets(entries.size());
  std::uint64_t at = 0;
  for (std::size_t e = 0, p = 0; e < entries.size(); ++e) {
    offsets[e] = static_cast<std::uint32_t>(at);
    at += 30 + entries[e].name.size();
    for (; p < pieces.size() && pieces[p].entry == e; ++p) at += bytes_of(pieces[p]).size();
  }
  const auto header = [&](std::string& to, std::size_t e, bool central) {
    const Entry& entry = entries[e];
    const bool utf8 = std::any_of(entry.name.begin(), entry.name.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::uint32_t version = 20;
    put_le(to, central ? 0x02014b50u : 0x04034b50u, 4);
    if (central) put_le(to, (3u << 8) | 63u, 2);  // made by: Unix
    put_le(to, version, 2);
    put_le(to, utf8 ? 1u << 11 : 0u, 2);
    put_le(to, 8u, 2);  // deflate
    put_le(to, kDosTime, 2);
    put_le(to, kDosDate, 2);
    put_le(to, sizes[e].crc, 4);
    put_le(to, static_cast<std::uint32_t>(sizes[e].packed), 4);
    put_le(to, static_cast<std::uint32_t>(sizes[e].size), 4);
    put_le(to, static_cast<std::uint32_t>(entry.name.size()), 2);
    put_le(to, central ? static_cast<std::uint32_t>(sizes[e].map.size()) : 0u, 2);
    if (central) {
      put_le(to, 0, 2);  // comment
      put_le(to, 0, 2);  // disk
      put_le(to, 0, 2);  // internal attributes
      put_le(to, kUnixRegular0644, 4);
      put_le(to, offsets[e], 4);
    }
    to += entry.name;
    if (central) to += sizes[e].map;
  };
  ZipBytes out;
  out.owned_.resize(entries.size() + 1);
  for (std::size_t e = 0; e < entries.size(); ++e) header(out.owned_[e], e, false);
  std::string& directory = out.owned_.back();
  const auto directory_at = static_cast<std::uint32_t>(at);
  for (std::size_t e = 0; e < entries.size(); ++e) header(directory, e, true);
  const auto directory_size = static_cast<std::uint32_t>(directory.size());
  put_le(directory, 0x06054b50u, 4);
  put_le(directory, 0, 2);
  put_le(directory, 0, 2);
  put_le(directory, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(directory, static_cast<std::uint32_t>(entries.size()), 2);
  put_le(directory, directory_size, 4);
  put_le(directory, directory_at, 4);
  put_le(directory, 0, 2);  // comment
  std::size_t own = 0;
  for (const Piece& p : pieces) own += p.shared ? 0 : 1;
  out.pieces_.reserve(own);
  for (Piece& p : pieces)
    if (!p.shared) out.pieces_.push_back(std::move(p.packed));
  for (const Entry& entry : entries)
    if (entry.shared != nullptr) out.held_.push_back(entry.shared);
  out.parts_.reserve(2 * entries.size() + pieces.size() + 1);
  for (std::size_t e = 0, p = 0, k = 0; e < entries.size(); ++e) {
    out.parts_.push_back(out.owned_[e]);
    for (; p < pieces.size() && pieces[p].entry == e; ++p)
      out.parts_.push_back(pieces[p].shared ? pieces[p].held : std::string_view(out.pieces_[k++]));
  }
  out.parts_.push_back(directory);
  out.size_ = static_cast<std::size_t>(at) + directory.size();
  return out;
}

std::expected<std::string, ProjectError> ZipWriter::Impl::finish_with_libzip() {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  // The archive holds a reference of its own; ours keeps the buffer readable
  // after the archive is closed.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_source_free(src);  // the reference the failed open did not take
    zip_source_free(src);
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&err);
  const auto fail = [&](ProjectError e) {
    zip_discard(za);
    zip_source_free(src);
    return std::unexpected(std::move(e));
  };
  for (Entry& entry : entries) {
    if (!entry.deflated.empty()) {
      std::string packed;
      std::uint64_t size = 0;
      for (const ZipPiece& p : entry.deflated) {
        packed += p.packed;
        size += p.size;
      }
      auto content = inflate_into(packed, size, entry.name);
      if (!content) return fail(content.error());
      entry.content = std::move(*content);
      entry.deflated.clear();
    }
    zip_source_t* s = zip_source_buffer(za, entry.content.data(), entry.content.size(), 0);
    if (s == nullptr) return fail(zip_error(za));
    const zip_int64_t idx = zip_file_add(za, entry.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return fail(zip_error(za));
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    const zip_uint32_t level = entry.method == Method::deflate ? kDeflateLevel : 1;
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, level) != 0 ||
        zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) != 0) {
      return fail(zip_error(za));
    }
  }
  if (zip_close(za) != 0) return fail(zip_error(za));

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    auto e = ProjectError::zip(zip_error_strerror(zip_source_error(src)));
    zip_source_free(src);
    return std::unexpected(std::move(e));
  }
  std::string out;
  out.resize((st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0);
  const zip_int64_t got = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  if (got < 0 || static_cast<std::size_t>(got) != out.size()) {
    return std::unexpected(ProjectError::io("could not read the finished archive"));
  }
  return out;
}

}  // namespace nv
