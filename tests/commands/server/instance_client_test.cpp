// The instance client against real instance files, a real command server and
// scripted peers: which files are trusted, cleaned up or ignored, how a
// selector picks an editor, and how replies (and peers that never finish
// one) are read.

#include "commands/server/instance_client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/server/command_server.hpp"
#include "platform/socket.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the six X characters in the string itself, so the pattern lives in a writable
// std::string that then holds the real name. A failure comes back as an empty path, which SetUp
// turns into a fatal failure.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "nv-instances-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A pid that surely names no process: a child that has been reaped.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // test process. Until waitpid has collected the child, its pid still names a zombie and could
  // pass for a live process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

std::string own_pid() {
  return std::to_string(::getpid());
}

// Gives each test a fresh, empty registry directory and points the client to it through a
// process-wide environment variable. Code under test in the same process, such as the real command
// server below, therefore works in the same directory.
class InstanceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
    ASSERT_FALSE(dir_.empty());
    ::setenv("NORVANE_VANTONE_INSTANCE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NORVANE_VANTONE_INSTANCE_DIR");
    fs::remove_all(dir_);
  }

  fs::path write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const fs::path p = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before chmod. The explicit chmod gives the exact mode whatever the umask is,
    // which the permission cases depend on.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

  // An instance file of this process at a port that accepts connections
  // (a listener nobody serves: the probe connects through its backlog).
  std::uint16_t fake_editor(const std::string& name, const std::string& kind,
                            std::uint64_t started) {
    // Port 0 lets the kernel choose a free port, which is read back below for the record. Callers
    // must use the returned port and can't assume that a later editor gets a greater one.
    auto listener = listen_loopback_tcp(0, 128);  // room for every probe of the test
    EXPECT_TRUE(listener);
    const std::uint16_t port = *local_port(*listener);
    // The fixture keeps the socket open for the rest of the test. If it closed when this function
    // returned, the probe would be refused and the record would no longer count as a reachable
    // editor.
    listeners_.push_back(std::move(*listener));
    write(name, R"({"pid": )" + own_pid() + R"(, "port": )" + std::to_string(port) +
                    R"(, "token": "t", "kind": ")" + kind + R"(", "started": )" +
                    std::to_string(started) + "}");
    return port;
  }

  fs::path dir_;
  std::vector<Socket> listeners_;
};

TEST_F(InstanceClientTest, TrustsOnlyPrivateFilesOfLiveProcessesAndCleansUpEndedOnes) {
  const std::string live = own_pid();
  const std::string valid =
      R"({"pid": )" + live + R"(, "port": 1, "token": "t", "kind": "ara", "started": 5})";
  // `kept` tells whether the file must still exist after listing. It is separate from being
  // listed, because a rejected file normally stays on disk.
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    mode_t mode;
    bool listed;
    bool kept;
  };
  // Only c.json and k.json are to be deleted: their form is sound, but their pid names no single
  // live process. Files with wrong permissions, contents or names are passed over and left alone.
  // Ports 1 and 2 have no listener set up here, so listing must not depend on a connection.
  const Case cases[] = {
      {"the object form", "a.json", valid, 0600, true, true},
      {"the array form, other members ignored", "b.json", "[" + live + ", 2, \"t\", \"vst3\", 4]",
       0600, true, true},
      {"an ended process", "c.json",
       R"({"pid": )" + std::to_string(ended_pid()) +
           R"(, "port": 3, "token": "t", "kind": "ara", "started": 1})",
       0600, false, false},
      {"readable by others", "d.json", valid, 0644, false, true},
      {"writable by the group", "e.json", valid, 0620, false, true},
      {"not JSON", "f.json", "{", 0600, false, true},
      {"no token", "g.json", R"({"pid": )" + live + R"(, "port": 1, "kind": "ara", "started": 5})",
       0600, false, true},
      {"a negative pid", "h.json",
       R"({"pid": -1, "port": 1, "token": "t", "kind": "ara", "started": 5})", 0600, false, true},
      {"port 70000", "i.json",
       R"({"pid": )" + live + R"(, "port": 70000, "token": "t", "kind": "ara", "started": 5})",
       0600, false, true},
      {"a key given twice", "j.json",
       R"({"pid": )" + live +
           R"(, "pid": 1, "port": 1, "token": "t", "kind": "ara", "started": 5})",
       0600, false, true},
      {"pid 0 names a process group", "k.json",
       R"({"pid": 0, "port": 1, "token": "t", "kind": "ara", "started": 5})", 0600, false, false},
      {"another extension", "l.txt", valid, 0600, false, true},
      {"only a leading dot", ".json", valid, 0600, false, true},
  };
  for (const Case& c : cases) write(c.file, c.text, c.mode);
  // The target is a valid, private file, so being a link is the sole ground for rejection. If
  // links were followed, the listing would hold three entries.
  fs::create_symlink(dir_ / "a.json", dir_ / "m.json");  // a link is never trusted

  // One call does both jobs: it returns the trusted records and deletes the ended ones, so the
  // checks on files must come after it.
  const std::vector<InstanceInfo> listed = list_instances();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, "ara");  // started 5 before started 4
  EXPECT_EQ(listed[1].kind, "vst3");
  // Port 2 occurs only in the array form, which shows that its members are taken by position: pid,
  // port, token, kind, started.
  EXPECT_EQ(listed[1].port, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir_ / c.file), c.kept);
  }
  // is_symlink looks at the link itself, whereas exists would follow it and report on a.json.
  EXPECT_TRUE(fs::is_symlink(dir_ / "m.json"));
}

TEST_F(InstanceClientTest, FileOfAnotherOwnerIsNeitherReadNorDeleted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // Root can read this file despite mode 0600, and pid 1 is a live process, so an empty listing
  // must come from the ownership check and not from a failed read.
  const fs::path p =
      write("theirs.json", R"({"pid": 1, "port": 1, "token": "t", "kind": "ara", "started": 5})");
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  // With the test's own user as owner this record would be cleaned up, as c.json is in the test
  // above. Its survival shows that ownership is checked before any deletion.
  const fs::path ended =
      write("ended.json", R"({"pid": )" + std::to_string(ended_pid()) +
                              R"(, "port": 1, "token": "t", "kind": "ara", "started": 5})");
  ASSERT_EQ(::chown(ended.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(list_instances().empty());
  EXPECT_TRUE(fs::exists(p));
  EXPECT_TRUE(fs::exists(ended));
}

TEST_F(InstanceClientTest, SelectorsPickAmongReachableEditors) {
  // Two editors of one kind started at the same second: the greater port wins.
  const std::uint16_t a = fake_editor("a.json", "vst3", 100);
  const std::uint16_t b = fake_editor("b.json", "vst3", 100);
  const std::uint16_t newest = fake_editor("c.json", "clap", 200);
  // Of one kind started apart, the newer one wins whatever the ports.
  fake_editor("e.json", "standalone", 100);
  const std::uint16_t newer = fake_editor("f.json", "standalone", 150);
  // An editor whose port answers nothing is not a candidate.
  write("d.json",
        R"({"pid": )" + own_pid() + R"(, "port": 1, "token": "t", "kind": "ara", "started": 300})");

  EXPECT_EQ(select_instance("vst3")->port, std::max(a, b));
  // The same editor in a second record (a stale copy with another token):
  // of equal records the later one in list order wins.
  const std::uint16_t top = std::max(a, b);
  // This record repeats the pid, port, kind and start time of the winner and differs only in its
  // token, so none of those values can break the tie.
  write("g.json", R"({"pid": )" + own_pid() + R"(, "port": )" + std::to_string(top) +
                      R"(, "token": "u", "kind": "vst3", "started": 100})");
  // Each match overwrites the one before, leaving the token of the last match in list order. The
  // test takes that order from list_instances and so doesn't fix which of `t` and `u` comes later.
  std::string later_token;
  for (const InstanceInfo& i : list_instances())
    if (i.kind == "vst3" && i.port == top) later_token = i.token;
  EXPECT_EQ(select_instance("vst3")->token, later_token);
  // Blanks around a selector are ignored.
  EXPECT_EQ(select_instance(" clap ")->port, newest);
  EXPECT_EQ(select_instance("standalone")->port, newer);
  // The ara record started at 300, later than all others, but nothing accepts on its port, so the
  // kind counts as not running. For the same reason the pid selector below yields the clap editor
  // started at 200.
  EXPECT_EQ(select_instance("ara").error(), "no running Norvane - Vantone ara instance");
  // pid and port: the first in list order (the newest) with either.
  EXPECT_EQ(select_instance(own_pid())->port, newest);
  // Numbers may carry a plus sign or leading zeros and are compared by value.
  EXPECT_EQ(select_instance("+" + std::to_string(a))->port, a);
  EXPECT_EQ(select_instance("00" + std::to_string(b))->port, b);
  EXPECT_EQ(select_instance("7").error(),
            "no running Norvane - Vantone instance has pid or port 7");
  // Kinds and `any` are case-sensitive, and a number needs at least one digit, no minus sign and
  // nothing after it. 4294967296 is 2^32, one more than an unsigned 32-bit value can hold.
  for (const char* bad : {"Any", "-3", "+", "4294967296", "12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(select_instance(bad).error(),
              std::string("--instance takes a pid, a port, a kind or `any`, not ") + bad);
  }
  // The six are a, b, c, e, f and the duplicate g, since records are counted without merging equal
  // ones; d is left out as unreachable. The text starts with clap because the newest reachable
  // editor comes first.
  const std::string many = select_instance("any").error();
  EXPECT_TRUE(many.starts_with(
      "6 Norvane - Vantone instances are running; name one by pid or port: clap pid "))
      << many;
}

TEST_F(InstanceClientTest, AnyNeedsExactlyOneEditor) {
  EXPECT_EQ(select_instance("any").error(),
            "no Norvane - Vantone instance is running (registry " + dir_.string() + ")");
  const std::uint16_t port = fake_editor("a.json", "standalone", 1);
  // `true` means the same as `any`, and surrounding spaces and tabs are trimmed.
  for (const char* selector : {"", "any", "true", "  any\t"}) {
    SCOPED_TRACE(selector);
    auto chosen = select_instance(selector);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->port, port);
  }
}

TEST_F(InstanceClientTest, SendsToARealCommandServer) {
  // The server's callback holds a reference to this flag, so it must outlive the server. It is
  // atomic because the callback may run on another thread.
  std::atomic<bool> stop{false};
  auto server = start_command_server(
      "standalone",
      [](const std::string& command,
         nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
        if (command == "fail.it") return std::unexpected(std::string("it failed"));
        return nlohmann::json{{"command", command}, {"args", std::move(args)}};
      },
      [&] { return stop.load(); });
  ASSERT_TRUE(server) << server.error().message;
  // The server has put its own record into the fixture's directory, so it is found by kind like
  // any other editor.
  auto chosen = select_instance("standalone");
  ASSERT_TRUE(chosen) << chosen.error();
  auto result = send_to_instance(*chosen, "view.get", {{"a", 1}}, 5s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (json::Value{{"command", "view.get"}, {"args", {{"a", 1}}}}));
  EXPECT_EQ(send_to_instance(*chosen, "fail.it", {}, 5s).error(), "it failed");
  // Only the token differs from the request that has just succeeded, so the refusal can't be due
  // to the command or the address.
  InstanceInfo wrong = *chosen;
  wrong.token = "0";
  EXPECT_EQ(send_to_instance(wrong, "view.get", {}, 5s).error(), "wrong token");
  stop = true;
  stop_command_server(*server);
  // `chosen` was obtained while the server ran, and sending uses its port directly without another
  // look at the registry. The failure is thus a refused connection, reported with the pid and port
  // of the record.
  const std::string refused = send_to_instance(*chosen, "view.get", {}, 5s).error();
  EXPECT_EQ(refused, "instance pid " + std::to_string(chosen->pid) + " port " +
                         std::to_string(chosen->port) + ": connect 127.0.0.1: Connection refused");
}

// A peer that reads the request line and answers with scripted pieces.
struct ScriptedPeer {
  // The listener is open and info.port set before the thread starts, so a caller can connect as
  // soon as the constructor returns, even before accept runs. The thread uses `this`, so the
  // object must stay where it is.
  explicit ScriptedPeer(std::vector<std::string> pieces, std::chrono::milliseconds gap = 0ms,
                        bool forever = false) {
    auto l = listen_loopback_tcp(0, 4);
    listener = std::move(*l);
    info.port = *local_port(listener);
    info.pid = 1;
    info.token = "tok";
    thread = std::thread([this, pieces = std::move(pieces), gap, forever] {
      // The limit keeps the destructor's join from waiting forever when no caller connects.
      auto c = accept_connection(listener, 5s);
      if (!c || !*c) return;
      Socket conn = std::move(**c);
      char buf[4096];
      // TCP may deliver the request in several parts, so reading goes on until its closing line
      // feed has arrived.
      while (request.find('\n') == std::string::npos) {
        const IoResult r = receive_some(conn, buf);
        if (r.status != IoStatus::done) return;
        request.append(buf, r.bytes);
      }
      // The script runs at least once, even if `done` is already set. When the lambda ends, `conn`
      // closes, and the caller sees the end of the stream; with no pieces that is the whole
      // answer.
      do {
        for (const std::string& p : pieces) {
          std::this_thread::sleep_for(gap);
          if (send_some(conn, p).status != IoStatus::done) return;
        }
      } while (forever && !done);
    });
  }
  ~ScriptedPeer() {
    // Must be set before the join: a repeating script otherwise ends only when a send fails. The
    // join is needed because destroying a joinable std::thread terminates the program.
    done = true;
    thread.join();
  }
  Socket listener;
  InstanceInfo info;
  std::string request;
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST(InstanceReply, RepliesAreReadToTheFirstLineFeed) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::expected<json::Value, std::string> want;
  };
  // In the first case the pieces join to `{"ok":true,"result":5}`, and the second object is
  // dropped although it arrives in the same piece as the line feed. An error text that is present
  // is passed on even when empty; the stock refusal is used only when there is none.
  const Case cases[] = {
      {"a result split over pieces, text after the line feed ignored",
       {"{\"ok\":tr", "ue,\"result\":5}\n{\"ok\":false}"},
       json::Value(5)},
      {"ok without a result", {"{\"ok\":true}\n"}, json::Value()},
      {"ok false without an error",
       {"{\"ok\":false}\n"},
       std::unexpected("the instance refused the command")},
      {"an empty error text", {"{\"ok\":false,\"error\":\"\"}\n"}, std::unexpected("")},
      {"a list", {"[true]\n"}, std::unexpected("the instance refused the command")},
      {"the end of the stream without a line feed",
       {" {\"ok\":true,\"result\":[]} "},
       json::Value::array()},
      {"closed without an answer",
       {},
       std::unexpected(
           "bad answer from the instance: EOF while parsing a value at line 1 column 1")},
      {"not UTF-8",
       {"{\"error\":\"\xff\"}\n"},
       std::unexpected("stream did not contain valid UTF-8")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.pieces, 5ms);
    auto got = send_to_instance(peer.info, "x.y", {{"a", 1}}, 5s);
    EXPECT_EQ(got, c.want);
    peer.done = true;
  }
}

TEST(InstanceReply, RequestLineCarriesTokenCommandAndArguments) {
  ScriptedPeer peer({"{\"ok\":true}\n"});
  ASSERT_TRUE(send_to_instance(peer.info, "note.shift", {{"cents", 300}}, 5s));
  // The peer read the whole request before it answered.
  EXPECT_EQ(peer.request,
            "{\"args\":{\"cents\":300},\"command\":\"note.shift\",\"token\":\"tok\"}\n");
}

TEST(InstanceReply, APeerThatDribblesCannotHoldTheCallerPastItsLimit) {
  // A blank arrives every 20 ms and never a line feed. A limit that started afresh with each read
  // would never expire here, so the 300 ms must cover the whole exchange.
  ScriptedPeer peer({" "}, 20ms, true);
  const auto start = std::chrono::steady_clock::now();
  auto got = send_to_instance(peer.info, "x.y", {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "instance pid 1 port " + std::to_string(peer.info.port) +
                             ": no complete answer within 300 ms");
  // Far above 300 ms to allow for a slow machine, yet low enough to catch a caller that keeps
  // waiting.
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace nv
