/*
 * Answers the requests that arrive over the command server. A transport request first changes the
 * player's atomics, then the same name runs through execute_command under project_mutex, and a
 * success that altered the document raises change_count. "instance.info" takes a shorter path: it
 * copies the live state and returns before the dispatcher, the change count and the usage count.
 * start_command_channel ties the handler and the quit flag to the server with callbacks that share
 * ownership of the state.
 */
#include "standalone/channel.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "commands/runtime/command_registry.hpp"
#include "engine/engine_commands.hpp"
#include "model/document/beats_cell.hpp"
#include "model/document/detection_data.hpp"
#include "model/json/json.hpp"
#include "standalone/standalone_host.hpp"
#include "telemetry/event_text.hpp"
#include "telemetry/telemetry.hpp"

namespace nv::standalone {

namespace {

// What "instance.info" answers.
struct StandaloneInfo {
  json::Value audio;  // the latest opening of the streams, null before it
  // One entry per source in document order, empty where no beats are ready, so entry i belongs to
  // source i.
  std::vector<std::optional<BeatTrackerRow>> beat_trackers;
  bool cycle = false;
  std::optional<std::array<std::int64_t, 2>> locators;
  bool metronome = false;
  std::uint64_t played_samples = 0;
  bool playing = false;
  std::int64_t position = 0;
  bool recording = false;
  std::uint64_t sample_rate = 0;
  std::uint64_t sources = 0;
};

// A member added to StandaloneInfo appears in the answer only once it has a field here as well.
constexpr auto json_record(json::Tag<StandaloneInfo>) {
  using R = StandaloneInfo;
  return json::record<R>(
      {.name = "StandaloneInfo"}, json::field("audio", &R::audio, {.presence = json::required}),
      json::field("beat_trackers", &R::beat_trackers, {.presence = json::required}),
      json::field("cycle", &R::cycle, {.presence = json::required}),
      json::field("locators", &R::locators, {.presence = json::required}),
      json::field("metronome", &R::metronome, {.presence = json::required}),
      json::field("played_samples", &R::played_samples, {.presence = json::required}),
      json::field("playing", &R::playing, {.presence = json::required}),
      json::field("position", &R::position, {.presence = json::required}),
      json::field("recording", &R::recording, {.presence = json::required}),
      json::field("sample_rate", &R::sample_rate, {.presence = json::required}),
      json::field("sources", &R::sources, {.presence = json::required}));
}

// "position" when it is an integer that fits, raised to 0; else 0.
std::int64_t locate_target(const json::Value& args) {
  if (!args.is_object()) return 0;
  auto it = args.find("position");
  if (it == args.end()) return 0;
  // is_number_integer() is also true for unsigned values, so those are left to the branch below. A
  // position of -5 becomes 0.
  if (it->is_number_integer() && !it->is_number_unsigned())
    return std::max<std::int64_t>(it->get<std::int64_t>(), 0);
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // A value above the signed maximum, such as 2^63, goes to 0 and is not clamped to the end.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  // Floating-point numbers count as no integer: 12.0 lands here and gives 0.
  return 0;
}

// The document's fields are read under one lock and agree with each other. The player's atomics
// are loaded one by one after it, so position and playing may stem from slightly different
// moments.
json::Value instance_info(StandaloneShared& shared) {
  StandaloneInfo r;
  const PlayerShared& player = *shared.player;
  {
    std::lock_guard lock(shared.project_mutex);
    const ProjectState& project = shared.project;
    for (const Source& s : project.document.sources) {
      // The pointer leads into the document, so the row is copied from it while the lock is still
      // held.
      const Beats* beats = s.detection ? detection_beats_ready(s.detection->beats) : nullptr;
      if (beats)
        r.beat_trackers.push_back(BeatTrackerRow{beats->tracker, beats->tracker_note});
      else
        r.beat_trackers.push_back(std::nullopt);
    }
    r.cycle = project.transport.cycle;
    r.metronome = project.transport.metronome;
    if (project.document.locators)
      r.locators = std::array<std::int64_t, 2>{project.document.locators->start,
                                               project.document.locators->end};
    r.sources = project.document.sources.size();
    {
      std::lock_guard status(shared.audio_status_mutex);
      r.audio = shared.audio_status;
    }
  }
  r.played_samples = player.played_samples.load();
  r.playing = player.playing.load();
  r.position = player.position.load();
  r.recording = player.recording.load();
  r.sample_rate = shared.sample_rate.load();
  auto v = json::write_value(r, json::NonFinite::null);
  // A record that cannot be written is answered with JSON null, which the client receives as a
  // success.
  return v ? std::move(*v) : json::Value(nullptr);
}

// Decides by name alone whether a successful command counts as a change. The prefixes are tested
// before the registry, so "file." names count whatever effect their row has; a name without a row
// counts as none.
bool raises_change(std::string_view name) {
  if (name.starts_with("edit.undo") || name.starts_with("edit.redo")) return true;
  // The channel also counts a document replaced by "file." commands as a
  // change, so the playback mix follows the project that is open.
  if (name.starts_with("file.")) return true;
  const CommandSpec* row = find_command(name);
  return row != nullptr && row->effect == Effect::document;
}

// Failures count as a use too. They are also counted as errors, except for cancellations and an
// undo with nothing to undo, which are ordinary outcomes.
void count_usage(const std::string& name, const std::expected<json::Value, std::string>& answer) {
  auto t = telemetry::current_telemetry();
  if (!t) return;
  // The name comes from the client, so only what allowed_feature_name returns for it is recorded.
  const std::string feature = telemetry::allowed_feature_name(*t, name);
  telemetry::record_feature_use_in(*t, "rpc", feature);
  if (!answer && !telemetry::is_cancellation_message(answer.error()) &&
      answer.error() != "nothing to undo")
    telemetry::record_feature_error_in(*t, "rpc", feature,
                                       telemetry::classify_error_kind(answer.error()));
}

}  // namespace

std::expected<json::Value, std::string> handle_channel_command(StandaloneShared& shared,
                                                               const std::string& name,
                                                               json::Value args) {
  PlayerShared& player = *shared.player;
  // instance_info takes project_mutex itself, so it has to be called before the lock below is
  // taken.
  if (name == "instance.info") return instance_info(shared);
  if (name == "transport.locate") {
    // The position must be read here, because args is moved into execute_command further down.
    // Playback moves even when the command then fails.
    locate(player, locate_target(args));
  } else if (name == "transport.play") {
    // Nothing plays without an output stream, as from the editor.
    if (shared.output_open.load()) player.playing.store(true);
  } else if (name == "transport.stop") {
    player.playing.store(false);
  }
  // Declared outside the lock's scope so that the change count and the usage count run after
  // project_mutex is released.
  std::expected<json::Value, std::string> answer;
  {
    std::lock_guard lock(shared.project_mutex);
    CommandResult r = execute_command(shared.project, name, std::move(args));
    if (r)
      answer = std::move(*r);
    else
      answer = std::unexpected(to_string(r.error()));
  }
  // A failed command leaves the count alone.
  if (answer && raises_change(name)) shared.change_count.fetch_add(1);
  count_usage(name, answer);
  return answer;
}

bool channel_stop_requested(const StandaloneShared& shared) {
  return shared.quit.load();
}

CommandChannel start_command_channel(const std::shared_ptr<StandaloneShared>& shared) {
  CommandServerTimings timings;
  timings.poll_interval = std::chrono::milliseconds(50);
  timings.idle_limit = std::chrono::seconds(30);
  // Both callbacks hold their own copy of the shared_ptr, so the state lives at least as long as
  // the server can call them.
  auto dispatch = [shared](const std::string& command,
                           nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
    return handle_channel_command(*shared, command, std::move(args));
  };
  auto stop = [shared] { return channel_stop_requested(*shared); };
  auto server = start_command_server("standalone", std::move(dispatch), std::move(stop), timings);
  CommandChannel channel;
  if (!server) {
    // A server that cannot start is no fatal error: the caller gets a channel with an empty
    // server.
    std::fprintf(stderr, "norvane-vantone: no command channel: %s\n",
                 server.error().message.c_str());
    return channel;
  }
  channel.server = std::move(*server);
  return channel;
}

}  // namespace nv::standalone
