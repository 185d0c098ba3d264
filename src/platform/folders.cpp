/*
 * Finds the user's folders from the environment and creates folders and files, with failures
 * returned as text. Folders are made first and checked after: make_folder accepts a path that
 * already exists, so own_folder_status must then decide what it really is and whose. A file is
 * written under a neighbouring temporary name and renamed into place, so readers of the path meet
 * the old content or the new, not a part of it.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/random.hpp"

namespace nv {

namespace {

// The error number is passed in rather than read from errno here, because building the text could
// change errno.
Error path_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  std::string text(what);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::system_category().message(error_number);
  return make_error(std::move(text));
}

Error path_problem(std::string_view what, const std::filesystem::path& path) {
  std::string text(what);
  text += ": ";
  text += path.string();
  return make_error(std::move(text));
}

std::expected<void, Error> make_folder(const std::filesystem::path& folder) {
  // EEXIST also comes back for a file or a link of that name, so success here does not prove that
  // a folder exists.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(path_error("cannot create folder", folder, errno));
  }
  return {};
}

std::string random_suffix() {
  std::array<std::byte, 8> bytes{};
  if (!fill_random(bytes)) {
    // Without the random source the process id still separates writers;
    // O_EXCL below refuses any name that is already taken.
    return std::to_string(::getpid());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    text += digits[std::to_integer<unsigned>(b) >> 4];
    text += digits[std::to_integer<unsigned>(b) & 0xf];
  }
  return text;
}

// The status of a folder that must be this user's: `follow` reads through a
// symbolic link (stat), otherwise the link itself is read (lstat).
std::expected<struct stat, Error> own_folder_status(const std::filesystem::path& folder,
                                                    bool follow) {
  struct stat info {};
  // Under lstat a link is not a directory, so it fails the next test even when it leads to a
  // folder of this user.
  if ((follow ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info)) != 0) {
    return std::unexpected(path_error("cannot read folder", folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(path_problem("not a folder", folder));
  if (info.st_uid != ::getuid()) {
    return std::unexpected(path_problem("folder belongs to another user", folder));
  }
  return info;
}

}  // namespace

std::optional<std::string> env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path temp_folder() {
  if (auto tmpdir = env_nonempty("TMPDIR")) {
    std::error_code ec;
    // The error_code form does not throw; a TMPDIR that cannot be examined counts as no folder.
    if (std::filesystem::is_directory(*tmpdir, ec)) return *tmpdir;
  }
  return "/tmp";
}

std::filesystem::path roaming_data_folder() {
  if (auto config = env_nonempty("XDG_CONFIG_HOME")) {
    std::filesystem::path folder(*config);
    // A relative value is passed over, since its meaning would change with the working folder.
    if (folder.is_absolute()) return folder;
  }
  if (auto home = env_nonempty("HOME")) return std::filesystem::path(*home) / ".config";
  return temp_folder();
}

std::uint32_t current_user_id() {
  return static_cast<std::uint32_t>(::getuid());
}

std::expected<void, Error> ensure_user_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::unexpected(make_error("empty folder path"));
  std::filesystem::path partial;
  for (const auto& part : folder) {
    // For /home/u/.config the root only starts the partial path; /home, /home/u and
    // /home/u/.config are then made in turn. A trailing slash gives an empty part, which is
    // skipped.
    const bool root = part == folder.root_name() || part == folder.root_directory();
    if (part.empty()) continue;
    partial /= part;
    if (root) continue;
    if (auto made = make_folder(partial); !made) return made;
  }
  if (auto info = own_folder_status(folder, true); !info) return std::unexpected(info.error());
  return {};
}

std::expected<void, Error> ensure_private_folder(const std::filesystem::path& folder) {
  if (auto made = make_folder(folder); !made) return made;
  const auto info = own_folder_status(folder, false);
  if (!info) return std::unexpected(info.error());
  // One group or other bit is enough to refuse: 0750 & 077 leaves 050, while 0700 leaves 0. The
  // mode of an existing folder is not corrected.
  if ((info->st_mode & 077) != 0) {
    return std::unexpected(path_problem("folder is open to other users", folder));
  }
  return {};
}

std::expected<void, Error> write_private_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  std::filesystem::path temporary = path;
  // += extends the file name itself, where /= would name something inside it. Staying in the same
  // folder lets rename replace the target in one step.
  temporary += ".tmp-" + random_suffix();
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(path_error("cannot create", temporary, errno));
  // Callers pass errno as an argument, so its value is taken before close and unlink can change
  // it.
  const auto fail = [&](int error_number) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(path_error("cannot write", temporary, error_number));
  };
  // The creation mode passes through the umask, which can only remove bits;
  // setting it again keeps the file readable by its owner whatever the umask.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // fail is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(path_error("cannot write", temporary, error_number));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(path_error("cannot rename to", path, error_number));
  }
  return {};
}

}  // namespace nv
