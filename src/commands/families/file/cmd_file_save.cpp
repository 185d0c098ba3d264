// "file.save", with the copying of the sources' audio into the project's
// audio folder.
//
// The copies are planned before anything is copied: a source whose file
// already is its place in the folder keeps it, two different files of one
// name get two names, a file already in the folder with the source's content
// is used as it is, and a file there with other content is never replaced.
// Each copy is checked against the source's hash before it takes its name,
// and the sources' paths change only after every copy succeeded.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/families/file/cmd_file_internal.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::cmd_file {

namespace fs = std::filesystem;

namespace {

struct AudioCopy {
  std::uint32_t source = 0;
  fs::path from;      // the file the source's audio was read from
  std::string name;   // its file name in the audio folder
  bool copy = false;  // false: the folder already holds it (or there is nothing to copy)
};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class CopyPlan {
 public:
  CopyPlan(const ProjectState& state, fs::path folder)
      : state_(state), folder_(std::move(folder)) {}

  std::expected<std::vector<AudioCopy>, CommandError> make(const std::vector<Source>& sources) {
    std::vector<AudioCopy> plan;
    // Sources already in their place claim their names first, so that no
    // other file is copied over them.
    for (const Source& s : sources) {
      const fs::path stored(s.path);
      if (!stored.has_filename()) continue;
      const fs::path from = origin(s);
      const std::string name = stored.filename().string();
      if (is_regular(from) && same_file(from, folder_ / name)) {
        claim(name, s.sha256);
        plan.push_back({s.id, from, name, false});
      }
    }
    for (const Source& s : sources) {
      const fs::path stored(s.path);
      if (!stored.has_filename()) continue;
      if (std::any_of(plan.begin(), plan.end(),
                      [&](const AudioCopy& c) { return c.source == s.id; }))
        continue;
      auto entry = place(s, origin(s), stored.filename());
      if (!entry) return std::unexpected(std::move(entry.error()));
      plan.push_back(std::move(*entry));
    }
    return plan;
  }

 private:
  fs::path origin(const Source& s) const {
    const auto it = state_.source_files.find(s.id);
    return it != state_.source_files.end() ? it->second : fs::path(s.path);
  }

  void claim(const std::string& name, const std::string& sha256) {
    claimed_[lower_ascii(name)] = sha256;
    taken_.push_back(folder_ / name);
  }

  // The name `name` in the folder, when this save or a file already there
  // does not hold other content under it.
  enum class Fit { free, same_content, other_content };
  Fit fits(const std::string& name, const std::string& sha256) const {
    if (const auto it = claimed_.find(lower_ascii(name)); it != claimed_.end())
      return it->second == sha256 ? Fit::same_content : Fit::other_content;
    const fs::path there = folder_ / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(there, ec))) return Fit::free;
    auto hash = cmd_source::hash_named_file(state_, there.string());
    return hash && *hash == sha256 ? Fit::same_content : Fit::other_content;
  }

  std::expected<AudioCopy, CommandError> place(const Source& s, fs::path from,
                                               const fs::path& file_name) {
    const bool present = is_regular(from);
    std::string name = file_name.string();
    Fit fit = fits(name, s.sha256);
    if (fit == Fit::other_content) {
      const fs::path free = free_file_path(folder_, file_name.stem().string(),
                                           file_name.extension().string(), taken_);
      name = free.filename().string();
      fit = Fit::free;
    }
    const bool copy = present && fit == Fit::free && !same_file(from, folder_ / name);
    claim(name, s.sha256);
    return AudioCopy{s.id, std::move(from), std::move(name), copy};
  }

  const ProjectState& state_;
  fs::path folder_;
  std::map<std::string, std::string> claimed_;  // lower-case name -> content hash
  std::vector<fs::path> taken_;
};

// Copies the file into its place, all or nothing, refusing bytes that are
// not the source's audio. The place was free when the copies were planned;
// a file that another program puts there meanwhile is kept, and the save
// refused.
std::expected<void, CommandError> copy_checked(const ProjectState& state, const AudioCopy& c,
                                               const fs::path& to, const std::string& sha256) {
  // Held open, so that the copy reads the file checked.
  auto from = hold_named_path(state.file_access, c.from);
  if (!from) return std::unexpected(command_error_from_io(from.error()));
  auto fill = [&](const fs::path& temporary) -> std::expected<void, Error> {
    std::error_code ec;
    fs::copy_file(from->path(), temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(Error{c.from.string() + ": " + ec.message()});
    auto hash = sha256_file_hex(temporary);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash != sha256)
      return std::unexpected(
          Error{c.from.string() + ": the file's content differs from the source (hash mismatch)"});
    return {};
  };
  if (auto w =
          write_named_file_with(to, fill, state.file_access, WriteOptions{.keep_existing = true});
      !w)
    return std::unexpected(command_error_from_io(w.error()));
  return {};
}

// What a save with copy_audio made on disk, taken back when the save fails:
// a refused save leaves every file as it was.
struct MadeFiles {
  std::vector<fs::path> files;
  std::optional<fs::path> folder;  // made by this save
  void take_back() const {
    std::error_code ec;
    for (const fs::path& f : files) fs::remove(f, ec);
    if (folder) fs::remove(*folder, ec);  // only when empty again
  }
};

std::expected<void, CommandError> copy_audio(ProjectState& state, const fs::path& target,
                                             MadeFiles& made) {
  const fs::path parent = target.parent_path();
  const fs::path folder = (parent.empty() ? fs::path(".") : parent) / "audio";
  auto checked = check_file_access(state.file_access, folder);
  if (!checked) return std::unexpected(command_error_from_io(checked.error()));
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(*checked, ec));
  if (auto made_folder = make_named_folders(folder, state.file_access); !made_folder)
    return std::unexpected(command_error_from_io(made_folder.error()));
  if (!existed) made.folder = *checked;

  CopyPlan planner(state, folder);
  auto plan = planner.make(state.document.sources);
  if (!plan) return std::unexpected(std::move(plan.error()));
  for (const AudioCopy& c : *plan) {
    if (!c.copy) continue;
    const Source* s = find_source(state.document, c.source);
    if (auto done = copy_checked(state, c, folder / c.name, s->sha256); !done)
      return std::unexpected(std::move(done.error()));
    made.files.push_back(folder / c.name);
  }
  for (const AudioCopy& c : *plan) {
    Source* s = find_source(state.document, c.source);
    s->path = "audio/" + c.name;
    const fs::path placed = folder / c.name;
    if (is_regular(placed)) state.source_files[c.source] = fs::absolute(placed, ec);
  }
  return {};
}

}  // namespace

CommandOutcome<SaveResult> handle_file_save(ProjectState& state, Save args) {
  std::string target;
  if (args.path)
    target = *args.path;
  else if (state.project_path)
    target = *state.project_path;
  else
    return std::unexpected(CommandError::invalid_arguments("no project path; give `path`"));
  MadeFiles made;
  // The copies point the sources at their new files; a failed save points
  // them back.
  const std::vector<Source> sources =
      args.copy_audio ? state.document.sources : std::vector<Source>{};
  const auto source_files = state.source_files;
  const auto refuse = [&](CommandError e) -> CommandOutcome<SaveResult> {
    made.take_back();
    if (args.copy_audio) {
      state.document.sources = sources;
      state.source_files = source_files;
    }
    return std::unexpected(std::move(e));
  };
  if (args.copy_audio)
    if (auto copied = copy_audio(state, target, made); !copied)
      return refuse(std::move(copied.error()));
  // Written from the parts the archive was made of: the entries shared with
  // the sidecar are not copied into one string first. The file's pages for
  // those entries are taken while the archive is made, and the parts go once
  // they are in the file, before its flush to the disk.
  const std::size_t shared_bytes = state.notes_share ? state.notes_share->bytes_made() : 0;
  std::optional<ProjectError> unmade;
  std::size_t size = 0;
  // Makes the archive and hands its parts to `write` with the hook that lets
  // them go once they are in the file; a making that fails is kept in
  // `unmade`.
  const auto make_and_write = [&](const auto& write) -> std::expected<void, Error> {
    auto bytes = write_project_parts(state.document, state.notes_share.get());
    if (!bytes) {
      unmade = std::move(bytes.error());
      return std::unexpected(Error{});
    }
    size = bytes->size();
    return write(bytes->parts(), [&] {
      bytes = ZipBytes();
      if (state.save_written) state.save_written();
    });
  };
  // A file prepared for this path is written instead of a new one (its
  // pages taken ahead already); one for another path is let go.
  std::shared_ptr<PreparedFile> prepared = std::exchange(state.prepared_save, nullptr);
  if (prepared && prepared->named() != fs::path(target)) prepared.reset();
  std::expected<void, Error> w;
  if (prepared) {
    w = make_and_write([&](auto parts, const std::function<void()>& written) {
      return prepared->write(parts, written);
    });
  } else {
    w = write_named_file_with(
        target,
        [&](const fs::path& temporary) {
          FileFilledAhead file(temporary, shared_bytes);
          return make_and_write([&](auto parts, const std::function<void()>& written) {
            return file.write(parts, target, written);
          });
        },
        state.file_access);
  }
  if (!w) {
    if (unmade) return refuse(CommandError::failed(to_string(*unmade)));
    return refuse(command_error_from_io(w.error()));
  }
  state.project_path = target;
  state.modified = false;
  return SaveResult{size, target};
}

}  // namespace nv::cmd_file
