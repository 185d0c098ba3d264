#include "model/storage/zip_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>

namespace nv {

namespace {

// The first reservation of an entry's buffer; it grows while data arrives.
constexpr std::size_t kFirstReserve = std::size_t{1} << 20;
constexpr std::size_t kReadChunk = std::size_t{1} << 16;
constexpr zip_uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;

std::string error_text(zip_error_t* e) {
  return zip_error_strerror(e);
}

ProjectError zip_error(zip_t* za) {
  return ProjectError::zip(zip_strerror(za));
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

std::expected<std::optional<std::string>, ProjectError> read_entry(zip_t* za, std::string_view name,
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
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(ProjectError::zip(key + ": unsupported compression method"));
  }
  const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  if (size > limits.max_size) return std::unexpected(ProjectError::malformed(key + " too large"));
  const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  if (limits.max_ratio > 0 && size > limits.ratio_free_size && size / limits.max_ratio > packed) {
    return std::unexpected(ProjectError::malformed(key + " inflates more than " +
                                                   std::to_string(limits.max_ratio) +
                                                   " times its compressed size"));
  }

  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0));
  if (file == nullptr) return std::unexpected(zip_error(za));

  // The buffer grows as data arrives, doubling but never past the recorded
  // size: a lying size costs nothing up front, and a true one is held once.
  std::string out;
  out.reserve(std::min<std::uint64_t>(size, kFirstReserve));
  for (;;) {
    const std::size_t at = out.size();
    const std::size_t want = at + kReadChunk;
    if (want > out.capacity()) {
      out.reserve(std::max<std::uint64_t>(
          want, std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(out.capacity()),
                                        size + kReadChunk)));
    }
    out.resize(want);
    const zip_int64_t got = zip_fread(file.get(), out.data() + at, kReadChunk);
    if (got < 0) return std::unexpected(ProjectError::io(zip_file_strerror(file.get())));
    out.resize(at + static_cast<std::size_t>(got));
    if (out.size() > size) {
      return std::unexpected(ProjectError::io(key + ": more data than its recorded size"));
    }
    if (got == 0) break;
  }
  const int closed = zip_fclose(file.release());
  if (closed != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, closed);
    auto pe = ProjectError::io(error_text(&e));
    zip_error_fini(&e);
    return std::unexpected(std::move(pe));
  }
  if (out.size() != size) {
    return std::unexpected(ProjectError::io(key + ": less data than its recorded size"));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace

std::expected<std::optional<std::string>, ProjectError> read_zip_entry(
    ZipArchive& archive, std::string_view name, const ZipEntryLimits& limits) {
  return catch_out_of_memory([&] { return read_entry(archive.impl_->za, name, limits); });
}

// ---------------------------------------------------------------- writing

struct ZipWriter::Impl {
  zip_source_t* src = nullptr;  // the in-memory buffer the archive is written into
  zip_t* za = nullptr;
  std::deque<std::string> contents;  // entry data, alive until the archive is closed
  ~Impl() {
    if (za != nullptr) zip_discard(za);
    if (src != nullptr) zip_source_free(src);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<ZipWriter, ProjectError> ZipWriter::create() {
  auto impl = std::make_unique<Impl>();
  zip_error_t err;
  zip_error_init(&err);
  impl->src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (impl->src == nullptr) {
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  // The archive holds a reference of its own; ours keeps the buffer readable
  // after the archive is closed.
  zip_source_keep(impl->src);
  impl->za = zip_open_from_source(impl->src, ZIP_TRUNCATE, &err);
  if (impl->za == nullptr) {
    zip_source_free(impl->src);  // the reference the failed open did not take
    auto e = ProjectError::zip(error_text(&err));
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&err);
  return ZipWriter(std::move(impl));
}

std::expected<void, ProjectError> ZipWriter::add(std::string_view name, std::string content) {
  if (impl_ == nullptr || impl_->za == nullptr) {
    return std::unexpected(ProjectError::zip("archive already finished"));
  }
  zip_t* za = impl_->za;
  const std::string& data = impl_->contents.emplace_back(std::move(content));
  zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
  if (s == nullptr) return std::unexpected(zip_error(za));
  const std::string key(name);
  const zip_int64_t idx = zip_file_add(za, key.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    return std::unexpected(zip_error(za));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) != 0) {
    return std::unexpected(zip_error(za));
  }
  return {};
}

std::expected<std::string, ProjectError> ZipWriter::finish() {
  if (impl_ == nullptr || impl_->za == nullptr) {
    return std::unexpected(ProjectError::zip("archive already finished"));
  }
  if (zip_close(impl_->za) != 0) {
    auto e = zip_error(impl_->za);
    return std::unexpected(std::move(e));
  }
  impl_->za = nullptr;
  impl_->contents.clear();

  zip_source_t* src = impl_->src;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    return std::unexpected(ProjectError::zip(zip_error_strerror(zip_source_error(src))));
  }
  std::string out;
  out.resize((st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0);
  const zip_int64_t got = zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (got < 0 || static_cast<std::size_t>(got) != out.size()) {
    return std::unexpected(ProjectError::io("could not read the finished archive"));
  }
  return out;
}

}  // namespace nv
