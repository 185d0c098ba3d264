/*
 * Reads scale files into checked records, turns records back into text, and merges a loaded scale
 * into the one in use. On reading, the text passes the JSON reader and then checks for a known
 * format, at least one step and a bounded step count. Writing runs the other way, with the text
 * finished in memory before the file-access layer is asked to store it. The merge works on values
 * alone and changes neither of its inputs.
 */
#include "commands/families/scale/scale_file.hpp"

#include <string>
#include <utility>

#include "commands/runtime/command_util.hpp"
#include "model/json/json.hpp"

namespace nv {

// The same field list serves reading and writing, so its order is the key order of the text. A
// further required field would make files saved without it unreadable.
constexpr auto json_record(json::Tag<ScaleFile>) {
  using F = ScaleFile;
  return json::record<F>(
      {.name = "ScaleFile"}, json::field("format", &F::format, {.presence = json::required}),
      json::field("version", &F::version, {.presence = json::required}),
      json::field("name", &F::name, {.presence = json::required}),
      json::field("category", &F::category, {.presence = json::required}),
      json::field("comment", &F::comment, {.presence = json::required}),
      json::field("relevant", &F::relevant, {.presence = json::required}),
      json::field("reference_pitch", &F::reference_pitch, {.presence = json::required}),
      json::field("scale", &F::scale, {.presence = json::required}));
}

namespace {

std::string shown(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace

std::expected<ScaleFile, CommandError> read_scale_file(const std::filesystem::path& path,
                                                       const FileAccess& access) {
  auto text = read_named_file(path, FileKind::scale, access);
  if (!text) return std::unexpected(command_error_from_io(text.error()));
  auto file = json::read_text<ScaleFile>(*text);
  if (!file) return std::unexpected(CommandError::failed(shown(path) + ": " + file.error().text()));
  // The format is tested only after the whole record has decoded, so foreign JSON that lacks one
  // of the keys fails above with the reader's message instead.
  if (file->format != scale_file_format && file->format != scale_file_earlier_format)
    return std::unexpected(
        CommandError::failed(shown(path) + " is not a Norvane - Vantone scale file"));
  // The tonic is a step of every scale; a project without one does not open.
  if (file->scale.steps.empty())
    return std::unexpected(CommandError::failed(shown(path) + ": a scale without steps"));

  // No command builds a larger scale, and every pass over the degrees (the
  // notes-reflect pass, the range queries) is bounded by it.
  if (file->scale.steps.size() > max_scale_steps)
    return std::unexpected(CommandError::failed(shown(path) + ": too many steps (more than " +
                                                std::to_string(max_scale_steps) + ")"));
  // A tonic is a pitch class, as a tonic argument is.
  file->scale.tonic %= 12;
  return std::move(*file);
}

std::expected<std::string, CommandError> scale_file_text(const ScaleFile& file) {
  // Stamping a copy leaves the caller's record as it was; a record read in the earlier format is
  // thus saved in the present one.
  ScaleFile out = file;
  out.format = std::string(scale_file_format);
  out.version = scale_file_version;
  json::WriteOptions options;
  options.non_finite = json::NonFinite::refuse;
  auto text = json::write_text(out, options);
  if (!text) {
    std::string m = "scale file not written: " + text.error().message;
    if (!text.error().path.empty()) m += " at " + text.error().path;
    return std::unexpected(CommandError::failed(std::move(m)));
  }
  return std::move(*text);
}

std::expected<void, CommandError> write_scale_file(const std::filesystem::path& path,
                                                   const ScaleFile& file,
                                                   const FileAccess& access) {
  // A refused number returns from here before the write starts, so a file already at the path
  // keeps its content.
  auto text = scale_file_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto w = write_named_file(path, *text, access, WriteOptions{.create_parents = true});
  if (!w) return std::unexpected(command_error_from_io(w.error()));
  return {};
}

Scale apply_scale_aspects(const Scale& current, const Scale& incoming, bool mode, bool tuning,
                          bool stretch, std::uint8_t tonic) {
  Scale out = incoming;
  // Steps are matched by index, which needs equal counts. With 12 current and 7 incoming steps,
  // `mode` and `tuning` have no effect and the incoming steps, offset, period and name stand.
  if (current.steps.size() == incoming.steps.size()) {
    if (!tuning) {
      for (std::size_t i = 0; i < out.steps.size(); ++i)
        out.steps[i].cents = current.steps[i].cents;
      out.tonic_offset_cents = current.tonic_offset_cents;
      out.period_cents = current.period_cents;
      out.non_cyclic = current.non_cyclic;
    }
    if (!mode) {
      for (std::size_t i = 0; i < out.steps.size(); ++i) {
        out.steps[i].kind = current.steps[i].kind;
        out.steps[i].name = current.steps[i].name;
      }
    }
    if (!mode && !tuning) out.name = current.name;
  }
  // Stretch does not depend on the steps, so this choice holds even when the counts differ.
  if (!stretch) {
    out.stretch_cents_per_octave = current.stretch_cents_per_octave;
    out.stretch_curve = current.stretch_curve;
  }
  // The caller's tonic replaces the incoming one whatever the flags say, and is not reduced modulo
  // 12 here.
  out.tonic = tonic;
  return out;
}

}  // namespace nv
