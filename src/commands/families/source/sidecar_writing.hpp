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
  // The source by id (the first when none is named); the sidecar beside its
  // audio unless `path` names another file.
  static std::expected<std::unique_ptr<SidecarWriting>, CommandError> start(
      ProjectState& state, std::optional<std::uint32_t> source, std::optional<std::string> path);
  ~SidecarWriting();
  SidecarWriting(const SidecarWriting&) = delete;
  SidecarWriting& operator=(const SidecarWriting&) = delete;

  // Waits until the sidecar's bytes are made and its copy of the source let
  // go; the writing of the file goes on. From then on the caller's copies of
  // the notes and the detection are the last: letting them go, which frees
  // them, keeps the writing waiting for nothing.
  void wait_until_made();

  // The path written, or why it was not; waits for the writing.
  std::expected<std::string, CommandError> finish();

  struct Work;

 private:
  explicit SidecarWriting(std::unique_ptr<Work> work);
  std::unique_ptr<Work> work_;
};

}  // namespace nv::cmd_source
