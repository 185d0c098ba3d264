// The spool and the sender: which lines are sent, kept or dropped, how spool
// files of ended processes are taken over, and how the curl sender reports
// a missing, failing or hanging program (stand-in scripts play curl here; the
// real curl meets a local collector in collector_test.py).

#include "telemetry/spool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "telemetry/payload.hpp"
#include "telemetry_fixture.hpp"

namespace nv::telemetry {
namespace {

using test::RecordingSender;
using test::TempFolder;

// An hour in microseconds, the unit of the stamps in a body. Neither it nor products such as 4 *
// 24 * hour fit 32 bits.
constexpr std::int64_t hour = 3600000000;
constexpr std::int64_t now_us = 1800000000000000;  // a fixed "now" for the filter

// Builds one report line around a single feature event, so the first body is the one wanted. The
// stamp decides whether the filter keeps the line, and the feature name lets a test tell many
// lines apart.
std::string body_at(std::int64_t stamp, std::string_view feature = "f") {
  PayloadContext ctx{"0123456789abcdef0123456789abcdef", "0.6.3", "standalone", 1, false};
  return build_payload_bodies(ctx, {make_feature_event("command", feature, 1, 0)}, stamp)[0];
}

// The address is port 9 on the loopback interface, and the injected sender decides how a send
// turns out. Failed lines and, with debug on, the sent.jsonl log end up in the folder.
ReportTransport transport_for(const std::filesystem::path& folder,
                              std::shared_ptr<PayloadSender> sender, bool debug = false) {
  return ReportTransport{"https://127.0.0.1:9/mp/collect?measurement_id=G-T&api_secret=s", folder,
                         debug, std::move(sender)};
}

void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  test::write_text(path, text);
}

TEST(SpoolFilter, KeepsRecentReportBodiesOnly) {
  // The window is open at both ends: a stamp exactly three days from now_us, past or future, is
  // dropped, and one a microsecond nearer is kept.
  const std::int64_t three_days = spool_line_lifetime_micros;
  struct Case {
    std::string line;
    bool kept;
    const char* why;
  };
  // The literal stamp 1799999000000000 lies 1000 seconds before now_us, and 1.7999e15 about 28
  // hours before it, so age is not what rejects those rows. Their form is: a float time, an extra
  // member, a byte outside ASCII, or a list as a parameter.
  const Case cases[] = {
      {body_at(now_us - hour), true, "an hour old"},
      {body_at(now_us - 4 * 24 * hour), false, "four days old"},
      {body_at(now_us - three_days), false, "exactly three days old"},
      {body_at(now_us - three_days + 1), true, "just under three days"},
      {body_at(now_us + hour), true, "an hour ahead"},
      {body_at(now_us + three_days), false, "three days ahead"},
      {body_at(now_us + three_days - 1), true, "just under three days ahead"},
      {body_at(0), false, "no time"},
      {body_at(-5), false, "before 1970"},
      {body_at(now_us) + "   ", true, "trailing blanks"},
      {"{\"timestamp_micros\": 1799999000000000", false, "not JSON"},
      {"{\"timestamp_micros\": 1799999000000000}", false, "not a body"},
      {R"({"client_id": "x", "device": {}, "events": [], "timestamp_micros": 1.7999e15, "user_properties": {}})",
       false, "a float time"},
      {R"({"client_id": "x", "device": {}, "events": [], "timestamp_micros": 1799999000000000, "user_properties": {}, "extra": 1})",
       false, "a member too many"},
      {R"({"client_id": "/home/alice", "device": {}, "events": [], "timestamp_micros": 1799999000000000, "user_properties": {}})",
       true, "a body form (its texts are this program's own)"},
      {R"({"client_id": "caf)"
       "\xC3\xA9"
       R"(", "device": {}, "events": [], "timestamp_micros": 1799999000000000, "user_properties": {}})",
       false, "not ASCII"},
      {R"({"client_id": "x", "device": {}, "events": [{"name": "e", "params": {"a": [1]}}], "timestamp_micros": 1799999000000000, "user_properties": {}})",
       false, "a list parameter"},
  };
  for (const auto& c : cases) {
    // Lines go in one at a time, so the result holds one entry or none, and a wrong verdict on one
    // row cannot be balanced by another.
    EXPECT_EQ(filter_spool_lines({c.line}, now_us).size(), c.kept ? 1u : 0u) << c.why;
  }
}

// Of 250 valid lines the first 50 go, which leaves lines[50] at the front and lines[249] at the
// back. The stamps rise by a microsecond per line, so the newest lines are also the last ones.
TEST(SpoolFilter, KeepsTheNewest200) {
  std::vector<std::string> lines;
  for (int i = 0; i < 250; ++i)
    lines.push_back(body_at(now_us - hour + i, "f" + std::to_string(i)));
  const auto kept = filter_spool_lines(lines, now_us);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), lines[50]);
  EXPECT_EQ(kept.back(), lines[249]);
}

TEST(SpoolLines, SplitAtLineEndsAndSkipBlankLines) {
  TempFolder folder;
  const auto path = folder.path() / "spool-1.jsonl";
  // One text covers the separators: a carriage return before the line feed is stripped, an empty
  // line and a line of blanks vanish, and the last line counts although no line feed ends it.
  test::write_text(path, "a\r\n\n   \nb\nc");
  EXPECT_EQ(read_spool_lines(path), (std::vector<std::string>{"a", "b", "c"}));
  // A missing file reads as no lines rather than as an error.
  EXPECT_TRUE(read_spool_lines(folder.path() / "missing.jsonl").empty());
  EXPECT_EQ(line_timestamp_micros(body_at(77) + " "), 77);
  // This number is 2^64 - 1, too large for a signed 64-bit stamp. It reads as 0, a time the filter
  // drops, instead of wrapping to a negative value.
  EXPECT_EQ(line_timestamp_micros("{\"timestamp_micros\": 18446744073709551615}"), 0);
}

TEST(SpoolSend, SendsWhatIsFreshAndKeepsExactlyTheFailures) {
  // send_spool_file is given no time, so the stamps here are built from the real clock and not
  // from the fixed now_us.
  const auto wall = wall_clock_micros();
  struct Case {
    int lines;
    std::size_t fail_every_nth;
    std::size_t kept_after;
  };
  // With every second attempt refused, attempts 2 and 4 of 5 stay in the file. With every attempt
  // refused, 250 lines shrink to 200, because the limit is applied before sending.
  const Case cases[] = {{5, 0, 0}, {5, 2, 2}, {250, 1, 200}};
  for (const auto& c : cases) {
    TempFolder folder;
    const auto path = folder.path() / "spool-77.jsonl";
    std::vector<std::string> lines;
    for (int i = 0; i < c.lines; ++i)
      lines.push_back(body_at(wall - hour + i, "f" + std::to_string(i)));
    lines.insert(lines.begin(), body_at(wall - 4 * 24 * hour));  // stale: dropped unsent
    // Both unusable lines sit ahead of the good ones, so lines.back() is still the newest good
    // line.
    lines.insert(lines.begin() + 1, "not json");
    write_lines(path, lines);
    auto sender = std::make_shared<RecordingSender>();
    sender->fail_every_nth = c.fail_every_nth;
    send_spool_file(transport_for(folder.path(), sender), path);
    const auto sent = sender->sent();
    // The sender records refused bodies too, so this counts attempts and not successes.
    EXPECT_EQ(sent.size(), std::min<std::size_t>(static_cast<std::size_t>(c.lines), 200));
    EXPECT_EQ(sent.back(), lines.back());
    // A spool with no failed line is deleted, not left behind empty.
    if (c.kept_after == 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      const auto left = read_spool_lines(path);
      ASSERT_EQ(left.size(), c.kept_after);
      // sent[1] and sent[3] are the second and fourth attempts. The kept lines must be those very
      // ones in the same order, which a bare count would not show.
      if (c.fail_every_nth == 2) {
        EXPECT_EQ(left[0], sent[1]);
        EXPECT_EQ(left[1], sent[3]);
      }
      // No temporary neighbour may remain once the failures are written back.
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "spool-77.jsonl.tmp"));
    }
  }
}

TEST(SpoolSend, GiantSparseSpoolIsReadFromItsEndOnly) {
  TempFolder folder;
  const auto path = folder.path() / "spool-78.jsonl";
  const std::string fresh = body_at(wall_clock_micros() - hour);
  test::write_text(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);  // 1 GiB of holes, no data written
  auto sender = std::make_shared<RecordingSender>();
  // One clock covers both sends. Going through 2 GiB line by line is what the ten-second bound at
  // the end is meant to rule out.
  const auto start = std::chrono::steady_clock::now();
  send_spool_file(transport_for(folder.path(), sender), path);
  // Zero bytes form no valid line, so nothing is sent and the spool is removed as finished.
  EXPECT_TRUE(sender->sent().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The same with one real line at its end: that line alone goes.
  test::write_text(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
  {
    // Append mode keeps the hole in front. The leading line feed ends the run of zero bytes;
    // without it they would belong to the fresh line and spoil it.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "\n" << fresh << "\n";
  }
  send_spool_file(transport_for(folder.path(), sender), path);
  EXPECT_EQ(sender->sent(), std::vector<std::string>{fresh});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SpoolClaim, TakesOverOnlyFilesOfEndedProcesses) {
  TempFolder folder;
  const auto& f = folder.path();
  constexpr std::uint32_t own = 500;
  // Liveness is injected, so the outcome does not depend on which process ids the machine happens
  // to use. Ids 77, 0, 88 and 99 therefore count as ended.
  auto alive = [](std::uint32_t pid) { return pid == 1234 || pid == own; };
  struct Entry {
    std::string name;
    const char* claimed_as;  // nullptr: left alone
  };
  // A claim is a rename that puts the claimer's id in front. Older claims are stripped first, so
  // sending-88-sending-99-spool-7.jsonl becomes sending-500-spool-7.jsonl and names do not grow
  // with each takeover. A spool name without a readable id, such as spool-abc.jsonl, has no live
  // owner and is taken.
  const Entry entries[] = {
      {"spool-500.jsonl", nullptr},                      // our own
      {"spool-1234.jsonl", nullptr},                     // a live process
      {"spool-77.jsonl", "sending-500-spool-77.jsonl"},  // an ended one
      {"spool-abc.jsonl", "sending-500-spool-abc.jsonl"},
      {"spool-0.jsonl", "sending-500-spool-0.jsonl"},
      {"sending-500-spool-5.jsonl", nullptr},   // already ours
      {"sending-1234-spool-6.jsonl", nullptr},  // a live claimer
      {"sending-88-sending-99-spool-7.jsonl", "sending-500-spool-7.jsonl"},
      {"sending-spool-8.jsonl", "sending-500-8.jsonl"},  // no id: two parts still go
      {"sent.jsonl", nullptr},
      {"spool-66.txt", nullptr},
  };
  for (const auto& e : entries) test::write_text(f / e.name, "x\n");
  // The folder and the link carry names that would qualify. Neither is in the expected list, so
  // claiming one would show up as an extra name.
  std::filesystem::create_directory(f / "spool-55.jsonl");                  // a folder
  std::filesystem::create_symlink(f / "sent.jsonl", f / "spool-44.jsonl");  // a link
  auto claimed = claim_orphan_spools(f, own, alive);
  std::vector<std::string> names;
  for (const auto& p : claimed) names.push_back(p.filename().string());
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& e : entries) {
    if (e.claimed_as) expected.push_back(e.claimed_as);
    // A claimed file must be gone under its old name, or two processes could each send it.
    EXPECT_EQ(std::filesystem::exists(f / e.name), e.claimed_as == nullptr) << e.name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(std::filesystem::is_symlink(f / "spool-44.jsonl"));
  EXPECT_TRUE(claim_orphan_spools(f / "missing", own, alive).empty());
}

TEST(SpoolClaim, ProcessIdsAfterAPrefix) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> pid;
  };
  // Reading stops at the first character that is no digit, so the trailing x is ignored.
  // 4294967295 is the largest 32-bit id; one more overflows and gives no id, as do a missing
  // number and a different prefix.
  const Case cases[] = {{"spool-12.jsonl", 12u},
                        {"spool-.jsonl", std::nullopt},
                        {"spool-4294967295x", 4294967295u},
                        {"spool-4294967296.jsonl", std::nullopt},
                        {"other-12", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_pid_after_prefix(c.name, "spool-"), c.pid) << c.name;
  EXPECT_TRUE(is_process_alive(current_process_id()));
  // To the POSIX kill call, 0 means the caller's own process group, and 4294967295 turns into -1,
  // which means every process it may signal. Neither is a single process, so both must read as not
  // alive.
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(4294967295u));
}

// A stand-in for curl: records its arguments and standard input, then does
// what `body` says.
std::filesystem::path fake_curl(const std::filesystem::path& folder, const std::string& body) {
  const auto path = folder / "fake-curl";
  // Arguments are written one per line. Standard input is read to its end before the body runs, so
  // the stdin file holds the whole configuration even when the body exits with a failure.
  test::write_text(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (folder / "args").string() +
                             "\"\ncat > \"" + (folder / "stdin").string() + "\"\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(CurlSenderErrors, ReportsTheProgramsFailureInItsOwnWords) {
  struct Case {
    std::string script;  // empty: no program at all
    std::string url;
    std::optional<std::string> error;
  };
  const std::string url = "https://127.0.0.1:9/mp/collect?measurement_id=G-T&api_secret=hush";
  // The message is the first line of standard error that is not blank, trimmed, so "second" is
  // left out. A silent failure falls back to the exit code. A line break in the address would
  // start an option line of its own in curl's configuration, here "insecure", so that address is
  // refused.
  const Case cases[] = {
      {"exit 0", url, std::nullopt},
      {"printf '\\n   \\n  curl: (22) The requested URL returned error: 400  \\nsecond\\n' >&2; "
       "exit 22",
       url, "curl: (22) The requested URL returned error: 400"},
      {"exit 22", url, "curl exited with 22"},
      {"", url, "curl is not available"},
      {"exit 0", "http://127.0.0.1:9/mp/collect", "the endpoint is not an https address"},
      {"exit 0", "https://127.0.0.1:9/x\ninsecure", "the endpoint is not an https address"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto program =
        c.script.empty() ? folder.path() / "no-curl" : fake_curl(folder.path(), c.script);
    CurlSender sender(program, 3);
    // The body holds two backslashes between quotes. In the configuration each backslash and each
    // quote gains a backslash, so four backslashes are expected below.
    const auto result = sender.send_payload(c.url, "{\"a\": \"\\\\\"}");
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    if (c.script.empty() || c.url != url) {
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "args")) << "curl must not run";
      continue;
    }
    const auto args = test::lines_of(test::read_text(folder.path() / "args"));
    ASSERT_FALSE(args.empty());
    // curl honours --disable as its first argument only; elsewhere a user's own .curlrc would
    // still be read and could change the request.
    EXPECT_EQ(args.front(), "--disable");
    EXPECT_EQ(args, sender.arguments());
    // Other users can see a command line in the process list, so the address with its secret
    // travels through standard input instead.
    for (const auto& a : args)
      EXPECT_EQ(a.find("hush"), std::string::npos) << "the secret is on the command line";
    const auto config = test::read_text(folder.path() / "stdin");
    EXPECT_NE(config.find("\nurl = \"" + url + "\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\ndata-raw = \"{\\\"a\\\": \\\"\\\\\\\\\\\"}\"\n"), std::string::npos)
        << config;
    // A search limited to position 0 is a prefix test. "fail" makes curl exit with an error on an
    // HTTP status of 400 or more, and the sender's 3 comes back as max-time.
    EXPECT_EQ(config.rfind("proto = \"=https\"\nfail\nmax-time = 3\n", 0), 0u) << config;
  }
}

TEST(CurlSenderBatch, EachRequestIsJudgedByItsOwnStatusLine) {
  TempFolder folder;
  // Two requests answered (one refused), the third never reached.
  CurlSender sender(fake_curl(folder.path(), "printf '204\\n500\\n'; exit 22"), 3);
  const std::vector<std::string> bodies{"{\"a\": 1}", "{\"b\": 2}", "{\"c\": 3}"};
  // The results match the bodies by position: 204 is a success, 500 a refusal, and a request
  // without a status line counts as failed. The exit code 22 for the whole run does not undo the
  // first success.
  EXPECT_EQ(sender.send_payloads("https://127.0.0.1:9/mp/collect?api_secret=hush", bodies),
            (std::vector<bool>{true, false, false}));
  const auto config = test::read_text(folder.path() / "stdin");
  EXPECT_EQ(config, sender.configuration("https://127.0.0.1:9/mp/collect?api_secret=hush", bodies));
  std::size_t requests = 0;
  for (std::size_t at = 0; (at = config.find("proto = \"=https\"\n", at)) != std::string::npos;
       ++at)
    ++requests;
  EXPECT_EQ(requests, 3u);  // every request after "next" keeps https only
  // When curl cannot be used at all, the result still has one false per body, so a caller can pair
  // bodies and results.
  EXPECT_EQ(sender.send_payloads("http://127.0.0.1:9/", bodies), (std::vector<bool>(3, false)));
  EXPECT_EQ(CurlSender(folder.path() / "no-curl").send_payloads("https://127.0.0.1:9/", bodies),
            (std::vector<bool>(3, false)));
}

TEST(CurlSenderErrors, AProgramThatHangsIsEndedByTheBound) {
  TempFolder folder;
  // The limit is 0 seconds and the script sleeps for 60, so finishing within 20 seconds requires
  // the sender to end the program itself.
  CurlSender sender(fake_curl(folder.path(), "sleep 60"), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto result = sender.send_payload("https://127.0.0.1:9/mp/collect", "{}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "curl did not finish");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A program that hangs, alone or with a child it started, with its pipes
// open or closed: the time limit or a cancel from another thread ends it and
// the child too, promptly.
TEST(RunProgramBounds, ATimeLimitOrACancelEndsTheProgramAndItsChildren) {
  struct Case {
    const char* script;
    int cancel_after_ms;  // 0: no cancel
    ProgramFailure::Kind kind;
  };
  // The script starts a child, writes the child's id to the file named by its first argument and
  // waits. Ending the shell alone would leave the child running, with any pipe it inherited still
  // open.
  const Case cases[] = {
      {"sleep 30 & echo $! > \"$1\"; wait", 150, ProgramFailure::Kind::cancelled},
      {"sleep 30 & echo $! > \"$1\"; wait", 0, ProgramFailure::Kind::not_finished},
      // Its standard error closed: only the wait for its end is left to bound.
      {"exec 2>&-; sleep 30 & echo $! > \"$1\"; wait", 0, ProgramFailure::Kind::not_finished},
      {"exec 2>&-; sleep 30 & echo $! > \"$1\"; wait", 150, ProgramFailure::Kind::cancelled},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto program = test::write_script(folder.path(), "hang", c.script);
    const std::vector<std::string> args{(folder.path() / "pid").string()};
    // Declared before the thread that refers to it and joined within the same pass, so it outlives
    // its use.
    RunCancel cancel;
    std::thread canceller([&] {
      if (c.cancel_after_ms == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_after_ms));
      cancel.cancel();
    });
    // A cancelled run gets a limit of 20 seconds, far beyond the cancel at 150 ms, so the limit
    // cannot be what ended it. Without a cancel the limit is 300 ms.
    const auto limit = std::chrono::milliseconds(c.cancel_after_ms == 0 ? 300 : 20000);
    const auto start = std::chrono::steady_clock::now();
    const auto run = run_program(program, args, "", limit, false, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the process.
    canceller.join();
    ASSERT_FALSE(run.has_value()) << c.script;
    EXPECT_EQ(run.error().kind, c.kind) << c.script;
    EXPECT_LT(took, std::chrono::seconds(3)) << c.script;
    EXPECT_TRUE(test::process_ended(folder.path() / "pid")) << c.script;
  }
}

TEST(CurlSenderErrors, ACancelledSenderStartsNoMoreCurl) {
  TempFolder folder;
  CurlSender sender(fake_curl(folder.path(), "exit 0"), 3);
  const std::string url = "https://127.0.0.1:9/mp/collect";
  ASSERT_TRUE(sender.send_payload(url, "{}").has_value());
  std::filesystem::remove(folder.path() / "args");
  sender.cancel();
  const auto result = sender.send_payload(url, "{}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "curl did not finish");
  const std::vector<std::string> bodies{"{}", "{}"};
  // A cancel is lasting: it also refuses calls made after it, single or batched, and not just one
  // in progress.
  EXPECT_EQ(sender.send_payloads(url, bodies), (std::vector<bool>{false, false}));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "args")) << "curl ran after the cancel";
}

TEST(SpoolDelivery, FailedLinesLandInTheOwnSpoolAndDebugLogsEveryAttempt) {
  TempFolder folder;
  // A program that does not exist makes each send fail without any network.
  auto sender = std::make_shared<CurlSender>(folder.path() / "no-curl");
  const auto transport = transport_for(folder.path(), sender, true);
  // Stamps of 1 and 2 microseconds are far older than three days, which does not matter here:
  // spooling and reading back do not filter by age.
  const std::string a = body_at(1, "a");
  const std::string b = body_at(2, "b");
  EXPECT_FALSE(deliver_or_spool(transport, a));
  EXPECT_FALSE(deliver_or_spool(transport, b));
  EXPECT_EQ(read_spool_lines(own_spool_path(folder.path())), (std::vector<std::string>{a, b}));
  // The log holds both lines although neither was delivered, so it records attempts.
  EXPECT_EQ(test::read_text(folder.path() / "sent.jsonl"), a + "\n" + b + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(own_spool_path(folder.path()).c_str(), &info), 0);
  // The mask leaves the permission bits: the owner alone may read and write the spool.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto recording = std::make_shared<RecordingSender>();
  EXPECT_TRUE(deliver_line(transport_for(folder.path(), recording, false), a));
  EXPECT_EQ(test::read_text(folder.path() / "sent.jsonl"),
            a + "\n" + b + "\n");  // not in debug mode
}

}  // namespace
}  // namespace nv::telemetry
