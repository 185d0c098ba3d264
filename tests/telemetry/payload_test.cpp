// Usage events and request bodies: the writer's byte form, the limits of an
// event, the split into bodies, what a report batch holds and keeps for
// later, and the client id file.

#include "telemetry/payload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "platform/unicode_text.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry_fixture.hpp"

namespace nv::telemetry {
namespace {

using test::TempFolder;

// Records a non-fatal failure with the offending text and hands back a default value. GoogleTest's
// ASSERT macros need a function returning void, so this helper cannot stop the test itself.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(PayloadWriter, WritesSortedAsciiWithItsOwnSeparators) {
  struct Case {
    json::Value value;
    std::string expected;
  };
  // The comparison is byte for byte: keys given as b, a must come out as a, b, with a space after
  // each comma and colon. DEL (0x7f) is escaped although it is ASCII, and the two integer limits
  // would lose digits if the writer went through a double.
  const Case cases[] = {
      {json::Value{{"b", 1}, {"a", json::Value::array({1, -2})}}, R"({"a": [1, -2], "b": 1})"},
      {json::Value::object(), "{}"},
      {json::Value::array(), "[]"},
      {json::Value{{"x", nullptr}, {"y", true}, {"z", false}},
       R"({"x": null, "y": true, "z": false})"},
      {json::Value("caf\xC3\xA9"), R"("caf\u00e9")"},
      {json::Value("\xF0\x9F\x98\x80"),
       R"("\ud83d\ude00")"},  // beyond the basic plane: a surrogate pair
      {json::Value("q\"b\\s"), R"("q\"b\\s")"},
      {json::Value(std::string("\b\t\n\f\r\x01\x7f", 7)), R"("\b\t\n\f\r\u0001\u007f")"},
      {json::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json::Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_text(c.value, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PayloadEvents, EventsKeepTheirLimits) {
  json::Value params = json::Value::object();
  // Adds the twenty keys ka to kt. With the long key below, that makes 21 parameters, three more
  // than an event keeps.
  for (int i = 0; i < 20; ++i) params["k" + std::string(1, static_cast<char>('a' + i))] = i;
  params["a" + std::string(50, 'k')] = std::string(150, 'v');
  const auto e = make_event(std::string(45, 'n'), params);
  EXPECT_EQ(e["name"].get<std::string>().size(), 40u);
  ASSERT_EQ(e["params"].size(), 18u);  // the first 18 in key order
  // The 51-character key is cut to 40: one a and 39 k. It sorts before ka, so it takes the first
  // of the 18 places, and ka to kq take the other 17. That makes kr the first key dropped.
  const std::string long_key = "a" + std::string(39, 'k');
  ASSERT_TRUE(e["params"].contains(long_key));
  EXPECT_EQ(e["params"][long_key].get<std::string>().size(), 100u);
  EXPECT_TRUE(e["params"].contains("kq"));
  EXPECT_FALSE(e["params"].contains("kr"));
  // Parameters that are not an object give an event with empty params, not an error.
  EXPECT_TRUE(make_event("x", json::Value(3))["params"].empty());
}

TEST(PayloadEvents, FixedEventsCarryTheirParameters) {
  // A standalone run leaves the host parameter out altogether, even though a host name was given;
  // the vst3 case below keeps it.
  EXPECT_FALSE(make_app_open_event({"Reaper", "standalone", "d0"})["params"].contains("host"));
  EXPECT_EQ(make_app_open_event({"Reaper", "vst3", "d7_29"})["params"],
            (json::Value{{"host", "Reaper"}, {"install_age", "d7_29"}}));
  // The empty middle breadcrumb yields no parameter at all, not an empty string, and the crash
  // count 3 is reported as uses.
  EXPECT_EQ(make_app_crash_event({{"edit.x", "", "edit"}, 3})["params"],
            (json::Value{{"last_feature", "edit.x"}, {"last_panel", "edit"}, {"uses", 3}}));
  // Zero uses with a last argument of 2 reports 2, and zero for both reports 1, so a feature event
  // does not go out with a count of 0 here. The heartbeat likewise raises 0 to 1.
  EXPECT_EQ(make_feature_event("command", "f", 0, 2)["params"]["uses"], 2);
  EXPECT_EQ(make_feature_event("command", "f", 0, 0)["params"]["uses"], 1);
  EXPECT_EQ(make_heartbeat_event(0)["params"]["engagement_time_msec"], 1);
}

TEST(PayloadEvents, CountsRoundHalfAwayFromZero) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  // Halves move away from zero on both sides: 0.5 gives 1 and -0.5 gives -1. NaN becomes 0 and
  // 1e300 stops at the largest 64-bit value; both need handling before the conversion, since
  // casting such a double to an integer is undefined in C++.
  const Case cases[] = {{2499.6, 2500},
                        {2.4996 * 1000.0, 2500},
                        {0.5, 1},
                        {0.49, 0},
                        {-0.5, -1},
                        {std::numeric_limits<double>::quiet_NaN(), 0},
                        {1e300, std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(rounded_count(c.value), c.expected) << c.value;
}

TEST(PayloadBodies, EveryEventGetsTheCommonParametersAndBodiesHoldAtMost25) {
  PayloadContext ctx{"00112233445566778899aabbccddeeff", "0.6.3", "clap", 1700000000, true};
  std::vector<UsageEvent> events;
  events.push_back(make_event("custom", json::Value{{"app", "mine"}, {"engagement_time_msec", 7}}));
  // One custom event and 105 feature events make 106, so the last six fall past the hundred that
  // fill four bodies of 25.
  for (int i = 0; i < 105; ++i) events.push_back(make_feature_event("command", "f", 1, 0));
  const auto bodies = build_payload_bodies(ctx, events, 42);
  ASSERT_EQ(bodies.size(), 4u);  // events after the hundredth are dropped
  for (const auto& text : bodies) {
    const auto body = parsed(text);
    EXPECT_EQ(body["events"].size(), 25u);
    EXPECT_EQ(body["timestamp_micros"], 42);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It pins the raw text, with client_id before device, which the parsed body could not show.
    EXPECT_EQ(
        text.rfind(
            R"({"client_id": "00112233445566778899aabbccddeeff", "device": {"category": "desktop", )",
            0),
        0u);
  }
  const auto first = parsed(bodies[0])["events"][0]["params"];
  EXPECT_EQ(first["app"], "norvane-vantone");   // the common parameters win
  EXPECT_EQ(first["engagement_time_msec"], 7);  // kept when present
  EXPECT_EQ(first["form"], "clap");
  EXPECT_EQ(first["session_id"], "1700000000");
  EXPECT_EQ(first["debug_mode"], 1);
  EXPECT_EQ(first["schema"], 2);
  // The second event brought no engagement time of its own, so it gets the default 1, while the
  // custom event kept its 7.
  EXPECT_EQ(parsed(bodies[0])["events"][1]["params"]["engagement_time_msec"], 1);
  ctx.debug = false;
  // A host kind without a form of its own is reported as standalone. With debug off, debug_mode is
  // absent, not 0.
  ctx.host_kind = "au";
  const auto plain = parsed(build_payload_bodies(ctx, {make_heartbeat_event(5)}, 1)[0]);
  EXPECT_FALSE(plain["events"][0]["params"].contains("debug_mode"));
  EXPECT_EQ(plain["events"][0]["params"]["form"], "standalone");
  EXPECT_EQ(plain["user_properties"]["app_version"]["value"], "0.6.3");
}

// Gives each batch test a fresh enabled handle whose state the test fills directly before calling
// take_report_batch. The folder is declared before the handle, so it is destroyed after it.
class PayloadBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = make_telemetry_shared(test::test_config(folder.path()),
                                   std::make_shared<test::RecordingSender>());
    // A disabled handle gives empty batches, which would make the tests below fail for a
    // misleading reason, so setup stops here.
    ASSERT_TRUE(shared->enabled.load());
  }
  // Sets both counts outright, replacing earlier ones for the same key. It bypasses
  // record_feature_use_at, so no breadcrumb file is written along the way.
  void count(std::string_view feature, std::uint64_t uses, std::uint64_t errors = 0) {
    shared->state.feature_counts[FeatureKey{"command", std::string(feature)}] = {uses, errors};
  }
  // Joins the events of all bodies in sending order, so a test can index them without minding
  // where one body ends and the next begins.
  std::vector<json::Value> events_of(const std::vector<std::string>& bodies) {
    std::vector<json::Value> out;
    for (const auto& b : bodies) {
      const auto body = parsed(b);
      for (const auto& e : body["events"]) out.push_back(e);
    }
    return out;
  }
  TempFolder folder;
  std::shared_ptr<TelemetryShared> shared;
};

TEST_F(PayloadBatch, FirstPeriodicBatchFitsOneBodyAndKeepsTheRest) {
  // Uses fall from 100 for f100 to 71 for f129, so rank and name order agree. app_open and the
  // heartbeat take two of the 25 places, f100 to f122 take 23, and the seven from f123 on stay in
  // the state.
  for (int i = 0; i < 30; ++i)
    count("f" + std::to_string(100 + i), static_cast<std::uint64_t>(100 - i));
  const auto bodies = take_report_batch(*shared, false, 20.0);
  ASSERT_EQ(bodies.size(), 1u);
  const auto events = events_of(bodies);
  ASSERT_EQ(events.size(), 25u);
  EXPECT_EQ(events[0]["name"], "app_open");
  EXPECT_EQ(events[1]["name"], "app_heartbeat");
  EXPECT_EQ(events[2]["params"]["feature"], "f100");  // most used first
  EXPECT_EQ(events[24]["params"]["feature"], "f122");
  ASSERT_EQ(shared->state.feature_counts.size(), 7u);
  EXPECT_EQ(shared->state.feature_counts.begin()->first.second, "f123");
  EXPECT_FALSE(shared->state.app_open_pending);
  EXPECT_EQ(shared->state.payloads_made, 1u);
  EXPECT_EQ(shared->state.last_batch, 20.0);
}

TEST_F(PayloadBatch, FinalBatchHolds50CountedEventsAndDropsTheRest) {
  shared->state.app_open_pending = false;
  // Sixty features compete for 50 counted places, so the errors get none. Heartbeat, app_close and
  // 50 features make 52 events, split 25, 25 and 2. Both maps end up empty even though ten
  // features and all the errors were not sent.
  for (int i = 0; i < 60; ++i) count("f" + std::to_string(100 + i), 5);
  for (int i = 0; i < 10; ++i) {
    shared->state
        .error_counts[ErrorKey{"command", "f" + std::to_string(100 + i), FeatureErrorKind::io}] = 1;
  }
  const auto bodies = take_report_batch(*shared, true, 30.0);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(parsed(bodies[0])["events"].size(), 25u);
  EXPECT_EQ(parsed(bodies[2])["events"].size(), 2u);
  const auto events = events_of(bodies);
  EXPECT_EQ(events[0]["name"], "app_heartbeat");
  EXPECT_EQ(events[1]["name"], "app_close");
  EXPECT_EQ(events[1]["params"]["open_seconds"], 30);
  for (const auto& e : events) EXPECT_NE(e["name"], "feature_error");
  EXPECT_TRUE(shared->state.feature_counts.empty());
  EXPECT_TRUE(shared->state.error_counts.empty());
}

TEST_F(PayloadBatch, EqualUsesKeepKeyOrderBehindLargerCounts) {
  shared->state.app_open_pending = false;
  // Inserted out of order on purpose: c leads with 5 uses, then a and b tie at 3 and follow their
  // keys, not the order of insertion.
  count("b", 3);
  count("a", 3);
  count("c", 5);
  const auto events = events_of(take_report_batch(*shared, false, 1.0));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["params"]["feature"], "c");
  EXPECT_EQ(events[2]["params"]["feature"], "a");
  EXPECT_EQ(events[3]["params"]["feature"], "b");
}

TEST_F(PayloadBatch, ErrorsThatFindNoRoomWaitForTheNextBatch) {
  shared->state.app_open_pending = false;
  for (int i = 0; i < 23; ++i) count("f" + std::to_string(100 + i), 9);
  // The render error goes in first, so the io error being sent shows that the kind's order breaks
  // the tie, not the order of insertion. The one left over must stay in the state with its key
  // intact.
  shared->state.error_counts[ErrorKey{"command", "f100", FeatureErrorKind::render}] = 2;
  shared->state.error_counts[ErrorKey{"command", "f100", FeatureErrorKind::io}] = 2;
  const auto events = events_of(take_report_batch(*shared, false, 1.0));
  ASSERT_EQ(events.size(), 25u);                  // heartbeat, 23 features, one error
  EXPECT_EQ(events[24]["params"]["kind"], "io");  // equal counts: the kind's order
  ASSERT_EQ(shared->state.error_counts.size(), 1u);
  EXPECT_EQ(std::get<2>(shared->state.error_counts.begin()->first), FeatureErrorKind::render);
}

TEST_F(PayloadBatch, EngagementIsSentInMillisecondsAndReset) {
  // 2.4996 seconds are 2499.6 milliseconds, which round to 2500; cutting off the fraction would
  // give 2499.
  shared->state.engagement_seconds = 2.4996;
  auto events = events_of(take_report_batch(*shared, false, 1.0));
  EXPECT_EQ(events[1]["params"]["engagement_time_msec"], 2500);
  // app_open went out with the first batch, so the heartbeat moves from index 1 to 0. The
  // engagement time was reset, and the heartbeat's minimum of 1 shows instead.
  events = events_of(take_report_batch(*shared, false, 2.0));
  EXPECT_EQ(events[0]["params"]["engagement_time_msec"], 1);
}

TEST_F(PayloadBatch, PayloadLimitCutsTheBatch) {
  // One body short of the limit of 200. This final batch would otherwise need three bodies, but
  // only one is returned, and the next call returns none.
  shared->state.payloads_made = 199;
  for (int i = 0; i < 60; ++i) count("f" + std::to_string(100 + i), 1);
  EXPECT_EQ(take_report_batch(*shared, true, 1.0).size(), 1u);
  EXPECT_EQ(shared->state.payloads_made, 200u);
  EXPECT_TRUE(take_report_batch(*shared, false, 2.0).empty());
}

TEST_F(PayloadBatch, DisabledHandleMakesNothingAndChangesNothing) {
  shared->enabled.store(false);
  count("a", 1);
  EXPECT_TRUE(take_report_batch(*shared, false, 1.0).empty());
  // The pending app_open and the count both survive, so a refused batch does not use up anything
  // that was collected.
  EXPECT_TRUE(shared->state.app_open_pending);
  EXPECT_EQ(shared->state.feature_counts.size(), 1u);
}

TEST(PayloadIdentity, ClientIdFileIsKeptOnlyWhenItHoldsEnoughHexDigits) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // Blanks around the id are trimmed before it is judged, but a blank inside refuses it. The 5000
  // digits are all valid hex, so it is their length that refuses them.
  const Case cases[] = {
      {"0123456789abcdef0123\n", true},
      {"  0123456789ABCDEF  ", true},               // upper case stays
      {"0123456789abcdef", true},                   // 16 digits: just enough
      {"0123456789abcde", false},                   // 15 digits
      {"0123456789abcdef0123456789abcdeg", false},  // a letter after f
      {"0123456789abcdef 0123", false},             // a blank inside
      {std::string(5000, 'a'), false},              // not a file this program wrote
      {"", false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto tf = folder.path() / "telemetry";
    test::write_text(tf / "id.txt", c.stored);
    const std::string id = load_or_create_client_id(tf);
    if (c.kept) {
      EXPECT_EQ(id, std::string(trim_unicode_space(c.stored)));
    } else {
      EXPECT_EQ(id.size(), 32u) << c.stored.substr(0, 40);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
      // A refused file is overwritten with exactly the new id, without a line break, and is
      // readable and writable by its owner only. The mask drops the file type bits that stat
      // reports along with the permissions.
      EXPECT_EQ(test::read_text(tf / "id.txt"), id);
      struct stat info {};
      ASSERT_EQ(::stat((tf / "id.txt").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  }
}

TEST(PayloadIdentity, MissingFolderGetsAnIdThatTheNextHandleReads) {
  TempFolder folder;
  // Neither level of this path exists yet, so both must be created for the second call to find the
  // first id.
  const auto tf = folder.path() / "deeper" / "telemetry";
  const std::string first = load_or_create_client_id(tf);
  EXPECT_EQ(load_or_create_client_id(tf), first);
  EXPECT_EQ(install_age_of(tf), "d0");
  // A folder that does not exist counts as a new install and gets the youngest bucket.
  EXPECT_EQ(install_age_of(folder.path() / "nowhere"), "d0");
}

// Where the telemetry folder cannot be made, nothing is written, the id is
// still used for this handle's reports, and the next handle draws another.
TEST(PayloadIdentity, AFolderThatCannotBeMadeStillGivesThisHandleAnId) {
  TempFolder folder;
  // An ordinary file takes the name of the telemetry folder, so creating the folder fails. The
  // last check of this test makes sure the file is left as it was.
  test::write_text(folder.path() / "telemetry", "a file where the folder belongs");
  std::string ids[2];
  for (auto& id : ids) {
    auto s = make_telemetry_shared(test::test_config(folder.path()),
                                   std::make_shared<test::RecordingSender>());
    record_feature_use_at(*s, "file.save", 1.0);  // its breadcrumbs cannot be written
    prepare_identity(*s);
    id = s->state.context.client_id;
    EXPECT_EQ(id.size(), 32u);
    const auto bodies = take_report_batch(*s, false, 2.0);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(parsed(bodies[0])["client_id"], id);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(test::read_text(folder.path() / "telemetry"), "a file where the folder belongs");
}

TEST(PayloadIdentity, InstallAgeBucketsMeetAtTheirBounds) {
  struct Case {
    std::int64_t seconds;
    const char* bucket;
  };
  // Each lower bound belongs to the older bucket: 86400 seconds is one full day, 604800 is seven
  // and 2592000 is thirty, and one second less still falls in the bucket before.
  const Case cases[] = {
      {0, "d0"},         {86399, "d0"},      {86400, "d1_6"},      {604799, "d1_6"},
      {604800, "d7_29"}, {2591999, "d7_29"}, {2592000, "d30_plus"}};
  for (const auto& c : cases) EXPECT_EQ(install_age_bucket(c.seconds), c.bucket) << c.seconds;
}

}  // namespace
}  // namespace nv::telemetry
