#include "model/storage/file_access.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

#include "model/storage/detail/replacing_file.hpp"
#include "platform/thread_name.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

constexpr std::uint64_t MiB = 1024ull * 1024ull;

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

Error path_error(const std::filesystem::path& path, std::string_view text) {
  std::string m = path_text(path);
  m += ": ";
  m += text;
  return make_error(std::move(m));
}

Error errno_error(const std::filesystem::path& path, int error_number) {
  return path_error(path, std::generic_category().message(error_number));
}

// The path with every existing part resolved through symbolic links, made
// absolute; parts that do not exist yet are kept as written.
std::expected<std::filesystem::path, Error> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(path_error(path, ec.message()));
  std::filesystem::path out = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::unexpected(path_error(path, ec.message()));
  return out.lexically_normal();
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // the empty part after a final separator
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

// Opens `relative` under the folder descriptor without leaving it: no "..",
// absolute link or link that points out of the folder is followed, at any
// step, so a folder swapped for a link to elsewhere between the check of a
// path and its use fails (EXDEV) instead of reaching outside. Kernels
// without openat2 get a walk that follows no link at all.
int open_beneath(int folder, const std::filesystem::path& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS) return -1;
    break;
  }
  int at = ::dup(folder);
  if (at < 0) return -1;
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".." || parts[i].empty()) {
      ::close(at);
      errno = EXDEV;
      return -1;
    }
    const bool last = i + 1 == parts.size();
    const int next = ::openat(at, parts[i].c_str(),
                              (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(at);
    if (next < 0) {
      errno = e == ELOOP ? EXDEV : e;
      return -1;
    }
    at = next;
  }
  return at;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A confined path taken apart: the allowed folder it lies in, opened, and
// the rest of the path below it.
struct Beneath {
  UniqueFd root;
  std::filesystem::path relative;  // empty for the allowed folder itself
};

std::expected<Beneath, Error> beneath(const FileAccess& access,
                                      const std::filesystem::path& named) {
  auto target = resolved(named);
  if (!target) return std::unexpected(target.error());
  for (const std::filesystem::path& folder : access.allowed_folders) {
    auto root = resolved(folder);
    if (!root || !inside(*target, *root)) continue;
    const int fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(named, errno));
    std::filesystem::path relative = target->lexically_relative(*root);
    if (relative == ".") relative.clear();
    return Beneath{UniqueFd(fd), std::move(relative)};
  }
  return std::unexpected(path_error(named, "outside the allowed folders"));
}

std::string beneath_text(int error_number) {
  return error_number == EXDEV ? std::string("outside the allowed folders")
                               : std::generic_category().message(error_number);
}

// The target's folder held by a descriptor, and the target's path through
// it ("/proc/self/fd/N/name"): whatever happens to the path's folders
// afterwards, everything done through that path stays in the folder that
// was checked.
struct PinnedTarget {
  UniqueFd folder;
  std::filesystem::path path;
};

std::expected<UniqueFd, Error> open_folder_beneath(const Beneath& place,
                                                   const std::filesystem::path& named,
                                                   const std::filesystem::path& folder,
                                                   bool create) {
  const int whole =
      open_beneath(place.root.get(), folder.empty() ? "." : folder, O_PATH | O_DIRECTORY);
  if (whole >= 0) return UniqueFd(whole);
  if (errno != ENOENT || !create) {
    if (errno == ENOENT) return std::unexpected(path_error(named.parent_path(), "no such folder"));
    return std::unexpected(path_error(named, beneath_text(errno)));
  }
  // Made one folder at a time, each step opened beneath the allowed folder.
  std::filesystem::path prefix;
  UniqueFd at(::dup(place.root.get()));
  for (const std::filesystem::path& part : folder) {
    prefix /= part;
    int fd = open_beneath(place.root.get(), prefix, O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(errno_error(named.parent_path(), errno));
      fd = open_beneath(place.root.get(), prefix, O_PATH | O_DIRECTORY);
    }
    if (fd < 0) return std::unexpected(path_error(named, beneath_text(errno)));
    at = UniqueFd(fd);
  }
  return at;
}

std::filesystem::path through(int folder, const std::filesystem::path& name) {
  return std::filesystem::path("/proc/self/fd") / std::to_string(folder) / name;
}

std::expected<PinnedTarget, Error> pin_target(const FileAccess& access,
                                              const std::filesystem::path& named,
                                              WriteOptions options) {
  if (named.empty()) return std::unexpected(make_error("empty file path"));
  if (access.confined) {
    auto place = beneath(access, named);
    if (!place) return std::unexpected(place.error());
    if (place->relative.empty()) return std::unexpected(path_error(named, "not a regular file"));
    auto folder =
        open_folder_beneath(*place, named, place->relative.parent_path(), options.create_parents);
    if (!folder) return std::unexpected(folder.error());
    const int fd = folder->get();
    return PinnedTarget{std::move(*folder), through(fd, place->relative.filename())};
  }
  std::filesystem::path path = named;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The link stays a link: the new content goes to the file it names.
    std::error_code ec;
    path = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return std::unexpected(path_error(named, ec.message()));
  }
  const std::filesystem::path parent = path.parent_path();
  if (options.create_parents && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(path_error(parent, ec.message()));
  }
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(path_error(parent, "no such folder"));
    return std::unexpected(errno_error(parent, errno));
  }
  return PinnedTarget{UniqueFd(fd), through(fd, path.filename())};
}

// Refuses a target that exists and is not a regular file (a link to a
// folder too), and one that is write-protected: a file with no write
// permission for anyone, or none for this process, is never replaced.
std::expected<void, Error> check_write_target(const std::filesystem::path& path,
                                              const std::filesystem::path& named) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_error(named, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(path_error(named, "not a regular file"));
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
    return std::unexpected(path_error(named, "write-protected (read-only file)"));
  return {};
}

// Gives the temporary file the target's name only where no file holds it
// (EEXIST otherwise): renamed without replacing, or on a file system that
// cannot, linked under the name (which fails where one is there) and
// unlinked from its own.
std::expected<void, int> place_new(const std::filesystem::path& temporary,
                                   const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  if (::link(temporary.c_str(), path.c_str()) != 0) return std::unexpected(errno);
  ::unlink(temporary.c_str());
  return {};
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// The length of the longest prefix of `text` of at most `limit` bytes that
// ends on a UTF-8 character boundary.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Writes the parts in order, whole: false with errno set where a write
// fails (a short write goes on where it stopped).
bool write_parts(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  pending.reserve(parts.size());
  for (std::string_view part : parts)
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  std::size_t first = 0;
  while (first < pending.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, pending.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    auto done = static_cast<std::size_t>(n);
    while (first < pending.size() && done >= pending[first].iov_len)
      done -= pending[first++].iov_len;
    if (done > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + done;
      pending[first].iov_len -= done;
    }
  }
  return true;
}

// Zeros over the file's first `bytes` from its current offset, a quarter
// of a megabyte at a time, until `stop` is set; stops at the first failure
// too (what follows writes the file anew and meets it itself). True when
// all were written.
bool write_zeros(int fd, std::size_t bytes, const std::atomic<bool>& stop) {
  static const std::array<char, std::size_t{64} << 10> zeros{};
  std::array<iovec, 4> pending{};
  while (bytes > 0 && !stop.load(std::memory_order_relaxed)) {
    std::size_t count = 0;
    std::size_t chunk = 0;
    for (; count < pending.size() && chunk < bytes; ++count) {
      const std::size_t n = std::min(zeros.size(), bytes - chunk);
      pending[count] = {const_cast<char*>(zeros.data()), n};
      chunk += n;
    }
    const ssize_t n = ::writev(fd, pending.data(), static_cast<int>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes -= static_cast<std::size_t>(n);
  }
  return bytes == 0;
}

std::expected<void, Error> write_and_flush(std::FILE* f, std::span<const std::string_view> parts,
                                           const std::filesystem::path& named,
                                           const std::function<void()>& written, bool cut);

}  // namespace

FileLimits file_limits(FileKind kind) {
  switch (kind) {
    case FileKind::project:
      return {4096 * MiB, false};
    case FileKind::sidecar:
      return {4096 * MiB, false};
    case FileKind::audio:
      return {8192 * MiB, false};
    case FileKind::settings:
      return {64 * MiB, true};
    case FileKind::scale:
      return {16 * MiB, true};
    case FileKind::midi:
      return {256 * MiB, false};
    case FileKind::text:
      return {256 * MiB, true};
    case FileKind::binary:
      return {1024 * MiB, false};
  }
  return {0, false};
}

std::expected<std::filesystem::path, Error> check_file_access(const FileAccess& access,
                                                              const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(make_error("empty file path"));
  if (!access.confined) return path;
  auto target = resolved(path);
  if (!target) return std::unexpected(target.error());
  for (const std::filesystem::path& folder : access.allowed_folders) {
    auto root = resolved(folder);
    if (root && inside(*target, *root)) return *target;
  }
  return std::unexpected(path_error(path, "outside the allowed folders"));
}

std::expected<int, Error> open_named_file(const FileAccess& access,
                                          const std::filesystem::path& named, int flags) {
  if (named.empty()) return std::unexpected(make_error("empty file path"));
  if (!access.confined) {
    const int fd = ::open(named.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(named, errno));
    return fd;
  }
  auto place = beneath(access, named);
  if (!place) return std::unexpected(place.error());
  const int fd =
      open_beneath(place->root.get(), place->relative.empty() ? "." : place->relative, flags);
  if (fd < 0) return std::unexpected(path_error(named, beneath_text(errno)));
  return fd;
}

HeldPath::HeldPath(HeldPath&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

HeldPath& HeldPath::operator=(HeldPath&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

HeldPath::~HeldPath() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<HeldPath, Error> hold_named_path(const FileAccess& access,
                                               const std::filesystem::path& named) {
  if (!access.confined) {
    if (named.empty()) return std::unexpected(make_error("empty file path"));
    return HeldPath(-1, named);
  }
  // O_PATH opens without reading, so a FIFO or a device does not block here.
  auto opened = open_named_file(access, named, O_PATH);
  if (!opened) return std::unexpected(opened.error());
  return HeldPath(*opened, std::filesystem::path("/proc/self/fd") / std::to_string(*opened));
}

std::expected<void, Error> remove_named_file(const std::filesystem::path& named,
                                             const FileAccess& access) {
  auto pinned = pin_target(access, named, {});
  if (!pinned) return std::unexpected(pinned.error());
  if (::unlink(pinned->path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(errno_error(named, errno));
  return {};
}

std::expected<std::string, Error> read_named_file(const std::filesystem::path& path, FileKind kind,
                                                  const FileAccess& access) {
  return read_named_file(path, file_limits(kind), access);
}

std::expected<std::string, Error> read_named_file(const std::filesystem::path& named,
                                                  FileLimits limits, const FileAccess& access) {
  // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
  auto opened = open_named_file(access, named, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(named, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(path_error(named, "not a regular file"));
  const auto too_large = [&] {
    return path_error(named,
                      "file too large (over " + std::to_string(limits.max_bytes) + " bytes)");
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limits.max_bytes) return std::unexpected(too_large());
  std::string bytes;
  std::size_t have = 0;
  try {
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, limits.max_bytes) + 1));
    for (;;) {
      if (have == bytes.size()) {
        // The file grew while it was read: go on to the cap and one byte more.
        if (have > limits.max_bytes) return std::unexpected(too_large());
        const std::uint64_t next =
            std::min<std::uint64_t>(limits.max_bytes + 1, std::max<std::uint64_t>(have * 2, 4096));
        bytes.resize(static_cast<std::size_t>(next));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_error(named, errno));
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(path_error(named, "out of memory"));
  }
  if (have > limits.max_bytes) return std::unexpected(too_large());
  bytes.resize(have);
  if (limits.utf8 && !is_valid_utf8(bytes))
    return std::unexpected(path_error(named, "not valid UTF-8 text"));
  return bytes;
}

std::expected<void, Error> write_flushed_file(const std::filesystem::path& temporary,
                                              std::string_view bytes,
                                              const std::filesystem::path& named) {
  return write_flushed_file(temporary, std::span<const std::string_view>(&bytes, 1), named);
}

std::expected<void, Error> write_flushed_file(const std::filesystem::path& temporary,
                                              std::span<const std::string_view> parts,
                                              const std::filesystem::path& named,
                                              const std::function<void()>& written) {
  std::FILE* f = detail::open_file(temporary, "wb");
  if (f == nullptr) return std::unexpected(errno_error(temporary, errno));
  return write_and_flush(f, parts, named, written, false);
}

FileFilledAhead::FileFilledAhead(const std::filesystem::path& temporary, std::size_t bytes)
    : temporary_(temporary), file_(detail::open_file(temporary, "wb")) {
  if (file_ == nullptr) {
    open_errno_ = errno;
    return;
  }
  start(bytes, false);
}

void FileFilledAhead::start(std::size_t bytes, bool flushed) {
  if (file_ == nullptr || bytes == 0 || started_) return;
  started_ = true;
  try {
    ahead_ = std::thread([fd = ::fileno(file_), bytes, flushed, &stop = stop_] {
      set_current_thread_name("norvane-vantone-file-ahead");
      if (write_zeros(fd, bytes, stop) && flushed) (void)::fdatasync(fd);
    });
  } catch (const std::system_error&) {
    // Nothing ahead: the write takes the pages itself.
  }
}

FileFilledAhead::~FileFilledAhead() {
  close();
}

void FileFilledAhead::close() {
  stop_.store(true, std::memory_order_relaxed);
  join();
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

void FileFilledAhead::join() {
  if (ahead_.joinable()) ahead_.join();
}

std::expected<void, Error> FileFilledAhead::write(std::span<const std::string_view> parts,
                                                  const std::filesystem::path& named,
                                                  const std::function<void()>& written) {
  // The zeros not yet written are left to the write itself, rather than
  // waited for.
  stop_.store(true, std::memory_order_relaxed);
  join();
  if (file_ == nullptr) return std::unexpected(errno_error(temporary_, open_errno_));
  std::FILE* f = std::exchange(file_, nullptr);
  if (::lseek(::fileno(f), 0, SEEK_SET) != 0) {
    const int e = errno;
    std::fclose(f);
    return std::unexpected(errno_error(named, e));
  }
  return write_and_flush(f, parts, named, written, true);
}

namespace {

std::expected<void, Error> write_and_flush(std::FILE* f, std::span<const std::string_view> parts,
                                           const std::filesystem::path& named,
                                           const std::function<void()>& written, bool cut) {
  // Nothing goes through the stream's buffer: the parts are written by the
  // descriptor, as many at once as the system takes.
  bool wrote = write_parts(::fileno(f), parts);
  if (wrote && cut) {
    std::uint64_t size = 0;
    for (std::string_view part : parts) size += part.size();
    wrote = ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
  }
  const int write_errno = errno;
  if (wrote && written) written();
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!wrote) return std::unexpected(errno_error(named, write_errno));
  if (!flushed) return std::unexpected(errno_error(named, flush_errno));
  if (!closed) return std::unexpected(errno_error(named, errno));
  return {};
}

}  // namespace

std::expected<void, Error> write_named_file(const std::filesystem::path& path,
                                            std::string_view bytes, const FileAccess& access,
                                            WriteOptions options) {
  return write_named_file_with(
      path,
      [&](const std::filesystem::path& temporary) {
        return write_flushed_file(temporary, bytes, path);
      },
      access, options);
}

std::expected<void, Error> write_named_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> parts,
                                            const FileAccess& access, WriteOptions options) {
  return write_named_file_with(
      path,
      [&](const std::filesystem::path& temporary) {
        return write_flushed_file(temporary, parts, path);
      },
      access, options);
}

namespace {

// A target's temporary file claimed beside it in its pinned folder, the
// first half of a write, checked as write_named_file_with checks it.
struct ClaimedTemporary {
  PinnedTarget pinned;
  std::filesystem::path temporary;
};

std::expected<ClaimedTemporary, Error> claim_temporary(const std::filesystem::path& named,
                                                       const FileAccess& access,
                                                       WriteOptions options) {
  auto pinned = pin_target(access, named, options);
  if (!pinned) return std::unexpected(pinned.error());
  const std::filesystem::path& path = pinned->path;
  if (auto ok = check_write_target(path, named); !ok) return std::unexpected(ok.error());
  if (options.keep_existing) {
    // A link under the name counts as a file there, whatever it names.
    struct stat there {};
    if (::lstat(named.c_str(), &there) == 0 || ::lstat(path.c_str(), &there) == 0)
      return std::unexpected(path_error(named, "already exists"));
  }
  // The temporary name is claimed exclusively, so another writer's file is
  // never truncated; its content comes from the caller. It lies beside the
  // target in the pinned folder and is renamed within it.
  detail::ReplacingFile claim;
  if (auto opened = claim.open(path); !opened)
    return std::unexpected(path_error(named, opened.error()));
  std::filesystem::path temporary = claim.temporary_path();
  claim.release();
  return ClaimedTemporary{std::move(*pinned), std::move(temporary)};
}

void remove_temporary(const std::filesystem::path& temporary) {
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
}

// The second half: the filled temporary file takes the target's name, with
// the old file's mode or the one a plain new file would get; removed where
// that fails.
std::expected<void, Error> place_temporary(const ClaimedTemporary& claimed,
                                           const std::filesystem::path& named,
                                           WriteOptions options) {
  const std::filesystem::path& path = claimed.pinned.path;
  const std::filesystem::path& temporary = claimed.temporary;
  // Keep the mode a plain new file would get (the claim made it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask);
  if (::chmod(temporary.c_str(), mode) != 0) {
    const int e = errno;
    remove_temporary(temporary);
    return std::unexpected(errno_error(named, e));
  }
  if (options.keep_existing) {
    if (auto placed = place_new(temporary, path); !placed) {
      const int e = placed.error();
      remove_temporary(temporary);
      return std::unexpected(e == EEXIST ? path_error(named, "already exists")
                                         : errno_error(named, e));
    }
    return {};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    remove_temporary(temporary);
    return std::unexpected(errno_error(named, e));
  }
  return {};
}

}  // namespace

std::expected<void, Error> write_named_file_with(
    const std::filesystem::path& named,
    const std::function<std::expected<void, Error>(const std::filesystem::path& temporary)>& fill,
    const FileAccess& access, WriteOptions options) {
  auto claimed = claim_temporary(named, access, options);
  if (!claimed) return std::unexpected(claimed.error());
  if (auto filled = fill(claimed->temporary); !filled) {
    remove_temporary(claimed->temporary);
    return filled;
  }
  return place_temporary(*claimed, named, options);
}

struct PreparedFile::Claim {
  ClaimedTemporary claimed;
};

std::expected<std::unique_ptr<PreparedFile>, Error> PreparedFile::prepare(
    const std::filesystem::path& path, const FileAccess& access, WriteOptions options) {
  auto claimed = claim_temporary(path, access, options);
  if (!claimed) return std::unexpected(claimed.error());
  auto claim = std::make_unique<Claim>(Claim{std::move(*claimed)});
  return std::unique_ptr<PreparedFile>(new PreparedFile(path, options, std::move(claim)));
}

PreparedFile::PreparedFile(std::filesystem::path named, WriteOptions options,
                           std::unique_ptr<Claim> claim)
    : named_(std::move(named)),
      options_(options),
      claim_(std::move(claim)),
      file_(claim_->claimed.temporary, 0) {}

PreparedFile::~PreparedFile() {
  if (written_) return;
  file_.close();
  remove_temporary(claim_->claimed.temporary);
}

void PreparedFile::take_pages_ahead(std::size_t bytes) {
  file_.start(bytes, true);
}

std::expected<void, Error> PreparedFile::write(std::span<const std::string_view> parts,
                                               const std::function<void()>& written) {
  if (written_) return std::unexpected(path_error(named_, "written already"));
  written_ = true;
  // The target is judged again as a write now would judge it: what came
  // there since the file was prepared is refused as it would be then.
  const ClaimedTemporary& claimed = claim_->claimed;
  auto checked = check_write_target(claimed.pinned.path, named_);
  std::expected<void, Error> filled =
      checked ? file_.write(parts, named_, written)
              : std::expected<void, Error>(std::unexpected(std::move(checked.error())));
  if (!filled) {
    file_.close();
    remove_temporary(claimed.temporary);
    return filled;
  }
  return place_temporary(claimed, named_, options_);
}

std::expected<void, Error> make_named_folders(const std::filesystem::path& named,
                                              const FileAccess& access) {
  if (named.empty()) return std::unexpected(make_error("empty file path"));
  if (!access.confined) {
    std::error_code ec;
    std::filesystem::create_directories(named, ec);
    if (ec) return std::unexpected(path_error(named, ec.message()));
    if (!std::filesystem::is_directory(named, ec))
      return std::unexpected(path_error(named, "not a folder"));
    return {};
  }
  auto place = beneath(access, named);
  if (!place) return std::unexpected(place.error());
  auto folder = open_folder_beneath(*place, named / "", place->relative, true);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

bool is_reserved_device_name(std::string_view name) {
  // The stem is what counts: "nul.txt" and "Com1.tar.gz" are reserved too.
  const std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  while (!stem.empty() && (stem.back() == ' ')) stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain{"CON", "PRN",    "AUX",
                                                         "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view r : plain)
    if (equal_ascii_case(stem, r)) return true;
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!equal_ascii_case(head, "COM") && !equal_ascii_case(head, "LPT")) return false;
  const std::string_view tail = stem.substr(3);
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3).
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const bool valid = is_valid_utf8(name);
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
                         (!valid && u >= 0x80);
    out += refused ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  out.resize(utf8_prefix(out, 200));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty() || out == "." || out == "..") out = "untitled";
  // The mark goes at the end of the stem: Windows reads "NUL.txt" as NUL too.
  if (is_reserved_device_name(out)) out.insert(std::min(out.find('.'), out.size()), "_");
  return out;
}

std::filesystem::path free_file_path(const std::filesystem::path& folder, std::string_view stem,
                                     std::string_view extension,
                                     std::span<const std::filesystem::path> taken) {
  const auto is_free = [&](const std::string& file_name) {
    const std::filesystem::path candidate = folder / file_name;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return false;
    for (const std::filesystem::path& t : taken)
      if (equal_ascii_case(t.filename().string(), file_name) &&
          t.parent_path().lexically_normal() == candidate.parent_path().lexically_normal())
        return false;
    return true;
  };
  std::string base(stem);
  if (base.empty()) base = "untitled";
  std::string first = base + std::string(extension);
  if (is_free(first)) return folder / first;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")" + std::string(extension);
    if (is_free(candidate)) return folder / candidate;
  }
}

}  // namespace nv
