#pragma once
// The one way a command reads or writes a file it was given by name.
//
// Reads take regular files only: a FIFO, a device or a folder is refused
// without blocking ("not a regular file"), a file is read to at most the cap
// of its kind (a file that grows while it is read stops at the cap and is
// refused), and text kinds must be UTF-8.
//
// Writes never leave a half-written file: the bytes go to a temporary file in
// the target's folder, which is flushed and then renamed over the target, so
// the old file survives any failure. A target that exists and is not a
// regular file (a folder, a FIFO) is refused before anything is written.
// Parent folders are made only when the caller asks for it.
//
// A caller that is not the user's own hand (an agent driving the program) is
// confined to its allowed folders: every path it names is resolved through
// symbolic links and must lie inside one of them, and the reads and writes
// of this layer then open it beneath that folder, following no link out of
// it, so that a swap of a folder for a link between check and use cannot
// reach outside. The command line and the editor are not confined.
//
// Names the system makes itself (per-track export files, backups) come from
// `safe_file_name` and `free_file_path`: never a reserved device name (NUL,
// CON, COM1, ...) on any platform, never silently colliding.
//
// Plain functions, safe on any thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.hpp"

namespace nv {

// What a named file holds: sets its size cap and whether it must be UTF-8 text.
enum class FileKind : std::uint8_t {
  project,   // a project archive (ZIP)
  sidecar,   // an analysis sidecar (ZIP)
  audio,     // any audio file
  settings,  // settings or recipe JSON (UTF-8)
  scale,     // a scale file, Scala .scl or .kbm (UTF-8)
  midi,      // a Standard MIDI File
  text,      // any other UTF-8 text
  binary,    // any other bytes
};

struct FileLimits {
  std::uint64_t max_bytes = 0;
  bool utf8 = false;
};

// The cap and text rule of a kind.
FileLimits file_limits(FileKind kind);

// Who is naming the file. Not confined: any path. Confined: only paths inside
// one of `allowed_folders` after resolving symbolic links.
struct FileAccess {
  bool confined = false;
  std::vector<std::filesystem::path> allowed_folders;

  static FileAccess unconfined() { return {}; }
  static FileAccess confined_to(std::vector<std::filesystem::path> folders) {
    return FileAccess{true, std::move(folders)};
  }
};

// The path as the layer will use it, or "{path}: outside the allowed folders"
// for a confined caller naming a path outside them. A relative path is taken
// against the current folder.
std::expected<std::filesystem::path, Error> check_file_access(const FileAccess& access,
                                                              const std::filesystem::path& path);

// Opens the named file with `flags` (open(2) flags; close-on-exec is added)
// and answers the descriptor, which the caller closes. A confined caller's
// path is opened beneath its allowed folder without following any link out
// of it, at any step: a folder swapped for a link to elsewhere after the
// check fails ("outside the allowed folders") instead of reaching outside.
std::expected<int, Error> open_named_file(const FileAccess& access,
                                          const std::filesystem::path& path, int flags);

// A named file or folder held open for code that can only take a path
// (decoders, hashers, copies, folder listings): for a confined caller
// `path()` is the open file itself ("/proc/self/fd/N"), so that code reaches
// exactly what was checked even when a folder of the name is swapped for a
// link afterwards; unconfined it is the name as given. Move-only.
class HeldPath {
 public:
  HeldPath() = default;
  HeldPath(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  HeldPath(HeldPath&& o) noexcept;
  HeldPath& operator=(HeldPath&& o) noexcept;
  HeldPath(const HeldPath&) = delete;
  HeldPath& operator=(const HeldPath&) = delete;
  ~HeldPath();
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Holds the named file or folder (it must exist), checked as above.
std::expected<HeldPath, Error> hold_named_path(const FileAccess& access,
                                               const std::filesystem::path& path);

// Removes the named file (nothing there is fine), through its folder held
// beneath the allowed folder for a confined caller.
std::expected<void, Error> remove_named_file(const std::filesystem::path& path,
                                             const FileAccess& access = {});

// The whole file, checked as above. Failures name the path: "{path}: not a
// regular file", "{path}: file too large (over N bytes)", "{path}: not valid
// UTF-8 text", "{path}: <the platform's text>".
std::expected<std::string, Error> read_named_file(const std::filesystem::path& path, FileKind kind,
                                                  const FileAccess& access = {});
// The same with an explicit cap (for kinds whose Parts name one).
std::expected<std::string, Error> read_named_file(const std::filesystem::path& path,
                                                  FileLimits limits, const FileAccess& access = {});

struct WriteOptions {
  bool create_parents = false;  // make missing parent folders first
  // Never replace a file: a target that exists is refused ("{path}: already
  // exists"), and so is one that another writer makes while this one is
  // written (the temporary takes the name only where none is there).
  bool keep_existing = false;
};

// Writes `bytes` as the whole new content of `path`, all or nothing. The
// target's folder is opened once (beneath the allowed folder for a confined
// caller) and the temporary file is made, filled and renamed through that
// descriptor, so a race on the path's folders cannot move any of it
// elsewhere. A target that is a symbolic link keeps being one: an unconfined
// caller writes the file it names. A write-protected target (no write
// permission, for anyone or for this process) is refused and kept.
std::expected<void, Error> write_named_file(const std::filesystem::path& path,
                                            std::string_view bytes, const FileAccess& access = {},
                                            WriteOptions options = {});
// The same for content in parts: the new content is the parts joined, in
// order, written as they are without joining them first.
std::expected<void, Error> write_named_file(const std::filesystem::path& path,
                                            std::span<const std::string_view> parts,
                                            const FileAccess& access = {},
                                            WriteOptions options = {});

// Writes through a callback that receives the temporary file's path and fills
// it (for writers that produce a file themselves, such as the audio writers);
// the file is renamed over the target only when the callback succeeded.
std::expected<void, Error> write_named_file_with(
    const std::filesystem::path& path,
    const std::function<std::expected<void, Error>(const std::filesystem::path& temporary)>& fill,
    const FileAccess& access = {}, WriteOptions options = {});

// Fills the temporary file a callback of write_named_file_with receives with
// `bytes` and flushes them to the disk, as write_named_file does before the
// rename; failures name `named`, the file being written.
std::expected<void, Error> write_flushed_file(const std::filesystem::path& temporary,
                                              std::string_view bytes,
                                              const std::filesystem::path& named);
// The same for content in parts (as write_named_file's parts). `written`,
// when given, is called once every part is written and before the flush:
// the parts' memory may be let go there.
std::expected<void, Error> write_flushed_file(const std::filesystem::path& temporary,
                                              std::span<const std::string_view> parts,
                                              const std::filesystem::path& named,
                                              const std::function<void()>& written = {});

// A temporary file (of a write_named_file_with callback) whose pages are
// taken ahead: a thread of its own ("norvane-vantone-file-ahead") writes
// zeros over the file's first `bytes` while the caller makes the content,
// which `write` then writes over them, cutting the file to the content's
// size, and flushes, as write_flushed_file does. Most of a large write's
// time is the system's providing of the file's fresh pages; so it goes on
// beside the making, and the write after it only copies. `bytes` should not
// pass the content's size (what does is written and cut again). `write`
// stops the zeros where they are (the write takes the rest of the pages
// itself) and joins the thread, as the destructor does; where it cannot
// start, nothing is written ahead.
class FileFilledAhead {
 public:
  FileFilledAhead(const std::filesystem::path& temporary, std::size_t bytes);
  ~FileFilledAhead();
  FileFilledAhead(const FileFilledAhead&) = delete;
  FileFilledAhead& operator=(const FileFilledAhead&) = delete;

  // For one made with no bytes ahead: the zeros start now, and with
  // `flushed` go on to the disk once all are written (on a disk where
  // blocks written for the first time cost more to flush, the content's
  // flush then writes over blocks the disk holds already). Nothing once
  // started, written or closed.
  void start(std::size_t bytes, bool flushed);

  // Once: the whole content, failures as write_flushed_file's.
  std::expected<void, Error> write(std::span<const std::string_view> parts,
                                   const std::filesystem::path& named,
                                   const std::function<void()>& written = {});

  // Stops the zeros, joins the thread and closes the file unwritten (for
  // its caller to remove).
  void close();

 private:
  void join();

  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  int open_errno_ = 0;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread ahead_;
};

// A named file's new content written later into a file made for it now:
// `prepare` pins the target's folder, checks the target and claims a
// temporary file beside it, as write_named_file_with does before its
// callback; `take_pages_ahead` has the file's first bytes written ahead
// and flushed to the disk (FileFilledAhead with `flushed`) once the caller
// knows how many the content will hold at least; `write` judges the target
// again, writes the content over them, flushes it and renames it over the
// target, all or nothing. Let go unwritten, or failed, the temporary file is
// removed and the target stays as it was. For a caller that knows which
// file it will write long before its content is made. Used by one thread at
// a time.
class PreparedFile {
 public:
  static std::expected<std::unique_ptr<PreparedFile>, Error> prepare(
      const std::filesystem::path& path, const FileAccess& access = {}, WriteOptions options = {});
  ~PreparedFile();
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // The path as named to `prepare`.
  const std::filesystem::path& named() const { return named_; }

  // Once; `bytes` should not pass the content's size (see FileFilledAhead).
  void take_pages_ahead(std::size_t bytes);

  // Once: the whole content in parts; `written` as write_flushed_file's.
  std::expected<void, Error> write(std::span<const std::string_view> parts,
                                   const std::function<void()>& written = {});

 private:
  struct Claim;
  PreparedFile(std::filesystem::path named, WriteOptions options, std::unique_ptr<Claim> claim);

  std::filesystem::path named_;
  WriteOptions options_;
  std::unique_ptr<Claim> claim_;
  FileFilledAhead file_;
  bool written_ = false;
};

// Makes the folder and its missing parents, each beneath the allowed folder
// for a confined caller (no link out of it followed); an existing folder is
// fine.
std::expected<void, Error> make_named_folders(const std::filesystem::path& path,
                                              const FileAccess& access = {});

// True for the names the Windows file system reserves for devices, whatever
// the case and extension: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (and their
// superscript-digit forms), CONIN$, CONOUT$.
bool is_reserved_device_name(std::string_view name);

// A file name made from free text (a track name): path separators, control
// characters and the characters Windows refuses become "_", trailing dots and
// blanks are dropped, an empty name becomes "untitled", a reserved device name
// gets "_" after its stem, and the result is at most 200 bytes, cut on a UTF-8
// character boundary.
std::string safe_file_name(std::string_view name);

// `folder / (stem + extension)` when no file of that name exists and no name
// in `taken` is it (compared without regard to ASCII case, as on Windows),
// otherwise the first free of "stem (2)", "stem (3)", ... The stem should
// come from safe_file_name.
std::filesystem::path free_file_path(const std::filesystem::path& folder, std::string_view stem,
                                     std::string_view extension,
                                     std::span<const std::filesystem::path> taken = {});

}  // namespace nv
