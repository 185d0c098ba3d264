// The engine's command port: which commands ask for a new rendering, the
// host tempo learned and compared, "instance.info" against its published
// schema, takes lost to a full queue in the misses, and chords and keys
// shared between two instances of one process.

#include "engine/engine_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "commands/server/instance_client.hpp"
#include "engine/engine_worker.hpp"
#include "engine/instance_registry.hpp"
#include "model/document/detection_data.hpp"
#include "support/schema_judge.hpp"
#include "support/scoped_env.hpp"
#include "worker_fixture.hpp"

namespace nv {
namespace {

// Compares the requested revision before and after each command: a successful change raises it by
// exactly one, while a plain query or a failure leaves it alone.
TEST(EngineCommands, DocumentChangesAskForANewRendering) {
  test::EngineFixture f;
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    bool raises;
  };
  // The rows share one project and depend on their order. The first "edit.undo" takes back the
  // chord set in the first row, which leaves the second one nothing to undo, so that it fails.
  const std::vector<Case> cases = {
      {"chords.set", R"({"symbol": "Am", "start_beat": 0, "end_beat": 4})", true, true},
      {"view.get", "{}", true, false},
      // Not registered as changing the document, but every "edit." command counts.
      {"edit.undo", "{}", true, true},
      {"edit.history", "{}", true, true},
      // A failing command asks for nothing, "edit." or not.
      {"edit.undo", "{}", false, false},
      {"chords.set", R"({"symbol": "Am"})", false, false},
      {"no.such_command", "{}", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    // Read again for each row, because the counter keeps the raises of the rows before.
    const std::uint64_t before = f.shared.requested_revision.load();
    const auto r = engine_command(f.shared, c.name, json::Value::parse(c.args));
    EXPECT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error());
    EXPECT_EQ(f.shared.requested_revision.load(), before + (c.raises ? 1 : 0));
  }
}

TEST(EngineCommands, FailuresAnswerTheirDisplayText) {
  test::EngineFixture f;
  const auto r = engine_command(f.shared, "no.such_command", json::Value::object());
  // Fatal, because error() may be read only from a failed result.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown command no.such_command");
}

TEST(EngineCommands, RecordsTheHostTempoWhileRollingWhenItMoves) {
  test::EngineFixture f;
  struct Step {
    bool rolling;
    double tempo;
    std::int64_t position;
    std::size_t events;
  };
  // The steps build on each other, and `events` is the total recorded so far. A tempo is recorded
  // only while the host rolls, gives a tempo above zero and has moved by more than 0.001 bpm.
  const std::vector<Step> steps = {
      {false, 120.0, 0, 0},      // the host stands still
      {true, 0.0, 100, 0},       // no tempo from the host
      {true, 120.0, 200, 1},     //
      {true, 120.0009, 300, 1},  // within 0.001 bpm of the last
      {true, 119.9985, 400, 2},  // 0.0015 below it
      {true, 90.0, 500, 3},      //
      {false, 100.0, 600, 3},    //
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.rolling << " " << s.tempo);
    f.shared.rolling.store(s.rolling);
    f.shared.host_tempo.store(s.tempo);
    f.shared.host_position.store(s.position);
    record_host_tempo(f.shared);
    // Taken after record_host_tempo has returned and dropped at the end of the step, so the test
    // never holds this mutex while calling it.
    std::lock_guard lock(f.shared.host_tempo_events_mutex);
    EXPECT_EQ(f.shared.host_tempo_events.size(), s.events);
  }
  std::lock_guard lock(f.shared.host_tempo_events_mutex);
  // The second event is the one from 119.9985 bpm at 400; the small move at 300 left no trace.
  EXPECT_EQ(f.shared.host_tempo_events[1].position, 400);
}

// With nobody learning the tempo the list must not grow without end, so the oldest events give way
// to new ones.
TEST(EngineCommands, KeepsOnlyTheRecentHostTempoChangesWhileNobodyTakesThem) {
  test::EngineFixture f;
  f.shared.rolling.store(true);
  const std::size_t played = host_tempo_events_kept + 1000;
  for (std::size_t i = 0; i < played; ++i) {
    // Alternating between 100 and 140 makes each call a change, so every position from 0 to played
    // - 1 is recorded once.
    f.shared.host_tempo.store(i % 2 == 0 ? 100.0 : 140.0);
    f.shared.host_position.store(static_cast<std::int64_t>(i));
    record_host_tempo(f.shared);
  }
  std::lock_guard lock(f.shared.host_tempo_events_mutex);
  ASSERT_EQ(f.shared.host_tempo_events.size(), host_tempo_events_kept);
  // With 1000 events more than are kept, positions 0 to 999 are dropped and the list starts at
  // 1000.
  EXPECT_EQ(f.shared.host_tempo_events.front().position,
            static_cast<std::int64_t>(played - host_tempo_events_kept));
  EXPECT_EQ(f.shared.host_tempo_events.back().position, static_cast<std::int64_t>(played - 1));
}

TEST(EngineCommands, LearnTempoSendsWhatWasHeard) {
  struct Case {
    const char* name;
    std::vector<HostTempoEvent> heard;
    double host_tempo;
    bool ok;
    double bpm_at_start;
    double bpm_later;  // at host sample 192000
  };
  // Heard changes take precedence over the current host tempo: the second row ignores the 128.
  // With nothing heard, the host tempo stands in as a single change. In the last row the command
  // fails and the project must still run at its 120 bpm.
  const std::vector<Case> cases = {
      {"nothing heard, host at 128: one change at 0", {}, 128.0, true, 128.0, 128.0},
      {"two changes heard", {{0, 100.0}, {96000, 140.0}}, 128.0, true, 100.0, 140.0},
      // An empty "changes" list, which "tempo.learn" refuses.
      {"no tempo at all", {}, 0.0, false, 120.0, 120.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each row, since a learned tempo would otherwise carry over into the next.
    test::EngineFixture f;
    // Set directly instead of through record_host_tempo, so a row can give any history without a
    // rolling host.
    f.shared.host_tempo_events = c.heard;
    f.shared.host_tempo.store(c.host_tempo);
    const auto r = engine_command(f.shared, "instance.learn_tempo", json::Value::object());
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), "invalid arguments: no tempo changes to learn");
    }
    // Learning takes the events out of the list, so the next learning starts from what is heard
    // after it.
    EXPECT_TRUE(f.shared.host_tempo_events.empty());
    std::lock_guard lock(f.shared.project_mutex);
    const TempoMap& tempo = f.shared.project.document.tempo;
    EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(tempo, 0.0), c.bpm_at_start);
    // Sample 192000 lies after the change at 96000, so the second row must read 140 here and 100
    // at the start.
    EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(tempo, 192000.0), c.bpm_later);
  }
}

TEST(EngineCommands, StretchIsOnlyTheValueTrue) {
  // Without transferred sources nothing is stretched either way; what is
  // judged is that no value of "stretch" is refused.
  for (const char* args :
       {R"({"stretch": true})", R"({"stretch": 1})", R"({"stretch": "yes"})", "null", "[]"}) {
    // The last two arguments are not even objects, and they too are accepted as a plain request
    // without stretching.
    SCOPED_TRACE(args);
    test::EngineFixture f;
    // Needed for the command to succeed at all: with no events and no host tempo it would be
    // refused.
    f.shared.host_tempo.store(128.0);
    const auto r = engine_command(f.shared, "instance.learn_tempo", json::Value::parse(args));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("stretched"), json::Value::array());
  }
}

TEST(EngineCommands, TempoDiffersBeyondAHundredthOfABpm) {
  test::EngineFixture f;  // the project runs at 120 bpm
  struct Case {
    double host;
    bool differs;
  };
  // 120.005 is 0.005 away and passes as equal, 120.02 is 0.02 away and differs. The limit holds on
  // both sides. Zero and negative values are no tempo, so they never count as different, however
  // far from 120 they are.
  for (const Case& c : std::vector<Case>{{120.005, false},
                                         {119.995, false},
                                         {120.02, true},
                                         {119.98, true},
                                         {0.0, false},
                                         {-130.0, false}}) {
    SCOPED_TRACE(c.host);
    f.shared.host_tempo.store(c.host);
    EXPECT_EQ(host_tempo_differs(f.shared), c.differs);
  }
}

// Returns a value, so it cannot use ASSERT; a failed command is reported and answered with a null
// value. The message with r.error() is evaluated only when the check fails.
json::Value info(EngineShared& shared) {
  const auto r = engine_command(shared, "instance.info", json::Value::object());
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json::Value();
}

TEST(EngineCommands, InstanceInfoReportsTheEngineInItsPublishedForm) {
  test::EngineFixture f;
  // Kept for the schema check at the end, so that the untouched engine and the filled one are both
  // judged.
  const json::Value fresh = info(f.shared);
  EXPECT_EQ(fresh.at("sample_rate"), 48000);
  EXPECT_EQ(fresh.at("host_cycle"), json::Value::parse("[-1, -1]"));
  EXPECT_EQ(fresh.at("host_position"), 0);
  EXPECT_EQ(fresh.at("revision"), 0);
  EXPECT_EQ(fresh.at("misses"), 0);
  EXPECT_EQ(fresh.at("host_tempo"), 0.0);
  EXPECT_EQ(fresh.at("beat_trackers"), json::Value::array());

  // A source with a beat analysis and one without; a tempo that is no number.
  {
    // The lock ends with this block, before the calls below that work on the same project.
    std::lock_guard lock(f.shared.project_mutex);
    ProjectState& st = f.shared.project;
    test::add_source(st, {{.id = 1, .start = 0, .end = 1000}});
    test::add_source(st, {{.id = 2, .start = 0, .end = 1000}});
    auto d = std::make_shared<DetectionData>();
    // Only the first source gets beats. Its tracker "onset" and note "kept" must appear in
    // "beat_trackers", where the second source shows as null, so that the entries stay in step
    // with the sources.
    d->beats = BeatsCell(std::optional<Beats>(Beats{{0, 24000}, {0}, 0.5f, "onset", "kept"}));
    st.document.sources[0].detection = d;
  }
  set_channel_name(f.shared, "Bus 3");
  // JSON has no NaN, so "host_tempo" has to come out as null and not as an unreadable number.
  f.shared.host_tempo.store(std::numeric_limits<double>::quiet_NaN());
  f.shared.host_position.store(-512);
  f.shared.host_tempo_events = {{0, 100.0}, {512, 101.0}};
  update_engine_instance(f.shared);
  const json::Value later = info(f.shared);
  EXPECT_EQ(later.at("beat_trackers"),
            json::Value::parse(R"([{"note": "kept", "tracker": "onset"}, null])"));
  EXPECT_TRUE(later.at("host_tempo").is_null());
  EXPECT_EQ(later.at("host_position"), -512);
  EXPECT_EQ(later.at("host_track_name"), "Bus 3");
  EXPECT_EQ(later.at("tempo_changes_heard"), 2);
  const json::Value& names = later.at("instances_in_process");
  // Searched for and not compared as a whole list, because the registry is shared by the process
  // and may hold other instances.
  EXPECT_NE(std::find(names.begin(), names.end(), json::Value("Bus 3")), names.end());

  // Leaves the test here, after the checks that need no Python have run.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  json::Value schemas = json::Value::object();
  for (const EngineCommandSpec& row : engine_command_specs()) {
    // Arguments and results get separate entries, "instance.info args" beside "instance.info"; the
    // judged values below use the same keys.
    schemas[std::string(row.name) + " args"] = row.args_schema();
    schemas[std::string(row.name)] = row.result_schema();
  }
  // Replaces the NaN set above before the tempo is learned.
  f.shared.host_tempo.store(128.0);
  const auto learned = engine_command(f.shared, "instance.learn_tempo", json::Value::object());
  ASSERT_TRUE(learned) << learned.error();
  // The values are judged in this order. The "yes" for "stretch" must pass, in line with the
  // command accepting any value there, and the empty object must fail, which shows that the schema
  // does demand fields.
  const test::SchemaJudgement j = test::judge_schemas(
      schemas, {{"instance.info", fresh},
                {"instance.info", later},
                {"instance.learn_tempo", *learned},
                {"instance.learn_tempo args", json::Value::parse(R"({"stretch": "yes"})")},
                // What the schemas must refuse.
                {"instance.info", json::Value::object()}});
  ASSERT_TRUE(j.ran) << j.failure;
  // No errors in the schemas themselves; otherwise the verdicts below would say little.
  EXPECT_EQ(j.schema_errors, json::Value::object());
  EXPECT_EQ(j.valid, (std::vector<bool>{true, true, true, true, false}));
}

// The command port as a client reaches it: the instance file of kind "clap",
// the engine's own commands and the registered ones through one server; and
// an instance folder that cannot be made leaves the engine without a port.
TEST(EngineCommands, ThePortAnswersTheInstanceClient) {
  test::ScopedEnv env({"NORVANE_VANTONE_INSTANCE_DIR"});
  test::TempFolder folder;
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", (folder / "instances").c_str(), 1);
  test::EngineFixture f;
  // The server works on the fixture's shared state, so what the client changes can be read from
  // f.shared.
  std::optional<CommandServer> server = start_engine_command_server(f.made.engine.shared, "clap");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->info.kind, "clap");
  const auto info = send_to_instance(server->info, "instance.info", json::Value::object(),
                                     std::chrono::seconds(20));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->at("sample_rate"), 48000);
  const auto set =
      send_to_instance(server->info, "chords.set",
                       json::Value::parse(R"({"symbol": "C", "start_beat": 0, "end_beat": 4})"),
                       std::chrono::seconds(20));
  ASSERT_TRUE(set) << set.error();
  // One raise from "chords.set" and none from "instance.info": commands through the port count as
  // they do when called directly.
  EXPECT_EQ(f.shared.requested_revision.load(), 1u);
  f.shared.stop.store(true);
  stop_command_server(*server);

  // A regular file where a parent folder should be makes creating the instance folder fail
  // whatever the user's permissions, even for root.
  const std::string blocker = folder / "a-file";
  std::ofstream(blocker) << "x";
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", (blocker + "/instances").c_str(), 1);
  test::EngineFixture other;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start_engine_command_server(other.made.engine.shared, "vst3"));
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the beginning is compared, since the rest gives the cause.
  EXPECT_TRUE(err.starts_with("norvane-vantone: no command channel: ")) << err;
}

// Blocks of one frame, each at a host position that does not continue the
// one before, so that every block is a take of its own.
void play_jumping_blocks(Engine& engine, int count, std::int64_t& position) {
  float in = 0.5f;
  float out = 0.0f;
  const std::span<const float> input(&in, 1);
  const std::span<float> output(&out, 1);
  HostTransport t;
  t.playing = true;
  for (int i = 0; i < count; ++i) {
    t.position = position;
    // A block is one frame long, so continuing would mean position + 1; moving on by 1000 breaks
    // the take. The position is the caller's, so a later call goes on jumping from where this one
    // ended.
    position += 1000;
    engine_process(engine, std::span(&input, 1), std::span(&output, 1), t);
  }
}

TEST(EngineCommands, TakesLostToAFullQueueAreCountedInTheMisses) {
  test::EngineFixture f;
  f.shared.armed.store(true);
  std::int64_t position = 0;
  // Eight takes fill the finished queue; the worker takes none of them.
  refill_transfer_capture(f.made.link, 2, 8);
  // A take is finished only when the next block jumps, so nine blocks finish eight takes and leave
  // the ninth open. Nothing is lost yet.
  play_jumping_blocks(f.engine(), 9, position);
  EXPECT_EQ(info(f.shared).at("misses"), 0);
  // Another take finds the queue full: it stays with the capture and the
  // next one overwrites it.
  refill_transfer_capture(f.made.link, 2, 8);
  // The first of these two blocks finishes a take that has to wait, and the second overwrites it,
  // which makes one miss. From then on each further block loses one more take.
  play_jumping_blocks(f.engine(), 2, position);
  EXPECT_EQ(info(f.shared).at("misses"), 1);
  play_jumping_blocks(f.engine(), 1, position);
  EXPECT_EQ(info(f.shared).at("misses"), 2);
}

// --- chords and keys shared between instances -----------------------------------

std::size_t chord_count(EngineShared& shared) {
  // Takes project_mutex itself, so the caller must not hold it.
  std::lock_guard lock(shared.project_mutex);
  return shared.project.document.chords.size();
}

// Each update both publishes an instance's own changes and adopts those of others; it returns true
// only when it adopted something.
TEST(InstanceRegistry, AChordAddedInOneInstanceReachesTheOtherUndoably) {
  test::EngineFixture a;
  test::EngineFixture b;
  set_channel_name(a.shared, "A");
  set_channel_name(b.shared, "B");
  ASSERT_TRUE(
      engine_command(a.shared, "chords.set",
                     json::Value::parse(R"({"symbol": "Am", "start_beat": 0, "end_beat": 4})")));
  EXPECT_FALSE(update_engine_instance(a.shared));  // published
  const std::uint64_t b_revision = b.shared.requested_revision.load();
  EXPECT_TRUE(update_engine_instance(b.shared));  // adopted
  EXPECT_EQ(chord_count(b.shared), 1u);
  // Adopting changes the document, so B needs one new rendering.
  EXPECT_EQ(b.shared.requested_revision.load(), b_revision + 1);
  // A second round must be quiet: B does not send the adopted chord back as a change of its own,
  // which would keep the two instances answering each other.
  EXPECT_FALSE(update_engine_instance(b.shared));  // nothing new
  EXPECT_FALSE(update_engine_instance(a.shared));
  EXPECT_EQ(chord_count(a.shared), 1u);

  // The adoption is one undo step of B's.
  {
    // The block releases the lock before "edit.undo" works on the same project.
    std::lock_guard lock(b.shared.project_mutex);
    ASSERT_FALSE(b.shared.project.undo_stack.empty());
    EXPECT_EQ(b.shared.project.undo_stack.back().label, kAdoptedHarmonyLabel);
  }
  ASSERT_TRUE(engine_command(b.shared, "edit.undo", json::Value::object()));
  EXPECT_EQ(chord_count(b.shared), 0u);

  const std::vector<std::string> names = list_engine_instances();
  const auto at_a = std::find(names.begin(), names.end(), "A");
  const auto at_b = std::find(names.begin(), names.end(), "B");
  ASSERT_NE(at_a, names.end());
  ASSERT_NE(at_b, names.end());
  // Both iterators point into the same vector, so comparing them compares the places in the list.
  EXPECT_LT(at_a, at_b);  // in order of first registration
  unregister_engine_instance(a.shared);
  const std::vector<std::string> left = list_engine_instances();
  EXPECT_EQ(std::find(left.begin(), left.end(), "A"), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "B"), left.end());
}

TEST(InstanceRegistry, AStoredNaNBeatIsPublishedOnce) {
  test::EngineFixture f;
  {
    std::lock_guard lock(f.shared.project_mutex);
    // NaN is unequal to itself. If the registry compared beats with ==, this key would look
    // changed at every update and be published again and again.
    f.shared.project.document.keys = {
        KeySpan{0.0, std::numeric_limits<double>::quiet_NaN(), 2, KeyMode::minor}};
  }
  update_engine_instance(f.shared);
  // The lambda holds the registry lock only while it reads the version, so that the update below
  // can take it.
  const std::uint64_t version = [] {
    std::lock_guard lock(engine_registry().mutex);
    return engine_registry().version;
  }();
  update_engine_instance(f.shared);
  std::lock_guard lock(engine_registry().mutex);
  EXPECT_EQ(engine_registry().version, version);
}

TEST(InstanceRegistry, ListsBeatsByExactValue) {
  const std::vector<ChordSpan> a = {ChordSpan{0.0, 4.0, Chord{9, ChordQuality::minor, {}}, {}}};
  std::vector<ChordSpan> b = a;
  EXPECT_TRUE(same_chords(a, b));
  // The next double above 4.0: even the smallest possible difference counts, with no tolerance.
  b[0].end_beat = std::nextafter(4.0, 5.0);
  EXPECT_FALSE(same_chords(a, b));
  // Each check starts again from an equal copy, so that only one field differs at a time.
  b = a;
  b[0].alternatives = {Chord{}};
  EXPECT_FALSE(same_chords(a, b));
  b = a;
  b[0].chord.bass = 4;
  EXPECT_FALSE(same_chords(a, b));
  const std::vector<KeySpan> k = {KeySpan{0.0, 8.0, 0, KeyMode::major}};
  std::vector<KeySpan> l = k;
  l[0].mode = KeyMode::minor;
  EXPECT_FALSE(same_keys(k, l));
  // Lists of different length differ, here one key against none.
  EXPECT_FALSE(same_keys(k, {}));
}

}  // namespace
}  // namespace nv
