// "file.replace_audio" (Save and Replace Audio): every detected source
// rendered with its edits and written over its own audio file, the unedited
// file kept beside it first.
//
// A backup name already held by a file that is not this source's backup is
// never written over: the backup takes the next free name. A file that
// another source of the project plays too is not replaced at all (the other
// source would lose its audio). After the file
// is replaced the source records the new file's hash, so the project still
// finds its audio when it is opened again.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/families/file/cmd_file_internal.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/file_access.hpp"
#include "platform/unicode_text.hpp"
#include "render/driver/render_source.hpp"

namespace nv::cmd_file {

namespace fs = std::filesystem;

namespace {

// The extension of the backup: the file's own when it is text, else "wav".
std::string backup_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ext.empty() || !is_valid_utf8(ext) ? std::string("wav") : ext;
}

// --- the WAV header of the file about to be replaced ---------------------------------

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The sample format of a WAV file's "fmt " chunk, read up to the "data"
// chunk; Int24 for anything that is not read as WAV. The file is opened once
// without waiting (a FIFO put there does not hold the command) and read only
// when the open file is a regular one.
SampleFormat replaced_format(const ProjectState& state, const std::string& path) {
  constexpr SampleFormat kNotWav = SampleFormat::Int24;
  constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
  auto opened = open_named_file(state.file_access, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return kNotWav;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*opened};
  struct stat st {};
  if (::fstat(closer.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kNotWav;
  std::uint64_t at = 0;
  const auto read = [&](unsigned char* to, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
      const ssize_t got = ::pread(closer.fd, to + have, n - have, static_cast<off_t>(at + have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    at += n;
    return true;
  };
  unsigned char riff[12];
  if (!read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return kNotWav;
  unsigned char head[8];
  while (read(head, 8)) {
    const std::uint32_t size = le32(head + 4);
    if (std::memcmp(head, "data", 4) == 0) return kNotWav;  // no "fmt " before the samples
    if (std::memcmp(head, "fmt ", 4) != 0) {
      at += std::uint64_t{size} + (size & 1);
      continue;
    }
    std::array<unsigned char, 26> fmt{};
    if (size < 16 || !read(fmt.data(), std::min<std::size_t>(size, 26))) return kNotWav;
    std::uint16_t tag = le16(fmt.data());
    const std::uint16_t bits = le16(fmt.data() + 14);
    if (tag == kExtensible && size >= 26) tag = le16(fmt.data() + 24);  // the sub-format GUID
    if (tag == kFloat) return SampleFormat::Float32;
    if (tag != kPcm) return kNotWav;
    switch (bits) {
      case 32:
        return SampleFormat::Int32;
      case 16:
        return SampleFormat::Int16;
      case 8:
        return SampleFormat::Int8;
      default:
        return SampleFormat::Int24;
    }
  }
  return kNotWav;
}

bool is_aiff_name(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".aif" || ext == ".aiff" || ext == ".aifc";
}

// --- one source ------------------------------------------------------------------------

// Where the unedited file is kept: "<stem>.orig.<ext>", or the next free name
// when that is held by a file that is not this source's backup.
struct Backup {
  fs::path path;
  bool kept = false;  // the file there is this source's backup already
};
std::expected<Backup, CommandError> backup_path(const ProjectState& state, const Source& s) {
  const fs::path path(s.path);
  const std::string ext = backup_extension(path);
  const std::string stem = path.stem().string() + ".orig";
  const fs::path plain = path.parent_path() / (stem + "." + ext);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(plain, ec))) return Backup{plain};
  if (const auto it = state.audio_backups.find(s.id);
      it != state.audio_backups.end() && it->second == plain)
    return Backup{plain, true};
  if (auto hash = cmd_source::hash_named_file(state, plain.string()); hash && *hash == s.sha256)
    return Backup{plain, true};
  return Backup{free_file_path(path.parent_path(), stem, "." + ext)};
}

// Copies the source's file to its backup's name, which was free when it
// was chosen: a file another program puts there meanwhile is kept, and the
// source's file is then not replaced without a backup.
std::expected<void, CommandError> keep_backup(ProjectState& state, const Source& s,
                                              const Backup& backup) {
  if (backup.kept) return {};  // the first backup stays
  std::error_code ec;
  // Held open, so that the copy reads the file checked.
  auto from = hold_named_path(state.file_access, s.path);
  if (!from) return std::unexpected(command_error_from_io(from.error()));
  if (!fs::is_regular_file(from->path(), ec))
    return std::unexpected(CommandError::failed(s.path + ": not a regular file"));
  auto fill = [&](const fs::path& temporary) -> std::expected<void, Error> {
    std::error_code copy_ec;
    fs::copy_file(from->path(), temporary, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return std::unexpected(Error{s.path + ": " + copy_ec.message()});
    return {};
  };
  if (auto w = write_named_file_with(backup.path, fill, state.file_access,
                                     WriteOptions{.keep_existing = true});
      !w)
    return std::unexpected(command_error_from_io(w.error()));
  state.audio_backups[s.id] = backup.path;
  return {};
}

std::expected<void, CommandError> write_rendered(const ProjectState& state, const std::string& path,
                                                 const AudioBuffer& audio, SampleFormat format) {
  const bool aiff = is_aiff_name(path);
  auto fill = [&](const fs::path& temporary) -> std::expected<void, Error> {
    auto w = aiff ? write_aiff(temporary, audio, format) : write_wav(temporary, audio, format);
    if (!w) return std::unexpected(Error{to_string(w.error())});
    return {};
  };
  if (auto w = write_named_file_with(path, fill, state.file_access); !w)
    return std::unexpected(command_error_from_io(w.error()));
  return {};
}

AudioBuffer render_edited(const ProjectState& state, const Source& s, const AudioBuffer& audio) {
  const std::vector<Note> notes = s.notes.to_vector();
  render::RenderInput input;
  input.notes = notes;
  input.traced_shift = s.traced_shift ? &*s.traced_shift : nullptr;
  input.audio = &audio;
  input.analysis = s.detection.get();
  input.params = s.detection->params;
  input.sound = &s.sound;
  const Track* track = track_of_source(state.document, s.id);
  input.formant_cents = track ? track->formant_cents : 0.0f;
  return render::render_source(input, state.render);
}

// True when the two paths name one file: the same text, or two names (a
// link, another spelling) of one file on disk that the caller may reach.
bool same_file(const ProjectState& state, const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto pa = check_file_access(state.file_access, a);
  const auto pb = check_file_access(state.file_access, b);
  std::error_code ec;
  return pa && pb && fs::equivalent(*pa, *pb, ec) && !ec;
}

// A source that is replaced writes its one file; a file that another source
// plays too would then hold audio that source never had, and its hash would
// no longer find it. Such a file is refused before anything is written.
std::expected<void, CommandError> check_files_of_their_own(const ProjectState& state) {
  const auto& sources = state.document.sources;
  for (const Source& s : sources) {
    if (s.path.empty() || !s.detection || !shared_source_audio(state, s.id)) continue;
    for (const Source& other : sources)
      if (other.id != s.id && !other.path.empty() && same_file(state, s.path, other.path))
        return std::unexpected(CommandError::failed(
            s.path + ": sources " + std::to_string(s.id) + " and " + std::to_string(other.id) +
            " play this file; Save and Replace Audio writes a file for one source only"));
  }
  return {};
}

CommandOutcome<ReplaceResult> handle_file_replace_audio(ProjectState& state) {
  ReplaceResult result;
  if (auto own = check_files_of_their_own(state); !own) return std::unexpected(own.error());
  std::vector<std::uint32_t> ids;
  for (const Source& s : state.document.sources) ids.push_back(s.id);
  for (const std::uint32_t id : ids) {
    const Source* s = find_source(state.document, id);
    const auto audio = shared_source_audio(state, id);
    // Only a source with a file of its own and detection data is replaced.
    if (!s || !audio || !s->detection || s->path.empty()) continue;
    const AudioBuffer rendered = render_edited(state, *s, *audio);
    auto backup = backup_path(state, *s);
    if (!backup) return std::unexpected(std::move(backup.error()));
    if (auto kept = keep_backup(state, *s, *backup); !kept)
      return std::unexpected(std::move(kept.error()));
    const SampleFormat format = replaced_format(state, s->path);
    if (auto w = write_rendered(state, s->path, rendered, format); !w)
      return std::unexpected(std::move(w.error()));
    // The file is the source's audio from now on.
    if (auto hash = cmd_source::hash_named_file(state, s->path)) {
      find_source(state.document, id)->sha256 = std::move(*hash);
      state.modified = true;
    }
    result.value.push_back({s->path, backup->path.string()});
  }
  return result;
}

}  // namespace

namespace detail {

CommandRows replace_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_file_replace_audio>(
          "file.replace_audio",
          "Save and Replace Audio: write each edited source over its audio file and keep the "
          "original as <name>.orig.<ext>.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_file
