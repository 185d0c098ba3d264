#pragma once
// Tempo detection: "tempo.detect" and the pieces of it that the source import
// and Auto Stretch share. The beats come from one source (the rhythm of its
// notes, or its stored beat analysis) or from a joint onset track of several
// sources; a plausible tempo is written to the project tempo map or to one
// source's file tempo, otherwise the answer says why it was not.
//
// Thread safety: every function needs exclusive access to the `ProjectState`
// (the dispatcher's lock). Reading a source's beats may wait for its beat
// analysis; never call these from code drawn every frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/tempo/tempo_detect_args.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/json/json.hpp"

namespace nv::cmd_tempo {

// The answer of "tempo.detect". Written: `bpm`, `tracker` and `tracker_note`
// are present and `reason` is not; refused: the other way round. The last
// three keys are the beat tracker's block (one source, the mix test on).
struct DetectResult {
  bool written = false;
  std::optional<std::string> reason;
  std::optional<double> bpm;
  std::optional<double> median_bpm;  // null when the median is not a number
  std::uint64_t beats = 0;
  std::optional<std::string> tracker;
  std::optional<std::string> tracker_note;
  std::optional<double> low_share;
  std::optional<double> beat_confidence;
  std::optional<std::string> beat_tracker;
};

constexpr auto json_record(json::Tag<DetectResult>) {
  return json::record<DetectResult>(
      {.name = "DetectResult"},
      json::field("written", &DetectResult::written, {.presence = json::required}),
      json::field("reason", &DetectResult::reason).omit_when(json::is_absent<std::string>),
      json::field("bpm", &DetectResult::bpm).omit_when(json::is_absent<double>),
      json::field("median_bpm", &DetectResult::median_bpm, {.presence = json::required}),
      json::field("beats", &DetectResult::beats, {.presence = json::required, .usize = true}),
      json::field("tracker", &DetectResult::tracker).omit_when(json::is_absent<std::string>),
      json::field("tracker_note", &DetectResult::tracker_note)
          .omit_when(json::is_absent<std::string>),
      json::field("low_share", &DetectResult::low_share).omit_when(json::is_absent<double>),
      json::field("beat_confidence", &DetectResult::beat_confidence)
          .omit_when(json::is_absent<double>),
      json::field("beat_tracker", &DetectResult::beat_tracker)
          .omit_when(json::is_absent<std::string>));
}

// Where the beats of a detection came from, which decides how strictly they
// are judged.
enum class BeatMode : std::uint8_t { rhythm_unreliable, rhythm_reliable, beat_tracker };

// The handler of "tempo.detect"; the source import calls it directly.
CommandOutcome<DetectResult> handle_tempo_detect(ProjectState& state, Detect args);

// The source's stored beats on the project timeline (stored order), or none
// when the source, its detection data or its beat analysis is missing.
std::optional<std::vector<std::int64_t>> source_detected_beats(const ProjectState& state,
                                                               std::uint32_t source);

// The share of the source's audio energy in the low band, measured on its
// voiced notes; none without the source or its audio.
std::optional<double> source_low_share(const ProjectState& state, std::uint32_t source);

// True when the source is melodic and its audio is a mix by its low-band
// share, so that its beats are better found by the beat tracker. Called by
// the source import.
bool maybe_detect_import_beats(const ProjectState& state, std::uint32_t source);

// Adds the beat tracker's block to the answer: only for exactly one source
// with the mix test on.
void add_beat_tracker_info(const ProjectState& state, std::span<const std::uint32_t> sources,
                           DetectResult& out);

// Why a detected median tempo must not be written; none when it may be.
std::optional<std::string> tempo_refusal_reason(const ProjectState& state,
                                                std::span<const std::uint32_t> sources,
                                                double median_bpm, double lowest, double highest,
                                                BeatMode mode);

}  // namespace nv::cmd_tempo
