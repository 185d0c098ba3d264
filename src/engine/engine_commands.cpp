/*
 * Answers the command server's requests against one engine and keeps the host's tempo changes. A
 * request enters at engine_command: the two instance commands are handled here, other names run on
 * the project under its lock, and learning the tempo ends on that same locked path after turning
 * the recorded changes into arguments. record_host_tempo fills the event list, the learn command
 * empties it, and the info command only counts it. The public functions that read or change the
 * project take its mutex themselves, so they must be called without it.
 */
#include "engine/engine_commands.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/engine.hpp"
#include "engine/instance_registry.hpp"
#include "model/document/beats_cell.hpp"
#include "model/document/detection_data.hpp"
#include "model/music/tempo_map.hpp"

namespace nv {

namespace {

constexpr std::string_view kInfo = "instance.info";
constexpr std::string_view kLearnTempo = "instance.learn_tempo";

json::Value learn_tempo_result_schema() {
  const CommandSpec* learn = find_command("tempo.learn");
  // The learn command passes on the result of tempo.learn unchanged, so its schema is that
  // command's too, or null if it is not registered.
  return learn ? learn->result_schema() : json::Value();
}

bool changes_document(std::string_view name) {
  // The prefix alone decides, before any lookup; other names count only when their registered
  // effect is the document, and an unknown name does not.
  if (name.starts_with("edit.")) return true;
  const CommandSpec* row = find_command(name);
  return row != nullptr && row->effect == Effect::document;
}

std::vector<std::optional<BeatTrackerRow>> beat_tracker_rows(const Document& doc) {
  std::vector<std::optional<BeatTrackerRow>> rows;
  rows.reserve(doc.sources.size());
  for (const Source& s : doc.sources) {
    // A beat analysis still running beside the detection counts as none
    // yet: the project lock is held here, and waiting for it would stall
    // the editor for as long as it runs.
    const Beats* beats = s.detection ? detection_beats_ready(s.detection->beats) : nullptr;
    if (beats)
      rows.push_back(BeatTrackerRow{beats->tracker, beats->tracker_note});
    else
      rows.push_back(std::nullopt);
  }
  return rows;
}

CommandResult instance_info(EngineShared& shared) {
  InstanceInfoResult r;
  r.sample_rate = shared.sample_rate.load();
  r.armed = shared.armed.load();
  r.host_playing = shared.rolling.load();
  r.host_position = shared.host_position.load();
  r.blocks = shared.blocks.load();
  r.rendered_samples = shared.rendered_samples.load();
  r.misses = shared.misses.load();
  r.revision = shared.requested_revision.load();
  const double tempo = shared.host_tempo.load();
  if (std::isfinite(tempo)) r.host_tempo = tempo;
  {
    std::lock_guard lock(shared.host_tempo_events_mutex);
    r.tempo_changes_heard = shared.host_tempo_events.size();
  }
  // This takes the project mutex itself, so it has to run outside the locked block below.
  r.tempo_differs = host_tempo_differs(shared);
  const CycleSpan cycle = shared.cycle.read();
  r.host_cycle = {cycle.start, cycle.end};
  {
    std::lock_guard lock(shared.channel_name_mutex);
    r.host_track_name = shared.channel_name;
  }
  {
    std::lock_guard lock(shared.project_mutex);
    r.beat_trackers = beat_tracker_rows(shared.project.document);
  }
  r.instances_in_process = list_engine_instances();
  return encode_command_result<InstanceInfoResult>(kInfo, std::move(r));
}

}  // namespace

std::span<const EngineCommandSpec> engine_command_specs() {
  static constexpr EngineCommandSpec specs[] = {
      {kInfo,
       "Report this plug-in instance: its sample rate, the host's transport as the engine last "
       "saw it, its block and render counters, the host's tempo against the project's, the "
       "beat trackers of its sources and the instances of this process.",
       &command_args_schema<NoArgs>, &command_result_schema<InstanceInfoResult>},
      {kLearnTempo,
       "Learn the Host Tempo: the tempo changes the host played since the last time become the "
       "project tempo.",
       &command_args_schema<LearnTempoArgs>, &learn_tempo_result_schema},
  };
  return specs;
}

CommandResult run_locked_command(EngineShared& shared, std::string_view name, json::Value args) {
  std::lock_guard lock(shared.project_mutex);
  CommandResult result = execute_command(shared.project, name, std::move(args));
  // Raised while the lock is still held, so the next holder finds the edited document and its new
  // revision together; a failed command raises nothing.
  if (result && changes_document(name)) shared.requested_revision.fetch_add(1);
  return result;
}

std::expected<json::Value, std::string> engine_command(EngineShared& shared,
                                                       const std::string& name, json::Value args) {
  CommandResult result;
  if (name == kInfo) {
    result = instance_info(shared);
  } else if (name == kLearnTempo) {
    // The checks run left to right because reading a missing key or a non-boolean would throw;
    // {"stretch": 1} therefore gives false.
    const bool stretch = args.is_object() && args.contains("stretch") &&
                         args.at("stretch").is_boolean() && args.at("stretch").get<bool>();
    result = learn_host_tempo(shared, stretch);
  } else {
    result = run_locked_command(shared, name, std::move(args));
  }
  if (!result) return std::unexpected(to_string(result.error()));
  return std::move(*result);
}

bool worker_stop_requested(const EngineShared& shared) {
  return shared.stop.load();
}

std::optional<CommandServer> start_engine_command_server(std::shared_ptr<EngineShared> shared,
                                                         std::string kind) {
  // The first-request limit stays the server's own: a connection that does
  // not authenticate soon is closed, whoever owns the server.
  CommandServerTimings timings;
  timings.poll_interval = std::chrono::milliseconds(50);
  timings.idle_limit = std::chrono::seconds(30);
  // Both callbacks hold their own shared pointer, so the engine state stays alive for as long as
  // the server keeps them.
  auto dispatch = [shared](const std::string& command,
                           nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
    return engine_command(*shared, command, std::move(args));
  };
  auto stop = [shared] { return worker_stop_requested(*shared); };
  auto server =
      start_command_server(std::move(kind), std::move(dispatch), std::move(stop), timings);
  if (!server) {
    std::fprintf(stderr, "norvane-vantone: no command channel: %s\n",
                 server.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*server);
}

CommandResult learn_host_tempo(EngineShared& shared, bool stretch) {
  std::vector<HostTempoEvent> events;
  {
    std::lock_guard lock(shared.host_tempo_events_mutex);
    // Taken out before the project lock is requested, so the two mutexes are never held together.
    events.swap(shared.host_tempo_events);
  }
  const double tempo = shared.host_tempo.load();
  // With nothing heard and a host tempo of 120, the command receives the single change [0, 120];
  // with no host tempo either, it receives an empty list.
  if (events.empty() && tempo > 0.0) events.push_back(HostTempoEvent{0, tempo});
  json::Value changes = json::Value::array();
  for (const HostTempoEvent& e : events)
    changes.push_back(json::Value::array({static_cast<double>(e.position), e.bpm}));
  json::Value args = json::Value::object();
  args["changes"] = std::move(changes);
  args["stretch"] = stretch;
  return run_locked_command(shared, "tempo.learn", std::move(args));
}

bool host_tempo_differs(EngineShared& shared) {
  const double tempo = shared.host_tempo.load();
  // Written as a negation so that NaN also counts as no tempo.
  if (!(tempo > 0.0)) return false;
  const double position = static_cast<double>(shared.host_position.load());
  double project = 0.0;
  {
    std::lock_guard lock(shared.project_mutex);
    project = tempo_map_bpm_at_sample(shared.project.document.tempo, position);
  }
  // For a project at 120 bpm, a host at 120.005 does not differ and one at 120.02 does.
  return std::abs(project - tempo) > 0.01;
}

void record_host_tempo(EngineShared& shared) {
  if (!shared.rolling.load()) return;
  const double tempo = shared.host_tempo.load();
  if (!(tempo > 0.0)) return;
  const std::int64_t position = shared.host_position.load();
  std::lock_guard lock(shared.host_tempo_events_mutex);
  auto& events = shared.host_tempo_events;
  // The comparison is with the last noted tempo, not the last one heard, so slow drift adds up:
  // after noting 120, 120.0006 is dropped but 120.0012 is noted. A list just emptied notes the
  // current tempo again.
  if (!events.empty() && std::abs(events.back().bpm - tempo) <= 0.001) return;
  // Makes room for the one about to be added: at 4096 entries, 4096 - 4096 + 1 = 1 oldest entry
  // goes, and the push brings the count back to 4096.
  if (events.size() >= host_tempo_events_kept)
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(
                                                      events.size() - host_tempo_events_kept + 1));
  events.push_back(HostTempoEvent{position, tempo});
}

}  // namespace nv
