// The analysis sidecar commands and "source.relink".

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/families/source/sidecar_writing.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "platform/thread_name.hpp"

namespace nv::cmd_source {

namespace {

using PathResult = KeyedResult<"path", std::string>;
using RemovedResult = KeyedResult<"removed", std::string>;

std::expected<Source*, CommandError> sidecar_source(ProjectState& state,
                                                    std::optional<std::uint32_t> source) {
  auto id = choose_source(state, source);
  if (!id) return std::unexpected(std::move(id.error()));
  Source* s = find_source(state.document, *id);
  if (!s) return std::unexpected(CommandError::invalid_arguments("no source"));
  return s;
}

std::string sidecar_target(const Source& source, const std::optional<std::string>& path) {
  return path ? *path : sidecar_path(source.path).string();
}

// Why a sidecar's analysis cannot be taken over, or none. Its positions
// and frames are samples of the rate it was made at: at another project
// rate every note would land in the wrong place, whatever the rule set.
std::optional<std::string> sidecar_analysis_warning(const ProjectState& state,
                                                    const DetectionData* detection) {
  const std::uint32_t rate = state.document.sample_rate;
  if (detection && detection->sample_rate != rate)
    return "the sidecar's analysis was made at " + std::to_string(detection->sample_rate) +
           " Hz, the project runs at " + std::to_string(rate) + " Hz";
  const std::optional<std::string> current = detect_settings_hash(state);
  if (!current || !detection) return std::nullopt;
  if (detection->version > 1) {
    if (detection->settings_hash == *current) return std::nullopt;
    return "the sidecar's analysis was made with other detection settings";
  }
  return "the sidecar holds a version 1 analysis, made with the settings of rule set 6";
}

// The sidecar's file from its bytes, or why neither was made.
std::expected<std::string, CommandError> store_sidecar(
    const std::expected<std::string, ProjectError>& bytes, const std::string& target,
    const FileAccess& access) {
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  if (auto w = write_named_file(target, *bytes, access); !w)
    return std::unexpected(command_error_from_io(w.error()));
  return target;
}

std::expected<std::string, CommandError> save_sidecar(const Source& source,
                                                      const std::string& target,
                                                      const FileAccess& access) {
  return store_sidecar(write_sidecar(source), target, access);
}

CommandOutcome<PathResult> handle_source_save_assignment(ProjectState& state, SourceArg args) {
  auto source = sidecar_source(state, args.source);
  if (!source) return std::unexpected(std::move(source.error()));
  auto saved = save_sidecar(**source, sidecar_target(**source, args.path), state.file_access);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return PathResult{std::move(*saved)};
}

CommandOutcome<SourceOutcome> handle_source_load_assignment(ProjectState& state, SourceArg args) {
  auto found = sidecar_source(state, args.source);
  if (!found) return std::unexpected(std::move(found.error()));
  Source& source = **found;
  const std::uint32_t id = source.id;
  auto bytes =
      read_named_file(sidecar_target(source, args.path), FileKind::sidecar, state.file_access);
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  auto sidecar = read_sidecar(*bytes);
  if (!sidecar) return std::unexpected(command_error_from_io(sidecar.error()));
  if (sidecar->header.sha256 != source.sha256)
    return std::unexpected(
        CommandError::failed("the sidecar belongs to different audio (hash mismatch)"));

  if (auto warning = sidecar_analysis_warning(state, sidecar->detection.get())) {
    auto done = detect_source_now(state, id, std::nullopt, std::nullopt, false);
    if (!done) return std::unexpected(std::move(done.error()));
    done->result.detected_again = std::move(*warning);
    return outcome_of(done->result);
  }

  // The notes get ids of this document: ids kept from the sidecar could be
  // those of notes of other sources, and edits would reach the wrong note.
  Document& doc = state.document;
  std::uint64_t next = std::max<std::uint64_t>(doc.next_note_id, 1);
  for (Note& n : sidecar->header.notes) {
    auto fresh = draw_note_id(next);
    if (!fresh) return std::unexpected(CommandError::failed(fresh.error().message));
    n.id = *fresh;
  }
  doc.next_note_id = next;
  const std::uint64_t count = sidecar->header.notes.size();
  source.notes = std::move(sidecar->header.notes);
  source.algorithm = sidecar->header.algorithm;
  source.detection = std::move(sidecar->detection);
  SourceOutcome out;
  out.source = id;
  out.notes = count;
  return out;
}

CommandOutcome<RemovedResult> handle_source_remove_assignment(ProjectState& state, SourceArg args) {
  auto source = sidecar_source(state, args.source);
  if (!source) return std::unexpected(std::move(source.error()));
  const std::string path = sidecar_path((*source)->path).string();
  // Removed through its folder held beneath the allowed one: a race on the
  // folders of the name cannot make it remove a file elsewhere.
  if (auto removed = remove_named_file(path, state.file_access); !removed)
    return std::unexpected(CommandError::failed(removed.error().message));
  return RemovedResult{path};
}

CommandOutcome<PathSourceResult> handle_source_relink(ProjectState& state, Relink args) {
  auto hash = hash_named_file(state, args.path);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto source = require_source(state, args.source);
  if (!source) return std::unexpected(std::move(source.error()));
  if (*hash != (*source)->sha256)
    return std::unexpected(
        CommandError::failed("the file's content differs from the source (hash mismatch)"));
  (*source)->path = args.path;
  (*source)->audio_unavailable = false;
  auto audio = load_audio_at_rate(state, args.path, state.document.sample_rate);
  if (!audio) return std::unexpected(std::move(audio.error()));
  state.source_audio[args.source] = std::make_shared<const AudioBuffer>(std::move(*audio));
  remember_source_file(state, args.source, args.path);
  return PathSourceResult{args.path, args.source};
}

}  // namespace

struct SidecarWriting::Work {
  // Where a held writing stands: waiting for the caller's word, placed, or
  // dropped.
  enum class Word : std::uint8_t { waiting, place, drop };

  Source source;
  std::string target;
  FileAccess access;
  std::shared_ptr<NotesEntryShare> share;
  bool held = false;
  std::expected<ZipBytes, ProjectError> bytes =
      std::unexpected(ProjectError::io("the sidecar was not made"));
  std::expected<std::string, CommandError> result =
      std::unexpected(CommandError::failed("the sidecar was not written"));
  std::mutex mutex;
  std::condition_variable ready;
  bool made = false;
  bool stored = false;
  Word word = Word::waiting;
  std::thread thread;

  void make() {
    bytes = write_sidecar_parts(source, share.get());
    let_source_go();
  }
  // The bytes hold all the file needs: the copy goes before they are
  // written, so that the caller can let its own go beside the writing.
  // Also where nothing is made (the file could not be opened), so that no
  // caller waits for the making.
  void let_source_go() {
    { const Source gone = std::move(source); }
    share.reset();
    {
      std::lock_guard lock(mutex);
      made = true;
    }
    ready.notify_all();
  }
  // The caller's word on a held writing; waits for it.
  Word wait_for_word() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return word != Word::waiting; });
    return word;
  }
  // The bytes into the temporary file and flushed, let go once written.
  std::expected<void, Error> write_bytes(FileFilledAhead& file) {
    if (!bytes) return std::unexpected(make_error(to_string(bytes.error())));
    return file.write(bytes->parts(), target, [&] { bytes = ZipBytes(); });
  }
  // Made and stored on the writing's thread: the temporary file is opened
  // first and its pages taken while the sidecar is made (as many as its
  // detection's curves fill), so that its bytes are written as soon as they
  // are made.
  void make_and_store() {
    if (!held) {
      make();
      store();
      return;
    }
    stored = true;
    const std::size_t ahead = sidecar_bytes_at_least(source);
    store_held([&](const std::filesystem::path& temporary) -> std::expected<void, Error> {
      FileFilledAhead file(temporary, 0);
      file.start(ahead, true);
      make();
      return write_bytes(file);
    });
    if (!made) let_source_go();
  }
  void store() {
    stored = true;
    if (!held || !bytes) {
      if (!bytes) {
        result = std::unexpected(command_error_from_io(bytes.error()));
        return;
      }
      if (auto w = write_named_file(target, bytes->parts(), access); !w)
        result = std::unexpected(command_error_from_io(w.error()));
      else
        result = target;
      bytes = ZipBytes();  // let go here, not where the writing is
      return;
    }
    store_held([&](const std::filesystem::path& temporary) -> std::expected<void, Error> {
      FileFilledAhead file(temporary, 0);
      return write_bytes(file);
    });
  }
  // Written and flushed under the temporary name by `fill`, then renamed
  // only on the caller's word; dropped, the temporary file is removed.
  template <class Fill>
  void store_held(const Fill& fill) {
    auto w = write_named_file_with(
        target,
        [&](const std::filesystem::path& temporary) -> std::expected<void, Error> {
          if (auto written = fill(temporary); !written) return written;
          if (wait_for_word() == Word::drop)
            return std::unexpected(make_error(target + ": the sidecar was not placed"));
          return {};
        },
        access);
    if (w)
      result = target;
    else if (!bytes)
      result = std::unexpected(command_error_from_io(bytes.error()));
    else
      result = std::unexpected(command_error_from_io(w.error()));
  }
  void tell(Word w) {
    {
      std::lock_guard lock(mutex);
      if (word == Word::waiting) word = w;
    }
    ready.notify_all();
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
};

SidecarWriting::SidecarWriting(std::unique_ptr<Work> work) : work_(std::move(work)) {}

SidecarWriting::~SidecarWriting() {
  if (!work_) return;
  work_->tell(Work::Word::drop);
  work_->join();
}

std::expected<std::unique_ptr<SidecarWriting>, CommandError> SidecarWriting::start(
    ProjectState& state, std::optional<std::uint32_t> source, std::optional<std::string> path,
    Placing placing) {
  auto found = sidecar_source(state, source);
  if (!found) return std::unexpected(std::move(found.error()));
  auto work = std::make_unique<Work>();
  Work& w = *work;
  w.source = **found;
  w.target = sidecar_target(**found, path);
  w.access = state.file_access;
  w.share = state.notes_share;
  w.held = placing == Placing::held;
  try {
    w.thread = std::thread([&w] {
      set_current_thread_name("norvane-vantone-sidecar");
      w.make_and_store();
    });
  } catch (const std::system_error&) {
    // On this thread: a held writing's file is written once it is placed.
    w.make();
    if (!w.held) w.store();
  }
  return std::unique_ptr<SidecarWriting>(new SidecarWriting(std::move(work)));
}

void SidecarWriting::wait_until_made() {
  std::unique_lock lock(work_->mutex);
  work_->ready.wait(lock, [&] { return work_->made; });
}

void SidecarWriting::place() {
  work_->tell(Work::Word::place);
  if (!work_->thread.joinable() && !work_->stored && work_->held) work_->store();
}

std::expected<std::string, CommandError> SidecarWriting::finish() {
  work_->tell(Work::Word::drop);
  work_->join();
  if (work_->held && !work_->stored)
    work_->result =
        std::unexpected(CommandError::failed(work_->target + ": the sidecar was not placed"));
  return std::move(work_->result);
}

namespace detail {

CommandRows sidecar_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_source_save_assignment>(
          "source.save_assignment",
          "Save the source's detection and notes as a sidecar `<audio>.norvane-vantone-analysis` "
          "keyed by the audio's SHA 256.",
          Effect::view),
      make_command<&handle_source_load_assignment>(
          "source.load_assignment",
          "Load detection and notes from a sidecar (by default the one beside the audio); the "
          "hash must match.",
          Effect::document),
      make_command<&handle_source_remove_assignment>(
          "source.remove_assignment", "Delete the sidecar beside the audio file.", Effect::view),
      make_command<&handle_source_relink>(
          "source.relink", "Point a missing source at a new audio file with the same content hash.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_source
