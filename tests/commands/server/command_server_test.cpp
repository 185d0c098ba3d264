/*
 * Runs the command server inside the test process and talks to it over TCP, mostly through a
 * Python client started as a separate process. The fixture points the server at a temporary
 * instance folder, starts it with test_dispatch as the command handler and stops it through a
 * shared flag. The client is given a mode, the port and further arguments, and prints one JSON
 * object from which the tests read replies, timings and how the connection ended. Further tests
 * exercise the line buffer, the reply text and the choice and preparation of the instance folder
 * without a connection.
 */
#include "commands/server/command_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/server/detail/request_line.hpp"
#include "commands/server/instance_file.hpp"
#include "subprocess.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nv::CommandServerTimings;

const std::string python = "/usr/bin/python3";
// Built from the source directory fixed at compile time, so the tests do not depend on the
// directory they are run from.
const std::string client_script = NV_SOURCE_DIR "/tests/commands/server/server_client.py";

// Atomic because the handler runs on the server's side while a test polls the count from its own
// thread. It is not reset between tests, so a reader compares it with a value taken earlier.
std::atomic<int> big_replies{0};

// The owner's side in these tests: echoes its input, fails, runs slowly,
// answers at length or throws, by command name.
std::expected<json, std::string> test_dispatch(const std::string& command, json args) {
  if (command == "fail") return std::unexpected(std::string("it failed"));
  if (command == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
    return json("done");
  }
  if (command == "big") {
    // Counted before the reply is built, so a test that sees the number move knows the command has
    // been reached and that sending comes next.
    ++big_replies;
    return json(std::string(args.value("bytes", std::size_t{0}), 'x'));
  }
  if (command == "throw") throw std::runtime_error("boom");
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // b is one.
  if (command == "bad-utf8")
    return json(
        std::string("a\xff"
                    "b"));
  return json{{"command", command}, {"args", std::move(args)}};
}

// Hex lets a test pass arbitrary bytes on a command line, where a NUL would end the argument.
std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char a byte such as 0xff would be negative and index
  // before the table. Here it gives 15 and 15, hence "ff".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Reads two digits at a time, so "0a" becomes the byte 10. A lone digit at the end is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found everywhere and
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file that cannot be opened reads as an empty string. The thread listing below relies on this,
// since a thread may end between being listed and being read.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path make_temp_dir() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a string of our own
  // that can be modified. Failure is reported as an empty path.
  std::string pattern = (fs::temp_directory_path() / "nv-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  // With the error code a missing folder gives an empty list instead of an exception, so a check
  // for no files also passes when the folder itself is gone.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) files.push_back(entry.path());
  return files;
}

// Gives each test its own instance folder and at most one server in server_. The folder is set in
// the environment before start() is called, since the server writes its instance file there.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    ::setenv("NORVANE_VANTONE_INSTANCE_DIR", dir_.c_str(), 1);
  }

  void TearDown() override {
    // Runs also after tests that have stopped or moved away their server, so stopping has to be
    // harmless when repeated. It comes before the folder is removed because a running server still
    // has its file there.
    stop_server();
    fs::remove_all(dir_);
  }

  // The timings are, in order, a short polling interval, the idle limit and, where given, the
  // deadline for the first request. A failed ASSERT leaves this helper but not the test that
  // called it.
  void start(CommandServerTimings timings = {10ms, 2'000ms}) {
    auto server = nv::start_command_server(
        "standalone", test_dispatch, [this] { return stop_.load(); }, timings);
    ASSERT_TRUE(server.has_value()) << server.error().message;
    server_ = std::move(*server);
  }

  void stop_server() {
    // The flag is raised first so that the server's stop callback already answers true when the
    // stop call waits for the thread. It stays raised, so a server started later in the same test
    // would be told to stop at once.
    stop_ = true;
    nv::stop_command_server(server_);
  }

  // Runs the Python client in `mode` against the server and reads its JSON.
  json client(const std::vector<std::string>& args) {
    // The mode comes first and the port is slipped in behind it: client({"idle", token(), "0"})
    // runs the script with idle, the port, the token and 0.
    std::vector<std::string> argv = {python, client_script, args.at(0),
                                     std::to_string(server_.info.port)};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const nv::test::RunResult r = nv::test::run(argv);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // Parsing without exceptions yields a discarded value on bad output, so the failure message
    // can show what the client printed.
    json out = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << r.out;
    return out;
  }

  const std::string& token() const { return server_.info.token; }

  fs::path dir_;
  // Read by the server through its callback while the test thread writes it, hence atomic.
  std::atomic<bool> stop_{false};
  // Declared last and so destroyed first: the callback given to the server reads stop_, which must
  // outlive the thread.
  nv::CommandServer server_;
};

// Lines taken from the front while more arrive: every line comes out whole
// and in order, the limit counts from the line's own start, and the bytes
// already taken are dropped as the buffer grows.
TEST(RequestLines, LinesComeOutWholeAcrossAppends) {
  nv::detail::LineBuffer lines(8);
  lines.append("ab\ncd");
  EXPECT_EQ(lines.next_line(), "ab");
  // "cd" has no line feed yet and is held back; the next append completes it to "cdef".
  EXPECT_EQ(lines.next_line(), std::nullopt);
  lines.append("ef\n\n12345678\n");
  EXPECT_EQ(lines.next_line(), "cdef");
  EXPECT_EQ(lines.next_line(), "");
  EXPECT_EQ(lines.next_line(), "12345678");  // at the limit, counted from its own start
  EXPECT_TRUE(lines.empty());
  // 2000 bytes are queued against a limit of 8, which shows that the limit applies to a single
  // line and not to the whole buffer.
  for (int i = 0; i < 1000; ++i) lines.append(std::to_string(i % 10) + "\n");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(lines.next_line(), std::to_string(i % 10)) << i;
  lines.append("tail");
  EXPECT_EQ(lines.buffered(), 4u);
  EXPECT_EQ(lines.take_rest(), "tail");
  // Nine bytes without a line feed exceed the limit of 8. The buffer then yields no line and
  // reports overlong, instead of handing out a cut one.
  lines.append("x\n123456789");
  EXPECT_EQ(lines.next_line(), "x");
  EXPECT_EQ(lines.next_line(), std::nullopt);
  EXPECT_TRUE(lines.overlong());
}

TEST_F(CommandServerTest, WritesTheInstanceFileAndListensOnLoopbackOnly) {
  start();
  const nv::InstanceInfo& info = server_.info;
  EXPECT_EQ(info.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_NE(info.port, 0);
  EXPECT_TRUE(std::regex_match(info.token, std::regex("[0-9a-f]{32}"))) << info.token;
  EXPECT_EQ(info.kind, "standalone");
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(info.started, now);
  // Written as an addition because the values are unsigned: now - 60 compared the other way round
  // is easy to get wrong, while this allows a start up to a minute ago.
  EXPECT_GE(info.started + 60, now);

  // Written directly into the folder the variable names: no "instances" below it.
  const auto files = files_in(dir_);
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files[0];
  EXPECT_EQ(file, dir_ / (std::to_string(info.pid) + "-" + std::to_string(info.port) + ".json"));
  // The file is compared byte for byte: key order, two-space indentation and no line feed after
  // the closing brace.
  const std::string expected =
      "{\n  \"pid\": " + std::to_string(info.pid) + ",\n  \"port\": " + std::to_string(info.port) +
      ",\n  \"token\": \"" + info.token +
      "\",\n  \"kind\": \"standalone\",\n  \"started\": " + std::to_string(info.started) + "\n}";
  EXPECT_EQ(read_file(file), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file holds the token, so just its owner may read or write it. The mask drops the file-type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const json where = client({"bind-check"});
  EXPECT_EQ(where.value("127.0.0.1", ""), "connected");
  // The client reports an outcome for each address it tried. For those other than loopback,
  // failing in whatever way is fine as long as no connection was made.
  for (const auto& [address, outcome] : where.items()) {
    if (address == "127.0.0.1") continue;
    SCOPED_TRACE(address);
    EXPECT_NE(outcome.get<std::string>(), "connected");
  }
}

TEST_F(CommandServerTest, ServesOnANamedThread) {
  // Linux lists a process's threads under /proc/self/task, and each comm file holds the thread's
  // name followed by a line feed, which is cut off here.
  auto thread_names = [] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  };
  auto count = [&] { return std::ranges::count(thread_names(), std::string("nv-commands")); };
  EXPECT_EQ(count(), 0);
  start();
  // The thread names itself as it begins; wait for that, within bounds.
  for (int i = 0; i < 400 && count() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(count(), 1);
  stop_server();
  // Checked without waiting, unlike the start: stopping has to join the thread before it returns.
  EXPECT_EQ(count(), 0);
}

TEST_F(CommandServerTest, OuterWorldReadsTheInstanceFileAsJson) {
  start();
  const auto files = files_in(dir_);
  ASSERT_EQ(files.size(), 1u);
  // Python dictionaries keep the order of the file, so printing the keys checks their order as
  // well as that the text parses.
  const nv::test::RunResult r = nv::test::run(
      {python, "-c",
       "import json,sys; d=json.load(open(sys.argv[1])); print(list(d.keys()), d['port'])",
       files[0].string()});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "['pid', 'port', 'token', 'kind', 'started'] " +
                       std::to_string(server_.info.port) + "\n");
}

// One connection's worth of bytes and the replies expected before it ends. Besides {T}, the text
// may hold {PAUSE}, which splits it into chunks that the client receives as separate arguments.
struct ExchangeCase {
  const char* name;
  std::string sent;                  // {T} stands for the server's token
  std::vector<std::string> replies;  // the whole transcript, line by line
  bool last_is_prefix = false;       // the last reply only has to begin so
};

TEST_F(CommandServerTest, AnswersRequestLines) {
  start();
  // Keys in replies are sorted, so args stands before command here although the request sends them
  // the other way round.
  const std::string ok_echo = R"({"ok":true,"result":{"args":{"x":1},"command":"a.b"}})";
  // With the 32-digit token filled in this is 75 bytes long, which is why the NUL byte placed
  // behind it is reported at column 76.
  const std::string request = R"({"token":"{T}","command":"a.b","args":{"x":1}})";
  // The request object itself is one level, so 127 arrays inside it reach the limit of 128
  // exactly. The 129 arrays below stand alone as a line and exceed it by one.
  const std::string deep_args = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // The order of checks shows in the replies: bad UTF-8 ends the connection without an answer,
  // then a short line must parse, then the token must match, and just then is the command looked
  // at. An empty list of replies means that the connection closes in silence, even for the good
  // request sent behind the bad line.
  const std::vector<ExchangeCase> cases = {
      {"one request", request + "\n", {ok_echo}},
      {"two lines in one send get two ordered replies",
       R"({"token":"{T}","command":"a.first"})"
       "\n"
       R"({"token":"{T}","command":"a.second"})"
       "\n",
       {R"({"ok":true,"result":{"args":{},"command":"a.first"}})",
        R"({"ok":true,"result":{"args":{},"command":"a.second"}})"}},
      {"carriage return and line feed", request + "\r\n", {ok_echo}},
      {"blank lines get nothing and keep the connection",
       "\n   \r\n\t\n" + request + "\n",
       {ok_echo}},
      {"unicode white space is trimmed", "\u00a0\u3000" + request + "\u2029\n", {ok_echo}},
      {"last line without a line feed is answered at the end", request, {ok_echo}},
      {"a line split over read time-outs",
       R"({"token":"{T}",{PAUSE}"command":"a.b",)"
       R"("args":{"x":1}})"
       "\n",
       {ok_echo}},
      {"a last line split over read time-outs",
       R"({"token":"{T}",{PAUSE}"command":"a.b",)"
       R"("args":{"x":1}})",
       {ok_echo}},
      {"a last line followed by a pause before the end", request + "{PAUSE}", {ok_echo}},
      {"args absent arrive as an empty object",
       R"({"token":"{T}","command":"a.b"})"
       "\n",
       {R"({"ok":true,"result":{"args":{},"command":"a.b"}})"}},
      {"args null arrive as null",
       R"({"token":"{T}","command":"a.b","args":null})"
       "\n",
       {R"({"ok":true,"result":{"args":null,"command":"a.b"}})"}},
      {"args of any type pass unchanged",
       R"({"token":"{T}","command":"a.b","args":[3,"x"]})"
       "\n",
       {R"({"ok":true,"result":{"args":[3,"x"],"command":"a.b"}})"}},
      {"an array is a wrong token", "[1,2]\n", {R"({"error":"wrong token","ok":false})"}},
      {"a missing token",
       R"({"command":"a.b"})"
       "\n",
       {R"({"error":"wrong token","ok":false})"}},
      {"a token that is not text",
       R"({"token":5,"command":"a.b"})"
       "\n",
       {R"({"error":"wrong token","ok":false})"}},
      {"a token one digit off",
       R"({"token":"{T}0","command":"a.b"})"
       "\n",
       {R"({"error":"wrong token","ok":false})"}},
      {"a right token without command",
       R"({"token":"{T}"})"
       "\n",
       {R"({"error":"no command","ok":false})"}},
      {"a command that is not text",
       R"({"token":"{T}","command":["a.b"]})"
       "\n",
       {R"({"error":"no command","ok":false})"}},
      {"not JSON",
       "{\"token\":\n",
       {"{\"error\":\"not JSON: parse error at line 1, column 10"},
       true},
      {"trailing text after the value",
       R"({"token":"{T}","command":"a.b"} x)"
       "\n",
       {"{\"error\":\"not JSON: "},
       true},
      {"nesting at the limit is accepted",
       R"({"token":"{T}","command":"a.b","args":)" + deep_args + "}\n",
       {R"({"ok":true,"result":{"args":)" + deep_args + R"(,"command":"a.b"}})"}},
      {"nesting past the limit is refused",
       too_deep + "\n",
       {R"({"error":"not JSON: nesting deeper than 128 levels","ok":false})"}},
      // A NUL ends no parse early: the line holding it is not JSON.
      {"a NUL byte after a valid request",
       request + std::string(1, '\0') + " ]]] junk\n",
       {R"({"error":"not JSON: a NUL byte at column 76","ok":false})"}},
      // A long line whose text never names the token is not parsed at all:
      // not even its syntax is looked at.
      {"a long line without the token",
       "[" + std::string(50000, '1') + "{PAUSE}" + std::string(50000, '1') + "\n",
       {R"({"error":"wrong token","ok":false})"}},
      {"a long request with the token is parsed",
       R"({"token":"{T}","command":"a.b","args":")" + std::string(50000, 'x') + "{PAUSE}" +
           std::string(50000, 'x') + "\"}\n",
       {R"({"ok":true,"result":{"args":")" + std::string(100000, 'x') + R"(","command":"a.b"}})"}},
      {"callback errors pass unchanged",
       R"({"token":"{T}","command":"fail"})"
       "\n",
       {R"({"error":"it failed","ok":false})"}},
      {"a throwing callback still gets a reply",
       R"({"token":"{T}","command":"throw"})"
       "\n" +
           request + "\n",
       {R"({"error":"command failed: boom","ok":false})", ok_echo}},
      {"a result with invalid UTF-8 is written as valid JSON",
       R"({"token":"{T}","command":"bad-utf8"})"
       "\n",
       {"{\"ok\":true,\"result\":\"a\xef\xbf\xbd"
        "b\"}"}},
      {"invalid UTF-8 ends the connection without a reply",
       "{\"token\":\"{T}\",\"command\":\"a\xff\"}\n" + request + "\n",
       {}},
      {"an overlong UTF-8 form ends the connection", "\xc0\xaf\n" + request + "\n", {}},
      {"replies before the bad line are kept",
       request + "\n" + "\xed\xa0\x80\n" + request + "\n",
       {ok_echo}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token differs for each server, so it is filled in here and not in the table.
    const std::string sent = replace_all(c.sent, "{T}", token());
    std::vector<std::string> args = {"exchange"};
    for (std::size_t begin = 0;;) {
      const std::size_t pause = sent.find("{PAUSE}", begin);
      // On the last chunk pause is npos and the length comes out far too large; substr cuts it at
      // the end of the string. A text ending in {PAUSE} yields an empty final chunk.
      args.push_back(to_hex(sent.substr(begin, pause - begin)));
      if (pause == std::string::npos) break;
      // 7 is the length of the {PAUSE} marker.
      begin = pause + 7;
    }
    const json out = client(args);
    const std::string received = from_hex(out.value("received", ""));
    EXPECT_NE(out.value("ended", ""), "timeout");
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t lf = received.find('\n'); lf != std::string::npos;
         lf = received.find('\n', begin)) {
      lines.push_back(received.substr(begin, lf - begin));
      begin = lf + 1;
    }
    // begin now stands behind the last line feed, so it equals the size just when the final reply
    // was ended properly.
    EXPECT_EQ(begin, received.size()) << "a reply without its line feed: " << received;
    EXPECT_EQ(lines.size(), c.replies.size()) << received;
    // The mismatch is already recorded; going on would index past the shorter list, and the
    // remaining cases should still run.
    if (lines.size() != c.replies.size()) continue;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.last_is_prefix && i + 1 == lines.size()) {
        // The parser's wording after the prefix is left open, but the envelope around it must
        // still be closed as an error reply.
        EXPECT_TRUE(lines[i].starts_with(c.replies[i])) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(R"(","ok":false})")) << lines[i];
      } else {
        EXPECT_EQ(lines[i], c.replies[i]);
      }
    }
  }
}

TEST_F(CommandServerTest, SocatGetsTheLastLineAnsweredAtEndOfStream) {
  start();
  const fs::path input = dir_ / "request.txt";
  {
    // The inner block closes the stream, which flushes the request to disk before socat opens it
    // as its input.
    std::ofstream out(input, std::ios::binary);
    out << R"({"token":")" << token() << R"(","command":"cli.ping"})";  // no line feed
  }
  const nv::test::RunResult r = nv::test::run(
      {"/usr/bin/socat", "-t", "5", "-", "TCP:127.0.0.1:" + std::to_string(server_.info.port)}, 20s,
      input.c_str());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{\"args\":{},\"command\":\"cli.ping\"}}\n");
}

TEST_F(CommandServerTest, ServesClientsSideBySide) {
  start();
  const json out = client({"side-by-side", token()});
  EXPECT_EQ(out.value("first", ""), R"({"ok":true,"result":{"args":{"client":1},"command":"echo"}})"
                                    "\n");
  EXPECT_EQ(out.value("second", ""),
            R"({"ok":true,"result":{"args":{"client":2},"command":"echo"}})"
            "\n");
  // The first client's connection is still open at this point, so a server that handled one
  // connection to its end before the next would be late here. The default of 99 makes a missing
  // timing fail.
  EXPECT_LT(out.value("second_s", 99.0), 1.0);
  EXPECT_EQ(out.value("first_again", ""),
            R"({"ok":true,"result":{"args":{"again":true,"client":1},"command":"echo"}})"
            "\n");
}

TEST_F(CommandServerTest, NoClientWithoutTheTokenKeepsOthersOut) {
  // A first valid request is due within 2 s, long before the idle limit:
  // only the first request's deadline can close these connections in time.
  start({10ms, 30'000ms, 2'000ms});
  struct Case {
    const char* name;
    const char* attack;
    double closed_within_s;  // every connection the attack opened first is closed by then
  };
  // Time limits follow from the 2 s deadline plus some slack. A wrong token is closed directly
  // after its reply and so gets just 1 s, while the flood, which keeps opening connections, gets a
  // little more.
  const Case cases[] = {
      {"a wrong token: answered, then closed", "wrong-token", 1.0},
      {"a blank line now and then", "blank-lines", 3.0},
      {"lines that are not JSON", "not-json", 3.0},
      {"130 silent connections, reopened as they close", "flood", 3.5},
      // Lines arriving faster than they are answered: the first request's
      // deadline holds all the same.
      {"blank lines as fast as the socket takes them", "fast-blank", 3.0},
      {"lines that are not JSON as fast as the socket takes them", "fast-not-json", 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json out = client({"attack", token(), c.attack});
    EXPECT_EQ(out.value("legit_reply", ""),
              R"({"ok":true,"result":{"args":{"legit":true},"command":"echo"}})"
              "\n");
    EXPECT_LT(out.value("legit_s", 99.0), 1.0) << "the client with the token waited";
    // The defaults differ, -1 against 0, so output lacking both numbers cannot pass as equal.
    EXPECT_EQ(out.value("attackers_closed", -1), out.value("attackers", 0));
    EXPECT_LT(out.value("all_closed_s", 99.0), c.closed_within_s);
  }
}

TEST_F(CommandServerTest, AClientThatTakesAMomentToSpeakIsNotEvictedByAFlood) {
  start();
  const json out = client({"patient", token(), "20", "5"});
  // The total comes from the client's own report, so the number of rounds can be changed in the
  // arguments alone.
  EXPECT_EQ(out.value("answered", -1), out.value("rounds", 0));
}

TEST_F(CommandServerTest, PastTheCapClientsWithTheTokenWaitTheirTurn) {
  start();
  // Passing the server's own constant keeps the client filling the cap exactly if that limit is
  // changed.
  const json out = client({"full", token(), std::to_string(nv::max_open_connections)});
  // The client past the cap gets no bytes, not even a refusal. The default "?" tells a missing
  // field from this expected silence. Once a place is free it must be answered within a second.
  EXPECT_EQ(out.value("while_full", "?"), "");
  EXPECT_TRUE(out.value("held_still_served", false));
  EXPECT_EQ(out.value("after_close", ""),
            R"({"ok":true,"result":{"args":{"extra":true},"command":"echo"}})"
            "\n");
  EXPECT_LT(out.value("after_close_s", 99.0), 1.0);
}

TEST_F(CommandServerTest, ClosesIdleConnectionsAndAfterLongCommands) {
  // The first request's deadline lies far beyond the idle limit.
  const CommandServerTimings timings{10ms, 300ms, 5'000ms};
  start(timings);
  // Has to agree with the 300 ms given above, as the client reports seconds.
  const double idle_s = 0.3;
  {
    SCOPED_TRACE("a silent connection");
    const json out = client({"idle", token(), "0"});
    EXPECT_EQ(out.value("ended", ""), "eof");
    EXPECT_EQ(out.value("received", "?"), "");
    EXPECT_GE(out.value("elapsed_s", 0.0), idle_s - 0.05);  // the server never closes early
    EXPECT_LT(out.value("elapsed_s", 99.0), 2.5);           // closed by the idle limit, not at 5 s
  }
  {
    SCOPED_TRACE("a command longer than the idle limit gets its reply, then the close");
    // The command sleeps for 500 ms, longer than the 300 ms limit, so time spent on running a
    // command must not count as idleness before its reply is out.
    const json out = client({"idle", token(), "500"});
    EXPECT_EQ(out.value("ended", ""), "eof");
    EXPECT_EQ(out.value("received", ""), "{\"ok\":true,\"result\":\"done\"}\n");
  }
  {
    SCOPED_TRACE("a reply the client stops reading for longer than the idle limit is abandoned");
    // 8388608 bytes. If the buffers could take the whole reply, the server would finish sending
    // and the pause of 1.5 s would prove nothing.
    const std::size_t size = 8 << 20;  // more than every socket buffer on the way
    const json out = client({"late-reader", token(), std::to_string(size), "1.5"});
    // Receiving less than the command's text alone shows that sending was given up. The default is
    // the full size, so a missing field fails.
    EXPECT_LT(out.value("received", size), size);
  }
}

TEST_F(CommandServerTest, ClientThatResetsBeforeReadingLeavesTheServerServing) {
  start();
  // The server shares this process, so a SIGPIPE raised by writing to the reset connection would
  // end the whole test run and not just this client.
  const json out = client({"reset", token()});
  EXPECT_EQ(out.value("reply", ""),
            R"({"ok":true,"result":{"args":{"after":"reset"},"command":"echo"}})"
            "\n");
}

TEST_F(CommandServerTest, RefusesAnOversizedLineWithBoundedMemory) {
  start();
  // The limit is handed to the client so that the line it sends is measured against the same
  // number the server uses.
  const json out = client({"oversize", token(), std::to_string(nv::max_request_line_bytes)});
  EXPECT_EQ(out.value("ended", ""), "closed");
  // What the server took before closing is its cap plus what the kernel's
  // socket buffers hold; it never swallows the whole endless line.
  EXPECT_LT(out.value("sent", std::size_t{0}), 4 * nv::max_request_line_bytes);
  // A request made after the refusal is answered, so the oversized line cost just its own
  // connection.
  EXPECT_EQ(out.value("reply", ""),
            R"({"ok":true,"result":{"args":{"after":"oversize"},"command":"echo"}})"
            "\n");
}

TEST_F(CommandServerTest, ClientThatNeverReadsCannotHoldTheStop) {
  // The idle limit of 30 s lies well beyond the 10 s allowed for the stop below, so it cannot be
  // what frees the server.
  start({10ms, 30'000ms});
  // One reply larger than every socket buffer on the way: the server is
  // sending it when the stop comes, and the client never reads.
  const int before = big_replies.load();
  // Started as a child that runs alongside the test, because client() would wait for the process
  // to finish and this one keeps its connection open.
  nv::test::Child reader({python, client_script, "no-reader", std::to_string(server_.info.port),
                          token(), "1", std::to_string(8 << 20), "30"});
  ASSERT_GT(reader.pid(), 0);
  const json sent = json::parse(reader.read_line(20s), nullptr, false);
  ASSERT_FALSE(sent.is_discarded());
  EXPECT_EQ(sent.value("sent", 0), 1);
  // Waits up to 2000 times 5 ms, or 10 s, for the handler to be reached. Stopping earlier could
  // find the server with no reply to send.
  for (int i = 0; i < 2000 && big_replies.load() == before; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(big_replies.load(), before);
  // Stopping runs on another thread so that a stop that hangs becomes a failed check after 10 s
  // instead of a test that does not return.
  auto stopped = std::async(std::launch::async, [this] { stop_server(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready)
      << "the server waited on a client that never reads";
  // Ending the client closes its socket, which also releases a stop that is still blocked. The
  // wait that follows keeps TearDown from stopping the same server at the same time.
  reader.terminate();
  stopped.wait();
}

TEST_F(CommandServerTest, StopRemovesTheFileAndClosesThePort) {
  start();
  // A child process started while the server runs must not inherit the listener.
  nv::test::Child bystander({python, "-c", "import time; time.sleep(30)"});
  ASSERT_GT(bystander.pid(), 0);
  // Copied before stopping, so the later check does not depend on what the handle still holds.
  const std::uint16_t port = server_.info.port;
  ASSERT_EQ(files_in(dir_).size(), 1u);
  stop_server();
  EXPECT_FALSE(server_.thread.joinable());
  EXPECT_TRUE(files_in(dir_).empty());
  nv::stop_command_server(server_);  // a second stop does nothing
  const nv::test::RunResult r =
      nv::test::run({python, client_script, "refused", std::to_string(port)});
  EXPECT_EQ(r.out, "{\"result\": \"refused\"}\n");
}

TEST_F(CommandServerTest, DroppingTheHandleStopsTheThread) {
  start();
  {
    // Moving hands the thread over to the local, whose destructor runs at the end of the block.
    // The thread's callback still refers to this fixture, which outlives it.
    nv::CommandServer dropped = std::move(server_);
    EXPECT_TRUE(dropped.thread.joinable());
  }  // joins although the stop callback still answers false
  EXPECT_TRUE(files_in(dir_).empty());
}

TEST_F(CommandServerTest, TwoServersInOneProcess) {
  start();
  // Each server has a flag of its own, so one can be stopped alone. It is declared before the
  // second server because that server's callback refers to it and must be gone first.
  std::atomic<bool> stop_second{false};
  auto second = nv::start_command_server("ara", test_dispatch, [&] { return stop_second.load(); },
                                         {10ms, 2'000ms});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->info.pid, server_.info.pid);
  EXPECT_NE(second->info.port, server_.info.port);
  EXPECT_NE(second->info.token, server_.info.token);
  EXPECT_EQ(files_in(dir_).size(), 2u);
  // Each answers only its own token.
  const std::string line = R"({"token":")" + second->info.token +
                           R"(","command":"a.b"})"
                           "\n";
  // client() connects to the port of the fixture's server, while the line carries the token of the
  // second one.
  const json out = client({"exchange", to_hex(line)});
  EXPECT_EQ(from_hex(out.value("received", "")), "{\"error\":\"wrong token\",\"ok\":false}\n");
  stop_second = true;
  nv::stop_command_server(*second);
  // The file that remains belongs to the first server, which is still running; a stop removes just
  // its own file.
  EXPECT_EQ(files_in(dir_).size(), 1u);
}

TEST_F(CommandServerTest, LoadFromASecondProcess) {
  start();
  // 10,000 requests in sequence on one connection, then 50 clients at once
  // with 20 requests each; every reply must be the right one.
  const json out = client({"load", token(), "10000", "50", "20"});
  // Comparing the whole array makes a failure print the errors that the client collected.
  EXPECT_EQ(out.value("errors", json::array()), json::array());
  EXPECT_EQ(out.value("clients_done", 0), 50);
}

// The reply envelopes come from their descriptions; their text is what a
// compact dump of the same tree with sorted keys gives, byte for byte, which
// is what clients have always read.
TEST(ReplyEnvelope, TextIsTheCompactSortedTree) {
  const auto dumped = [](const json& tree) {
    // An indent of -1 means compact output. Invalid UTF-8 is replaced by U+FFFD, as the strict
    // default would throw on the cases with broken bytes.
    return tree.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  };
  struct Case {
    const char* name;
    json result;
  };
  // The numbers sit at the edges of their types: the largest unsigned and smallest signed 64-bit
  // integers, negative zero, and the smallest and largest positive doubles. The smallest integer
  // is written as a subtraction because its positive counterpart does not fit a signed literal.
  const Case cases[] = {
      {"null", nullptr},
      {"numbers", json::array({0, -1, 18446744073709551615u, -9223372036854775807 - 1, 0.1, 1e-5,
                               1e-7, 1e16, 1e100, -0.0, 5e-324, 1.7976931348623157e308, 2.0})},
      {"text", "quote \" backslash \\ slash / tab \t nul " + std::string(1, '\0') +
                   " \x1f \u00e9 \u2028 \U0001F3B5"},
      {"text that is not UTF-8", std::string("a\xff\xc0\xaf"
                                             "b")},
      {"keys out of order",
       json::parse(R"({"b":{"z":1,"a":[{}]},"a":[],"\u00e9":true,"B":false})")},
      {"a key that is not UTF-8", json{{std::string("k\xfe"), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nv::detail::success_reply(c.result),
              dumped(json{{"ok", true}, {"result", c.result}}));
  }
  // The error text goes through the same escaping as a result: line feeds, quotes and broken bytes
  // all have to come out as valid JSON.
  for (const std::string& text : {std::string("wrong token"), std::string("line\nbreak \"q\""),
                                  std::string("bad \xff byte"), std::string()}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nv::detail::error_reply(text), dumped(json{{"ok", false}, {"error", text}}));
  }
}

// The instance folder, without a server.
class InstanceDirTest : public ::testing::Test {
 protected:
  nv::test::ScopedEnv env_{"NORVANE_VANTONE_INSTANCE_DIR", "LOCALAPPDATA", "XDG_RUNTIME_DIR",
                           "HOME", "TMPDIR"};
};

TEST_F(InstanceDirTest, FirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string expected;
  };
  // TMPDIR is among the cleared variables, so the temporary folder is /tmp here. The user id in
  // the name keeps the folders of different users apart.
  const std::string per_user = "/tmp/norvane-vantone-" + std::to_string(::getuid()) + "/instances";
  // Listed from the strongest rule to the weakest. The first variable names the folder itself,
  // while the others name a parent below which subfolders are added. An empty value falls through
  // to the next rule.
  const std::vector<Case> cases = {
      {"the variable, unchanged",
       {{"NORVANE_VANTONE_INSTANCE_DIR", "/x/inst"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}},
       "/x/inst"},
      {"an empty variable counts as unset",
       {{"NORVANE_VANTONE_INSTANCE_DIR", ""}, {"LOCALAPPDATA", "/l"}},
       "/l/Norvane - Vantone/instances"},
      {"LOCALAPPDATA",
       {{"LOCALAPPDATA", "/l"}, {"XDG_RUNTIME_DIR", "/r"}},
       "/l/Norvane - Vantone/instances"},
      {"XDG_RUNTIME_DIR",
       {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}},
       "/run/user/7/norvane-vantone/instances"},
      {"HOME", {{"HOME", "/home/u"}}, "/home/u/.local/state/norvane-vantone/instances"},
      {"an empty HOME falls through to the temporary folder", {{"HOME", ""}}, per_user},
      {"nothing set: a per-user folder in the temporary folder", {}, per_user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, LOCALAPPDATA set by the third case would still be there in the fourth and win
    // over XDG_RUNTIME_DIR.
    env_.clear();
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    EXPECT_EQ(nv::instance_dir(), fs::path(c.expected));
  }
}

TEST_F(InstanceDirTest, PreparesAPrivateFolder) {
  const fs::path base = make_temp_dir();
  ASSERT_FALSE(base.empty());
  ::setenv("HOME", base.c_str(), 1);
  // HOME is reached just because the variables that rank above it are unset at this point.
  auto dir = nv::prepare_instance_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, base / ".local/state/norvane-vantone/instances");
  // The parent folders that had to be created are checked too: under a usual umask plain creation
  // would leave them readable by others.
  for (const fs::path& p : {base / ".local", base / ".local/state", *dir}) {
    SCOPED_TRACE(p.string());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  fs::remove_all(base);
}

TEST_F(InstanceDirTest, RefusesFoldersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path base = make_temp_dir();
  ASSERT_FALSE(base.empty());
  // The exact id does not matter as long as it differs from the user running the test, which is
  // root here.
  constexpr uid_t nobody = 65534;
  {
    SCOPED_TRACE("the named folder");
    const fs::path theirs = base / "theirs";
    ASSERT_TRUE(fs::create_directory(theirs));
    ASSERT_EQ(::chown(theirs.c_str(), nobody, nobody), 0);
    ::setenv("NORVANE_VANTONE_INSTANCE_DIR", theirs.c_str(), 1);
    EXPECT_FALSE(nv::prepare_instance_dir().has_value());
    // True from the start, so a server that came up against expectation would be told to stop
    // straight away.
    std::atomic<bool> stop{true};
    auto server =
        nv::start_command_server("standalone", test_dispatch, [&] { return stop.load(); });
    EXPECT_FALSE(server.has_value());
    // The refusal has to come before the instance file is written, or the token would lie in a
    // folder that another user controls.
    EXPECT_TRUE(files_in(theirs).empty());
    ::unsetenv("NORVANE_VANTONE_INSTANCE_DIR");
  }
  {
    SCOPED_TRACE("a per-user folder planted in the shared temporary folder");
    ::setenv("TMPDIR", base.c_str(), 1);
    // Matches the name that instance_dir() forms under the temporary folder, one level above
    // "instances". HOME is unset, so this rule is the one that applies.
    const fs::path planted = base / ("norvane-vantone-" + std::to_string(::getuid()));
    ASSERT_TRUE(fs::create_directory(planted));
    ASSERT_EQ(::chown(planted.c_str(), nobody, nobody), 0);
    EXPECT_FALSE(nv::prepare_instance_dir().has_value());
    // Ownership is put right first, so the open mode is the one remaining reason for the refusal.
    ASSERT_EQ(::chown(planted.c_str(), ::getuid(), ::getgid()), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    EXPECT_FALSE(nv::prepare_instance_dir().has_value()) << "open to other users";
    // This throws if the folder is not empty, so it also shows that the refused attempts created
    // nothing inside.
    fs::remove(planted);
    // The link points to a private folder of the same user, so a check that followed it would find
    // nothing to object to. The refusal has to come from looking at the link itself.
    ASSERT_EQ(::symlink(base.c_str(), planted.c_str()), 0);
    EXPECT_FALSE(nv::prepare_instance_dir().has_value()) << "a link in its place";
    fs::remove(planted);
    auto fresh = nv::prepare_instance_dir();
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
    struct stat st {};
    // lstat does not follow links. On Linux a link shows mode 0777, so 0700 also confirms that a
    // real folder was made.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  fs::remove_all(base);
}

}  // namespace
