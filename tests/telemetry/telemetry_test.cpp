// The usage-statistics handle: the switches that turn it off, counting with
// its filters and debounce, the worker's time accounting and report rule,
// the shutdown's final report and its bound, and a search of everything
// sent or spooled for planted personal texts.

#include "telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <system_error>
#include <thread>

#include "support/scoped_env.hpp"
#include "telemetry/crash.hpp"
#include "telemetry_fixture.hpp"

namespace nv::telemetry {
namespace {

using test::RecordingSender;
using test::TempFolder;

TEST(TelemetrySwitch, EnvironmentTextAndDevelopmentMarker) {
  struct Case {
    const char* text;
    bool development;
    int reason;
  };
  // The result is 0 for on, 1 for switched off by the text and 2 for a development build without a
  // clear yes. Blanks and letter case are ignored. An unknown text such as "maybe" counts as no
  // text: on in a normal build, off in a development one.
  const Case cases[] = {
      {"  Off ", false, 1}, {"0", false, 1},    {"NO", false, 1},   {"false", true, 1},
      {"1", true, 0},       {" On", true, 0},   {"YES", true, 0},   {"true", true, 0},
      {"Debug", true, 0},   {"", true, 2},      {"maybe", true, 2}, {"", false, 0},
      {"maybe", false, 0},  {"offf", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_telemetry_switch(c.text, c.development), c.reason)
        << '"' << c.text << '"' << c.development;
  }
}

TEST(TelemetrySwitch, PreferenceIsReadStrictly) {
  struct Case {
    const char* text;  // nullptr: no file
    bool allowed;
  };
  // Silence permits: no file, or a file without the member. Once the member is there, the boolean
  // true alone permits; the text "true" and the number 1 do not. A file that is not a JSON object
  // refuses as well, so a damaged file cannot turn sending on.
  const Case cases[] = {
      {nullptr, true},
      {R"({"send_usage_statistics": true})", true},
      {R"({"theme": "light"})", true},
      {R"({"send_usage_statistics": false})", false},
      {R"({"send_usage_statistics": "false"})", false},
      {R"({"send_usage_statistics": "true"})", false},
      {R"({"send_usage_statistics": 0})", false},
      {R"({"send_usage_statistics": 1})", false},
      {R"({"send_usage_statistics": null})", false},
      {R"({"send_usage_statistics": false,})", false},  // not JSON
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto path = folder.path() / "preferences.json";
    if (c.text) test::write_text(path, c.text);
    EXPECT_EQ(usage_statistics_allowed(path), c.allowed) << (c.text ? c.text : "(none)");
  }
  // Having no preferences path at all counts like a missing file.
  EXPECT_TRUE(usage_statistics_allowed(std::nullopt));
}

TEST(TelemetrySwitch, OffByTheEnvironmentStartsNothingAndWritesNothing) {
  TempFolder folder;
  auto config = test::test_config(folder.path());
  config.switch_text = " Off ";
  auto sender = std::make_shared<RecordingSender>();
  auto t = new_telemetry(config, sender);
  // Off by the environment means no worker at all, in contrast to the preference, which can be
  // changed while the program runs.
  EXPECT_FALSE(t->has_worker());
  EXPECT_FALSE(t->shared()->enabled.load());
  record_feature_use(t, "file.save");
  record_feature_error(t, "file.save", FeatureErrorKind::io);
  telemetry_editor_opened(t);
  EXPECT_TRUE(t->shared()->state.feature_counts.empty());
  t.reset();
  // The telemetry folder must not even be created, so neither an id nor a spool is left behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "telemetry"));
  EXPECT_TRUE(sender->sent().empty());
}

TEST(TelemetrySwitch, AWorkerThreadTheSystemRefusesTurnsUsageStatisticsOff) {
  TempFolder folder;
  auto config = test::test_config(folder.path());
  auto sender = std::make_shared<RecordingSender>();
  // The starter is shared by the whole process. Setting it returns the previous one, which is put
  // back right after new_telemetry so that later tests get real threads.
  const TelemetryThreadStart usual =
      set_telemetry_thread_start([](std::shared_ptr<TelemetryShared>) -> std::thread {
        // This is the error std::thread throws when the system has no room for another thread. It
        // must not escape to the host program; the handle comes back switched off instead.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  testing::internal::CaptureStderr();
  auto t = new_telemetry(config, sender);
  const std::string err = testing::internal::GetCapturedStderr();
  set_telemetry_thread_start(usual);
  EXPECT_NE(err.find("norvane-vantone: usage statistics are off: telemetry thread: "),
            std::string::npos)
      << err;
  EXPECT_FALSE(t->has_worker());
  EXPECT_FALSE(t->shared()->enabled.load());
  record_feature_use(t, "file.save");
  EXPECT_TRUE(t->shared()->state.feature_counts.empty());
  t.reset();  // and the release does not wait for a thread that never ran
  EXPECT_TRUE(sender->sent().empty());
}

TEST(TelemetrySwitch, PreferenceOffKeepsTheWorkerButCountsNothing) {
  TempFolder folder;
  auto config = test::test_config(folder.path());
  test::write_text(folder.path() / "preferences.json", R"({"send_usage_statistics": false})");
  config.preferences_path = folder.path() / "preferences.json";
  auto t = new_telemetry(config, std::make_shared<RecordingSender>());
  // The worker stays, since set_usage_statistics_enabled can switch counting on later and reports
  // then need a thread.
  EXPECT_TRUE(t->has_worker());
  record_feature_use(t, "file.save");
  EXPECT_TRUE(t->shared()->state.feature_counts.empty());
  set_usage_statistics_enabled(t, true);
  record_feature_use(t, "file.save");
  EXPECT_EQ(t->shared()->state.feature_counts.size(), 1u);
}

TEST(TelemetryStart, ConfigComesFromTheEnvironmentAndTheFirstStartWins) {
  nv::test::ScopedEnv env({switch_variable, endpoint_variable, development_variable,
                           measurement_id_variable, api_secret_variable});
  ::setenv(development_variable, "", 1);  // present, whatever its value: nothing may leave a test
  ::setenv(endpoint_variable, "https://127.0.0.1:9/mp/collect", 1);
  ::setenv(api_secret_variable, "envsecret", 1);
  // "au" is not an accepted host kind and becomes "standalone". Of the three names "a.b" alone is
  // a valid event text, so one entry remains. The secret comes from the environment, while the
  // measurement id, not set there, keeps its built-in value.
  const auto c = make_telemetry_config("/d", std::nullopt, "1.0", "au", {"a.b", "a,b", ""});
  EXPECT_EQ(c.host_kind, "standalone");
  EXPECT_TRUE(c.development_build);
  EXPECT_EQ(c.allowed_names.size(), 1u);
  EXPECT_EQ(c.deployment.api_secret, "envsecret");
  EXPECT_EQ(c.deployment.measurement_id, deployment_settings().measurement_id);
  EXPECT_EQ(parse_telemetry_switch(c.switch_text, c.development_build), 2);

  TempFolder folder;
  auto first = start_telemetry(folder.path(), std::nullopt, "0.6.3", "vst3", {"file.save"});
  EXPECT_FALSE(first->has_worker());  // a development build without the switch
  auto second = start_telemetry(folder.path() / "elsewhere", std::nullopt, "9", "clap", {});
  // The second call gets the running handle and its arguments are ignored: the host kind stays
  // "vst3" although "clap" was asked for.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->shared()->config.host_kind, "vst3");
  EXPECT_EQ(current_telemetry(), first);
  // Both references must go before the handle ends. That current_telemetry is empty afterwards
  // shows that the process-wide record does not keep it alive by itself.
  first.reset();
  second.reset();
  EXPECT_FALSE(current_telemetry().has_value());
}

TEST(TelemetryStart, PreferencesFileIsFoundByTheUsualFolders) {
  nv::test::ScopedEnv env({"NORVANE_VANTONE_PREFS", "XDG_CONFIG_HOME", "HOME", "TMPDIR"});
  TempFolder tmp;
  struct Case {
    const char* prefs;
    const char* config_home;
    const char* home;
    std::filesystem::path expected;
  };
  const std::filesystem::path tail =
      std::filesystem::path("Norvane - Vantone") / "preferences.json";
  // The rows follow the order of choice: the explicit variable, then XDG_CONFIG_HOME if it is an
  // absolute path, then .config under HOME, and the temporary folder last. A relative
  // XDG_CONFIG_HOME is passed over, not resolved against the current folder.
  const Case cases[] = {
      {"/p/my prefs.json", "/x", "/h", "/p/my prefs.json"},
      {"", "/x", "/h", "/x" / tail},  // an empty variable counts as unset
      {nullptr, "relative", "/h", "/h/.config" / tail},
      {nullptr, nullptr, "/h", "/h/.config" / tail},
      {nullptr, nullptr, nullptr, tmp.path() / tail},
  };
  for (const auto& c : cases) {
    // A value left over from the previous row would otherwise win over the ones this row sets.
    env.clear();
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    if (c.prefs) ::setenv("NORVANE_VANTONE_PREFS", c.prefs, 1);
    if (c.config_home) ::setenv("XDG_CONFIG_HOME", c.config_home, 1);
    if (c.home) ::setenv("HOME", c.home, 1);
    EXPECT_EQ(preferences_path(), c.expected) << c.expected;
  }
}

// Works on the shared state without a worker, so tests can pass in their own times and read or
// change the state without its lock.
class TelemetryCounting : public ::testing::Test {
 protected:
  // Must stay ahead of s, whose initializer uses the path; members are initialized in the order
  // they are declared.
  TempFolder folder;
  std::shared_ptr<TelemetryShared> s = make_telemetry_shared(
      test::test_config(folder.path(), "standalone",
                        {"edit.set_pitch", "file.save", "edit,comma", "view.scroll"}),
      std::make_shared<RecordingSender>());
  // Looks the key up with find, as operator[] would insert an empty entry and upset the tests that
  // check the size of the map.
  std::uint64_t uses(std::string_view category, std::string_view feature) {
    const auto it =
        s->state.feature_counts.find(FeatureKey{std::string(category), std::string(feature)});
    return it == s->state.feature_counts.end() ? 0 : it->second.uses;
  }
};

TEST_F(TelemetryCounting, RepeatedUsesCloserThanTheDebounceCountOnce) {
  // The gap is measured from the previous use even if that one was dropped. 0.4 is more than 0.3
  // after the counted use at 0.0, but just 0.2 after the dropped one, so a steady repeat counts
  // once. At 0.8 the gap is 0.4 and the use counts.
  for (double at : {0.0, 0.2, 0.4}) record_feature_use_at(*s, "file.save", at);
  EXPECT_EQ(uses("command", "file.save"), 1u);
  record_feature_use_at(*s, "file.save", 0.8);
  EXPECT_EQ(uses("command", "file.save"), 2u);
  record_feature_use_at(*s, "view.scroll", 0.0);
  record_feature_use_at(*s, "view.scroll", 0.3);  // exactly the debounce later: counted
  record_feature_use_at(*s, "view.scroll", 0.5);
  EXPECT_EQ(uses("command", "view.scroll"), 2u);
  // The use at 0.5 was not counted, yet it still marks the user as active.
  EXPECT_EQ(s->state.last_user_activity, 0.5);
}

TEST_F(TelemetryCounting, NamesOutsideTheAllowedListCountAsOther) {
  // The calls are a second apart, so the debounce swallows none of them, even though all three end
  // up under one name.
  record_feature_use_at(*s, "edit.not_registered", 0.0);
  record_feature_use_at(*s, "edit,comma", 1.0);  // allowed, but not an event text
  record_feature_use_at(*s, "/home/alice/take.wav", 2.0);
  EXPECT_EQ(uses("command", "other"), 3u);
  // A single entry means that no rejected name was kept beside "other".
  EXPECT_EQ(s->state.feature_counts.size(), 1u);
}

TEST_F(TelemetryCounting, EveryRecordingPathChecksItsNames) {
  // A handle without a thread: the recording functions take a handle, but the counts must stay in
  // the state to be checked.
  auto t = std::make_shared<Telemetry>(s, std::nullopt);
  record_feature_use_in(t, "rpc", "file.save");
  record_feature_use_in(t, "rpc", "file.save");  // no debounce here
  // Category and feature are checked separately, and each unknown one is replaced by "other".
  record_feature_use_in(t, "/home/alice", "/home/alice/song.wav");
  record_feature_use_in(t, "rpc", "a,b");  // not an event text: nothing counted
  EXPECT_EQ(uses("rpc", "file.save"), 2u);
  EXPECT_EQ(uses("other", "other"), 1u);
  // The start value, far in the past, is unchanged: uses recorded with a category of their own do
  // not count as activity of the user.
  EXPECT_EQ(s->state.last_user_activity, -1e9);
  record_feature_error(t, "edit.set_pitch", FeatureErrorKind::render);
  record_feature_error(t, "edit.set_pitch", FeatureErrorKind::render);
  record_feature_error_in(t, "rpc", "/tmp/Secret Project", FeatureErrorKind::io);
  const auto& pitch = s->state.feature_counts.at(FeatureKey{"command", "edit.set_pitch"});
  // Two errors came without any recorded use, so the uses were raised to match. This keeps uses at
  // or above errors, and an error rate cannot exceed one.
  EXPECT_EQ(pitch.uses, 2u);
  EXPECT_EQ(pitch.errors, 2u);
  EXPECT_EQ(
      (s->state.error_counts.at(ErrorKey{"command", "edit.set_pitch", FeatureErrorKind::render})),
      2u);
  EXPECT_EQ((s->state.error_counts.at(ErrorKey{"rpc", "other", FeatureErrorKind::io})), 1u);
  // An error of a feature used more often than it failed adds no use.
  record_feature_error_in(t, "rpc", "file.save", FeatureErrorKind::network);
  EXPECT_EQ(uses("rpc", "file.save"), 2u);
  EXPECT_EQ((s->state.feature_counts.at(FeatureKey{"rpc", "file.save"}).errors), 1u);
  EXPECT_EQ(allowed_feature_name(t, "file.save"), "file.save");
  EXPECT_EQ(allowed_feature_name(t, "edit,comma"), "other");
}

TEST_F(TelemetryCounting, WindowAndInstanceCountsNeverGoBelowZero) {
  auto t = std::make_shared<Telemetry>(s, std::nullopt);
  // A close without an open is ignored. If it left the count at -1, the next open would give 0 and
  // a visible window would look closed.
  telemetry_editor_closed(t);
  EXPECT_EQ(s->open_editors.load(), 0);
  telemetry_editor_opened(t);
  telemetry_editor_opened(t);
  telemetry_editor_closed(t);
  EXPECT_EQ(s->open_editors.load(), 1);
  EXPECT_TRUE(s->state.editor_ever_opened);
  telemetry_instance_closed(t);
  telemetry_instance_opened(t, "Reaper");
  telemetry_instance_opened(t, "Cubase");  // only the first instance names the host
  EXPECT_EQ(s->state.app_open.host_display_name, "Reaper");
  telemetry_instance_closed(t);
  // Three closes follow with one instance left. The count is unsigned, so going below zero would
  // turn it into a huge number.
  telemetry_instance_closed(t);
  telemetry_instance_closed(t);
  EXPECT_EQ(s->state.live_instances, 0u);
  // With the count back at zero this instance is the first again and names the host. Its text is a
  // path and no known host, so "other" replaces "Reaper".
  telemetry_instance_opened(t, "/opt/hosts/my-secret-daw");
  EXPECT_EQ(s->state.app_open.host_display_name, "other");
}

TEST_F(TelemetryCounting, SwitchingOffDropsCountsButKeepsTheOpeningReport) {
  auto t = std::make_shared<Telemetry>(s, std::nullopt);
  record_feature_use(t, "file.save");
  // Both times are set by hand to show that they part ways: the engagement is dropped when
  // counting is switched off, while active_seconds survives.
  s->state.engagement_seconds = 4;
  s->state.active_seconds = 4;
  set_usage_statistics_enabled(t, false);
  record_feature_use(t, "file.save");
  set_usage_statistics_enabled(t, true);
  // The use before the switch was dropped and the one during the off time was not counted, so
  // switching on again starts from nothing.
  EXPECT_TRUE(s->state.feature_counts.empty());
  EXPECT_EQ(s->state.engagement_seconds, 0);
  EXPECT_EQ(s->state.active_seconds, 4);
  EXPECT_TRUE(s->state.app_open_pending);
  // The change raises the wake flag, so a worker need not sleep out its interval before it sees
  // the new setting.
  EXPECT_TRUE(s->wake.flag);
}

TEST_F(TelemetryCounting, TimeAccruesOnlyWithAnOpenWindowAndRecentActivity) {
  struct Step {
    int editors;
    double activity;  // last user activity
    double now;
    double active_after;
  };
  // Each step follows the previous one (last tick 0 at first).
  const Step steps[] = {
      {0, 0.0, 1.0, 0.0},    // no window: nothing
      {1, 1.0, 2.0, 1.0},    // a used window: the tick's second
      {1, 1.0, 32.0, 6.0},   // a tick 30 s late adds at most 5 s
      {1, 1.0, 60.9, 11.0},  // still under 60 s since the activity
      {1, 1.0, 61.0, 11.0},  // 60 s since the activity: no more
      {1, 1.0, 50.0, 11.0},  // a clock step back adds nothing
  };
  // The rows share one state and cannot be reordered. The third adds 5 of its 30 seconds, from 1
  // to 6, and the fourth adds 5 of its 28.9, from 6 to 11.
  for (const auto& step : steps) {
    s->open_editors.store(step.editors);
    s->state.last_user_activity = step.activity;
    account_time_locked(*s, step.now);
    EXPECT_DOUBLE_EQ(s->state.active_seconds, step.active_after) << step.now;
    EXPECT_DOUBLE_EQ(s->state.engagement_seconds, step.active_after) << step.now;
  }
}

// The opening report is due from 10 seconds after the start. Later ones need 1200 seconds since
// the last batch and something to tell: at least one full second of engagement or one counted
// feature. From 200 payloads on nothing is due, whatever else has gathered.
TEST_F(TelemetryCounting, ReportsAreDueAtTheirIntervals) {
  struct Case {
    bool app_open_pending;
    std::uint64_t payloads;
    double engagement;
    bool counted;
    double now;
    bool due;
  };
  // Start and last batch at 0.
  const Case cases[] = {
      {true, 0, 0, false, 9.99, false},     {true, 0, 0, false, 10.0, true},
      {true, 200, 0, false, 50.0, false},   {false, 1, 1.0, false, 1199.0, false},
      {false, 1, 1.0, false, 1200.0, true}, {false, 1, 0.99, false, 1300.0, false},
      {false, 1, 0.0, true, 1300.0, true},  {false, 200, 5.0, true, 9000.0, false},
  };
  for (const auto& c : cases) {
    // All inputs of the decision are set anew in each pass, including the feature map, so the rows
    // do not depend on one another.
    s->state.app_open_pending = c.app_open_pending;
    s->state.payloads_made = c.payloads;
    s->state.engagement_seconds = c.engagement;
    s->state.feature_counts.clear();
    if (c.counted) s->state.feature_counts[FeatureKey{"command", "file.save"}] = {1, 0};
    s->state.start_time = 0;
    s->state.last_batch = 0;
    EXPECT_EQ(report_due_locked(*s, c.now), c.due) << c.now << " " << c.payloads;
  }
}

// Linux lists a process's threads under /proc/self/task. Each comm file ends with a line feed,
// which keeps the names apart, and a thread that ends during the walk reads as an empty text.
std::string thread_names() {
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    names += test::read_text(task.path() / "comm");
  }
  return names;
}

TEST(TelemetryWorker, SendsTheOpeningReportAndJoinsAtRelease) {
  TempFolder folder;
  auto config = test::test_config(folder.path(), "vst3");
  // With no minimum run time the opening report is due at the worker's first tick instead of after
  // 10 seconds.
  config.min_interval_seconds = 0.0;
  auto sender = std::make_shared<RecordingSender>();
  auto t = new_telemetry(config, sender);
  telemetry_instance_opened(t, "Bitwig");
  // Polls for about four seconds at most and stops as soon as a body arrives, so a quick machine
  // does not wait and a slow one has some slack.
  for (int i = 0; i < 40 && sender->sent().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Finding the thread by name now gives meaning to the check after the release that it is gone.
  EXPECT_NE(thread_names().find("nv-telemetry"), std::string::npos);
  const auto sent = sender->sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto body = json::parse(sent[0]).value();
  EXPECT_EQ(body["events"][0]["name"], "app_open");
  EXPECT_EQ(body["events"][0]["params"]["host"], "Bitwig");
  // The comparison is exact, so the id file holds the bare id with no line feed after it.
  EXPECT_EQ(body["client_id"], test::read_text(folder.path() / "telemetry" / "id.txt"));
  EXPECT_EQ(sender->urls[0],
            "https://127.0.0.1:9/mp/"
            "collect?measurement_id=G-TEST000000&api_secret=testsecret000000000000");
  // This was the last reference, so the worker makes the final report and is joined before the
  // call returns.
  t.reset();
  EXPECT_EQ(thread_names().find("nv-telemetry"), std::string::npos);
  const auto after = sender->sent();
  ASSERT_EQ(after.size(), 2u);  // payloads were made: the final report goes too
  EXPECT_NE(after[1].find("\"app_close\""), std::string::npos);
  // Both sends succeeded, and a spool comes into being for failed lines alone.
  EXPECT_FALSE(std::filesystem::exists(own_spool_path(folder.path() / "telemetry")));
}

// Switched off by the preference, the worker ticks but neither takes over
// spool files of ended processes nor reports; switched on, it does both at
// its next tick.
TEST(TelemetryWorker, SendsNothingUntilThePreferenceAllowsIt) {
  TempFolder folder;
  const auto tf = folder.path() / "telemetry";
  PayloadContext earlier{"0123456789abcdef0123456789abcdef", "0.6.2", "standalone", 1, false};
  // Stamped with the current time, because a line older than three days would be dropped and the
  // test could not see it being sent.
  const std::string orphan =
      build_payload_bodies(earlier, {make_heartbeat_event(5)}, wall_clock_micros())[0];
  test::write_text(tf / "spool-0.jsonl", orphan + "\n");  // id 0: no live process owns it
  test::write_text(folder.path() / "preferences.json", R"({"send_usage_statistics": false})");
  auto config = test::test_config(folder.path());
  config.preferences_path = folder.path() / "preferences.json";
  config.min_interval_seconds = 0.0;
  auto sender = std::make_shared<RecordingSender>();
  auto t = new_telemetry(config, sender);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a tick or more
  EXPECT_TRUE(sender->sent().empty());
  EXPECT_TRUE(std::filesystem::exists(tf / "spool-0.jsonl"));
  set_usage_statistics_enabled(t, true);
  // Waits for two bodies, the orphan and the opening report, for about four seconds at most.
  for (int i = 0; i < 40 && sender->sent().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto sent = sender->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], orphan);  // the earlier process's line first
  EXPECT_NE(sent[1].find("\"app_open\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tf / "spool-0.jsonl"));
}

TEST(TelemetryShutdown, AShortRunWithoutAWindowReportsNothing) {
  struct Case {
    bool window;
    double min_interval;
    bool reported;
  };
  // A run is reported if a window was opened or if it lasted the minimum time. The first row has
  // neither; the second has a window; in the third a minimum of zero makes any run long enough.
  const Case cases[] = {{false, 10.0, false}, {true, 10.0, true}, {false, 0.0, true}};
  for (const auto& c : cases) {
    TempFolder folder;
    auto config = test::test_config(folder.path());
    config.min_interval_seconds = c.min_interval;
    // A periodic report cannot fall due within the test, so it cannot blur the result.
    config.periodic_interval_seconds = 1e9;
    auto sender = std::make_shared<RecordingSender>();
    sender->failing = true;  // what was reported stays in the spool
    auto t = new_telemetry(config, sender);
    if (c.window) telemetry_editor_opened(t);
    // The worker must not make the opening report itself before the release.
    t->shared()->state.payloads_made = 0;
    t.reset();
    const auto spool = own_spool_path(folder.path() / "telemetry");
    EXPECT_EQ(std::filesystem::exists(spool), c.reported) << c.window << " " << c.min_interval;
    if (c.reported) {
      const auto lines = read_spool_lines(spool);
      ASSERT_FALSE(lines.empty());
      // The closing report is the last line; other lines may stand before it.
      EXPECT_NE(lines.back().find("\"app_close\""), std::string::npos);
    }
  }
}

// Every send takes 1.5 s unless it is cancelled.
class SlowSender final : public PayloadSender {
 public:
  std::expected<void, std::string> send_payload(std::string_view, std::string_view) override {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting too, so a send that begins after the cancel returns
    // at once, and a spurious wake-up does not end the wait early.
    changed_.wait_for(lock, std::chrono::milliseconds(1500), [&] { return cancelled_; });
    // A send fails whether it was cancelled or ran its full time, so its body has to go to the
    // spool.
    return std::unexpected(std::string("unreachable"));
  }
  void cancel() override {
    {
      // The flag is set under the mutex. Otherwise the cancel could fall between a sender's check
      // and its wait, and the notification would be missed.
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

// The release with the worker still busy sending: the send is ended, the
// worker joined, and the final report stays in the spool for a later run.
TEST(TelemetryShutdown, ABusyWorkerIsStoppedAndJoinedWithinTheBound) {
  struct Case {
    const char* what;
    bool real_curl_program;  // else a sender that waits
  };
  const Case cases[] = {{"a sender that waits", false}, {"a curl that hangs", true}};
  for (const auto& c : cases) {
    TempFolder folder;
    auto config = test::test_config(folder.path());
    // Held through the base class so that the second case can swap in the curl sender while the
    // rest of the test stays the same.
    std::shared_ptr<PayloadSender> sender = std::make_shared<SlowSender>();
    if (c.real_curl_program) {
      // It hangs with a child of its own, as a curl resolving a name would.
      sender = std::make_shared<CurlSender>(
          test::write_script(folder.path(), "curl",
                             "cat > /dev/null; sleep 60 & echo $! > \"" +
                                 (folder.path() / "pid").string() + "\"; wait"),
          10);
    }
    auto t = new_telemetry(config, sender);
    telemetry_editor_opened(t);
    // The clock covers the release alone, not the start of the handle.
    const auto start = std::chrono::steady_clock::now();
    t.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound lies below the 1.5 seconds of an uncancelled slow send and far below the hanging
    // script's 60 and curl's own limit of 10, so a release that waited for a send to run out would
    // fail.
    EXPECT_LT(took, std::chrono::milliseconds(1100)) << c.what;
    EXPECT_EQ(thread_names().find("nv-telemetry"), std::string::npos) << c.what;
    const auto lines = read_spool_lines(own_spool_path(folder.path() / "telemetry"));
    // Exactly one line: the interrupted report is neither lost nor stored twice.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find("\"app_close\""), std::string::npos) << c.what;
    if (c.real_curl_program) {
      // Ending curl alone is not enough; the child it started has to be gone as well.
      EXPECT_TRUE(test::process_ended(folder.path() / "pid"));
    }
  }
}

// Plants personal texts everywhere a caller or a file could hand them in,
// then searches every body sent and every file left in the folder.
TEST(TelemetryPrivacy, NoPlantedTextReachesABodyOrASpoolLine) {
  TempFolder folder;
  const auto tf = folder.path() / "telemetry";
  const std::string planted[] = {"/home/alice/Secret Project.nvproj", "alice",
                                 "C:/Users/bob/take.wav",
                                 "permission denied: /srv/private/mix.wav"};
  // The crash mark and the breadcrumbs are planted before the handle starts, as an earlier run
  // would leave them, so their texts get the chance to reach the crash report.
  test::write_text(tf / "crashed.txt", "crash\n");
  test::write_text(tf / "breadcrumb.txt",
                   "last_feature=/home/alice/Secret "
                   "Project.nvproj\nlast_category=alice\nlast_panel=/home/alice\n");
  auto config =
      test::test_config(folder.path(), "vst3", {"file.save", "/home/alice/Secret Project.nvproj"});
  config.allowed_names.erase(
      "/home/alice/Secret Project.nvproj");  // a caller slip would still be a name
  config.switch_text = "debug";
  auto sender = std::make_shared<RecordingSender>();
  // Half of the attempts fail, so bodies can take both ways, to the sender and into the spool.
  sender->fail_every_nth = 2;
  auto t = new_telemetry(config, sender);
  telemetry_editor_opened(t);
  telemetry_instance_opened(t, planted[0]);
  // Each text is passed as a feature, as a category and as an error message, through the plain
  // functions and those that take a category.
  for (const auto& p : planted) {
    record_feature_use(t, p);
    record_feature_use_in(t, p, p);
    record_feature_use_in(t, "rpc", p);
    record_feature_error(t, p, classify_error_kind(p));
    record_feature_error_in(t, p, p, FeatureErrorKind::io);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  record_feature_use(t, "file.save");
  // Released before the search, so the final report is included and no thread is still writing to
  // the folder.
  t.reset();
  std::string everything;
  for (const auto& b : sender->sent()) everything += b;
  for (const auto& entry : std::filesystem::directory_iterator(tf))
    everything += test::read_text(entry.path());
  // These two guard the search itself: without the crash report and the one permitted name in the
  // text, the checks for absence could pass on nothing.
  ASSERT_NE(everything.find("app_crash"), std::string::npos);
  ASSERT_NE(everything.find("file.save"), std::string::npos);
  for (const char* needle :
       {"alice", "bob", "Secret", "/home", "/srv", "Users", "permission", "mix.wav"}) {
    EXPECT_EQ(everything.find(needle), std::string::npos) << needle;
  }
  // The secret belongs to the address of a request, so it must appear neither in a body nor in a
  // file of the folder.
  EXPECT_EQ(everything.find("testsecret"), std::string::npos);
}

}  // namespace
}  // namespace nv::telemetry
