#include "commands/families/tempo/tempo_detect.hpp"

namespace nv::cmd_tempo {

CommandOutcome<DetectResult> handle_tempo_detect(ProjectState&, Detect) {
  return std::unexpected(CommandError::failed("tempo detection is not available yet"));
}

std::optional<std::vector<std::int64_t>> source_detected_beats(const ProjectState&, std::uint32_t) {
  return std::nullopt;
}

std::optional<double> source_low_share(const ProjectState&, std::uint32_t) {
  return std::nullopt;
}

bool maybe_detect_import_beats(const ProjectState&, std::uint32_t) {
  return false;
}

void add_beat_tracker_info(const ProjectState&, std::span<const std::uint32_t>, DetectResult&) {}

std::optional<std::string> tempo_refusal_reason(const ProjectState&, std::span<const std::uint32_t>,
                                                double, double, double, BeatMode) {
  return std::nullopt;
}

}  // namespace nv::cmd_tempo
