// "sound_editor.copy_spectrum": the bars of an area set from how far the
// chosen notes' measured spectrum lies above or below the source's mean.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/sound/cmd_sound.hpp"
#include "render/shaping/sound_analysis.hpp"

namespace nv::cmd_sound {

namespace {

CommandError failed(std::string message) {
  return CommandError::failed(std::move(message));
}

CommandOutcome<SpectrumResult> handle_copy_spectrum(ProjectState& state, CopySpectrum args) {
  const auto n = area_bar_count(args.area);
  if (!n) return std::unexpected(n.error());
  Document& doc = state.document;
  const std::vector<std::uint64_t> ids = args.notes ? *args.notes : doc.selection;
  std::uint32_t source_id = 0;
  if (args.source) {
    source_id = *args.source;
  } else {
    const auto first = ids.empty() ? std::nullopt : find_note_with_source(doc, ids.front());
    if (!first) return std::unexpected(failed("no notes selected"));
    source_id = first->source;
  }
  Source* source = find_source(doc, source_id);
  if (!source) return std::unexpected(CommandError::invalid_arguments("no source"));
  const auto audio = shared_source_audio(state, source_id);
  if (!audio) return std::unexpected(failed("the source audio is not loaded"));
  if (!source->detection) return std::unexpected(failed("the source has no analysis"));

  // Each of the source's notes once, in its order, when its id is asked for.
  std::vector<std::uint64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint64_t> positions;
  for (std::size_t i = 0; i < source->notes.size(); ++i)
    if (std::binary_search(sorted.begin(), sorted.end(), source->notes[i].id))
      positions.push_back(i);

  const render::shaping::SoundAnalysis a = render::shaping::analyze_sound(
      *audio, *source->detection, source->notes.to_vector(), positions, state.render.sound);
  const std::vector<float>& rel =
      args.area.value == Area::eq ? a.selected_band_offsets : a.selected_harmonic_offsets;
  if (rel.empty()) return std::unexpected(failed("the selected notes have no measured spectrum"));
  // A limit below 0 or not a number is read as its size (0 for a NaN), so
  // the interval is never empty.
  const float raw = state.render.sound.spectrum_copy_limit_db;
  const float limit = std::isnan(raw) ? 0.0f : std::abs(raw);
  for (std::uint64_t i = 1; i <= *n && i <= rel.size(); ++i) {
    const float v = std::min(limit, std::max(-limit, rel[i - 1]));
    if (auto r = set_area_bar(source->sound, args.area, i, v); !r)
      return std::unexpected(std::move(r.error()));
  }
  return SpectrumResult{source_id, args.area.text, positions.size()};
}

}  // namespace

namespace detail {

CommandRows spectrum_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_copy_spectrum>(
          "sound_editor.copy_spectrum",
          "Copy Spectrum from blobs: set the bars of an area from the selected notes measured "
          "spectrum relative to the mean spectrum of the source.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_sound
