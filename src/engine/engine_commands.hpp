#pragma once
// The engine's command port: the callback its loopback command server calls,
// the two commands of the engine itself ("instance.info", which reports the
// engine's counters and the host's transport as the engine last saw them,
// and "instance.learn_tempo", which turns the host's tempo changes into the
// project tempo), and the one road by which the engine side changes the
// project: `run_locked_command`, which runs a registered command through the
// dispatcher under the project lock and asks for a new rendering when the
// command changed the document. The host's tempo changes are recorded here
// too.
//
// Threads: the command-server thread and the worker. "instance.info" takes
// its locks one at a time and never two together.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/server/command_server.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"

namespace nv {

struct EngineShared;

// --- the engine's own commands ----------------------------------------------------

struct BeatTrackerRow {
  std::string tracker;
  std::string note;
};
constexpr auto json_record(json::Tag<BeatTrackerRow>) {
  return json::record<BeatTrackerRow>(
      {.name = "BeatTrackerRow"},
      json::field("tracker", &BeatTrackerRow::tracker, {.presence = json::required}),
      json::field("note", &BeatTrackerRow::note, {.presence = json::required}));
}

// What "instance.info" answers.
struct InstanceInfoResult {
  std::uint64_t sample_rate = 0;
  bool armed = false;
  bool host_playing = false;
  std::int64_t host_position = 0;
  std::uint64_t blocks = 0;
  std::uint64_t rendered_samples = 0;
  std::uint64_t misses = 0;
  std::uint64_t revision = 0;
  std::optional<double> host_tempo;  // null when not a finite number
  std::uint64_t tempo_changes_heard = 0;
  bool tempo_differs = false;
  std::array<std::int64_t, 2> host_cycle{-1, -1};
  std::string host_track_name;
  // One per source, in order: null for a source without beat analysis.
  std::vector<std::optional<BeatTrackerRow>> beat_trackers;
  std::vector<std::string> instances_in_process;
};
constexpr auto json_record(json::Tag<InstanceInfoResult>) {
  using R = InstanceInfoResult;
  return json::record<R>(
      {.name = "InstanceInfoResult"},
      json::field("sample_rate", &R::sample_rate, {.presence = json::required}),
      json::field("armed", &R::armed, {.presence = json::required}),
      json::field("host_playing", &R::host_playing, {.presence = json::required}),
      json::field("host_position", &R::host_position, {.presence = json::required}),
      json::field("blocks", &R::blocks, {.presence = json::required}),
      json::field("rendered_samples", &R::rendered_samples, {.presence = json::required}),
      json::field("misses", &R::misses,
                  {.presence = json::required,
                   .description = "Takes of host input lost because the worker had not taken "
                                  "the earlier ones yet."}),
      json::field("revision", &R::revision, {.presence = json::required}),
      json::field("host_tempo", &R::host_tempo, {.presence = json::required}),
      json::field("tempo_changes_heard", &R::tempo_changes_heard, {.presence = json::required}),
      json::field("tempo_differs", &R::tempo_differs, {.presence = json::required}),
      json::field("host_cycle", &R::host_cycle, {.presence = json::required}),
      json::field("host_track_name", &R::host_track_name, {.presence = json::required}),
      json::field("beat_trackers", &R::beat_trackers, {.presence = json::required}),
      json::field("instances_in_process", &R::instances_in_process, {.presence = json::required}));
}

// The arguments of "instance.learn_tempo": the source files are stretched
// with the new tempo only when "stretch" is the JSON value true.
struct LearnTempoArgs {
  json::Value stretch;
};
constexpr auto json_record(json::Tag<LearnTempoArgs>) {
  return json::record<LearnTempoArgs>(
      {.name = "LearnTempoArgs", .null_as_empty = true},
      json::field("stretch", &LearnTempoArgs::stretch,
                  {.description = "true: stretch the sources with the learned tempo; any other "
                                  "value leaves them as they are."}));
}

// The engine's own commands as the command port publishes them.
struct EngineCommandSpec {
  std::string_view name;
  std::string_view help;
  json::Value (*args_schema)() = nullptr;
  json::Value (*result_schema)() = nullptr;
};
std::span<const EngineCommandSpec> engine_command_specs();

// --- the command port -------------------------------------------------------------

// The callback of the engine's command server: the engine's own commands,
// and every other name through `run_locked_command`. A failure answers its
// display text.
std::expected<json::Value, std::string> engine_command(EngineShared& shared,
                                                       const std::string& name, json::Value args);

// Runs a registered command under the project lock; on success, when the
// command changes the document (by its row, or because its name begins with
// "edit."), the requested revision rises by one before the lock is released.
CommandResult run_locked_command(EngineShared& shared, std::string_view name, json::Value args);

// The stop flag, as the command server asks for it.
bool worker_stop_requested(const EngineShared& shared);

// The command server of this engine (kind "vst3", "clap", ...), or nothing:
// when it cannot start, "norvane-vantone: no command channel: <error>" goes
// to standard error and the engine works on without a command port.
std::optional<CommandServer> start_engine_command_server(std::shared_ptr<EngineShared> shared,
                                                         std::string kind);

// --- the host's tempo -------------------------------------------------------------

// Runs "tempo.learn" with the tempo changes heard (taken out of the list), or
// with the one change (0, host tempo) when none was heard and the host gives
// a tempo; its result.
CommandResult learn_host_tempo(EngineShared& shared, bool stretch);

// Whether the host's tempo differs from the project's at the host position
// by more than 0.01 bpm; false without a host tempo.
bool host_tempo_differs(EngineShared& shared);

// The worker's step: while the host rolls with a tempo, the tempo is noted
// at the host position unless it is within 0.001 bpm of the last one noted.
// Only the Host Tempo window takes the list, and only while it is open, so
// just the newest `host_tempo_events_kept` changes are kept.
inline constexpr std::size_t host_tempo_events_kept = 4096;
void record_host_tempo(EngineShared& shared);

}  // namespace nv
