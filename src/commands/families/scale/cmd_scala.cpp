// The Scala file commands: the project scale to and from a scale file
// (".scl"), the reference pitch and tonic to and from a keyboard mapping
// (".kbm"). Every file goes through the file-access layer.

#include <cmath>
#include <string>
#include <utility>

#include "commands/families/scale/cmd_scale.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/music/scala.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_scale {

namespace {

using PathResult = KeyedResult<"path", std::string>;

// The MIDI note of A4, on which the reference pitch is given.
constexpr std::int32_t kA4Note = 69;
// The key of C4; a mapping's middle note is C4 raised by the tonic.
constexpr std::int32_t kC4Note = 60;

std::expected<std::string, CommandError> read_text(const ProjectState& state,
                                                   const std::string& path) {
  auto text = read_named_file(path, FileKind::scale, state.file_access);
  if (!text) return std::unexpected(command_error_from_io(text.error()));
  return std::move(*text);
}

std::expected<void, CommandError> write_text(const ProjectState& state, const std::string& path,
                                             const std::string& text) {
  auto w = write_named_file(path, text, state.file_access);
  if (!w) return std::unexpected(command_error_from_io(w.error()));
  return {};
}

CommandOutcome<LoadSclResult> handle_scale_load_scl(ProjectState& state, PathArg args) {
  auto text = read_text(state, args.path);
  if (!text) return std::unexpected(std::move(text.error()));
  Scale& current = state.document.scale;
  auto scale = parse_scl(*text, current.tonic);
  if (!scale) return std::unexpected(CommandError::failed(scale.error().message));
  current = std::move(*scale);
  return LoadSclResult{current.name, current.steps.size()};
}

CommandOutcome<PathResult> handle_scale_save_scl(ProjectState& state, PathArg args) {
  auto text = write_scl(state.document.scale);
  if (!text) return std::unexpected(CommandError::failed(text.error().message));
  if (auto w = write_text(state, args.path, *text); !w) return std::unexpected(w.error());
  return PathResult{std::move(args.path)};
}

CommandOutcome<LoadKbmResult> handle_scale_load_kbm(ProjectState& state, PathArg args) {
  auto text = read_text(state, args.path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto mapping = parse_kbm(*text);
  if (!mapping) return std::unexpected(CommandError::failed(mapping.error().message));
  // The frequency the mapping implies for A4 in twelve-tone equal temperament.
  const double steps_from_a4 = static_cast<double>(mapping->reference_note) - kA4Note;
  const double hz = mapping->reference_frequency * std::exp2(-steps_from_a4 / 12.0);
  // A frequency of 0 or below, or one that overflows, is no pitch to store.
  if (!(std::isfinite(hz) && hz > 0.0))
    return std::unexpected(
        CommandError::failed("the mapping's reference note and frequency give no usable "
                             "reference pitch"));
  Document& doc = state.document;
  doc.reference_pitch = hz;
  doc.reference_source = ReferenceSource::typed;
  doc.scale.tonic = static_cast<std::uint8_t>(((mapping->middle_note % 12) + 12) % 12);
  return LoadKbmResult{hz, doc.scale.tonic};
}

CommandOutcome<PathResult> handle_scale_save_kbm(ProjectState& state, PathArg args) {
  const Document& doc = state.document;
  const std::uint64_t n = doc.scale.steps.size();
  KeyboardMapping m;
  m.size = n;
  m.first_note = 0;
  m.last_note = 127;
  m.middle_note = kC4Note + doc.scale.tonic;
  m.reference_note = kA4Note;
  m.reference_frequency = doc.reference_pitch;
  m.octave_degree = n;
  if (n <= max_scala_entries) {
    m.mapping.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) m.mapping.emplace_back(i);
  }
  auto text = write_kbm(m);
  if (!text) return std::unexpected(CommandError::failed(text.error().message));
  if (auto w = write_text(state, args.path, *text); !w) return std::unexpected(w.error());
  return PathResult{std::move(args.path)};
}

}  // namespace

namespace detail {

CommandRows scala_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_load_scl>(
          "scale.load_scl", "Load a Scala .scl file as the project scale.", Effect::document),
      make_command<&handle_scale_save_scl>(
          "scale.save_scl", "Save the project scale as a Scala .scl file.", Effect::view),
      make_command<&handle_scale_load_kbm>(
          "scale.load_kbm",
          "Load a Scala .kbm keyboard mapping: sets the reference pitch from its reference note "
          "and frequency.",
          Effect::document),
      make_command<&handle_scale_save_kbm>(
          "scale.save_kbm", "Save a Scala .kbm mapping for the project scale.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_scale
