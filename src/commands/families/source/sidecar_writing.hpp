#pragma once
// A source's analysis sidecar written on a thread of its own, beside what
// the caller goes on to do with the project (its next commands, its saving).
//
// `start` takes everything the sidecar is made of at once: a copy of the
// source (its note list and detection data shared with the project's, never
// written), the sidecar's path and the file access. So the project may
// change meanwhile, and the sidecar holds the source as it was at `start`,
// the same content "source.save_assignment" would have written then (with
// the state's notes share, its notes text made once with the project's). The
// thread ("norvane-vantone-sidecar") is joined by `finish`, or by the
// destructor when the caller leaves early; where no thread can be started,
// the sidecar is written at `start`.
//
// A held writing makes the file under a temporary name beside the target and
// flushes it to the disk, then waits for the caller's word: the temporary
// file is opened first and its pages taken while the bytes are made (as
// many as the source's detection curves fill), and the bytes are written
// from their parts as soon as they are made. `place` renames
// it over the target; a writing let go without it (`finish`, the destructor)
// removes it, and the target stays as it was. So a caller can start the
// sidecar before it knows whether its own work, which the sidecar does not
// depend on, succeeds. Where no thread can be started, a held writing makes
// its bytes at `start` and writes them once placed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/runtime/command_error.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::cmd_source {

class SidecarWriting {
 public:
  enum class Placing : std::uint8_t { at_once, held };

  // The source by id (the first when none is named); the sidecar beside its
  // audio unless `path` names another file.
  static std::expected<std::unique_ptr<SidecarWriting>, CommandError> start(
      ProjectState& state, std::optional<std::uint32_t> source, std::optional<std::string> path,
      Placing placing = Placing::at_once);
  ~SidecarWriting();
  SidecarWriting(const SidecarWriting&) = delete;
  SidecarWriting& operator=(const SidecarWriting&) = delete;

  // Waits until the sidecar's bytes are made and its copy of the source let
  // go; the writing of the file goes on. From then on the caller's copies of
  // the notes and the detection are the last: letting them go, which frees
  // them, keeps the writing waiting for nothing.
  void wait_until_made();

  // Lets a held writing put its file in place (nothing for one at once).
  void place();

  // The path written, or why it was not; waits for the writing. A held
  // writing not placed is dropped.
  std::expected<std::string, CommandError> finish();

  struct Work;

 private:
  explicit SidecarWriting(std::unique_ptr<Work> work);
  std::unique_ptr<Work> work_;
};

// A caller's request that the next "source.import" that detects start the
// sidecar of the source it makes, held (see above), as soon as the detection
// is applied and the file's hash is known: the import's tempo decision and
// the beats it finishes change nothing the sidecar holds, so the sidecar's
// making, writing and flush run beside them. The caller hands the request
// over in `ProjectState::import_sidecar`, which the import takes whether it
// starts the writing or not, and places the writing once the import has
// succeeded; an import that fails (also after its handler, where the
// dispatcher refuses its document) leaves it unplaced, and letting the
// request go removes the file.
struct ImportSidecar {
  std::unique_ptr<SidecarWriting> writing;  // none until an import started it
};

}  // namespace nv::cmd_source
