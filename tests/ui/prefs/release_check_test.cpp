// The release check: reading the reply and the versions, the status line,
// the real curl against a local HTTPS stand-in (python3 http.server with a
// certificate made by openssl) and against a loopback port where nothing
// listens, and the checker's thread: never waited on, named, joined.

#include "ui/prefs/release_check.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/scoped_env.hpp"
#include "ui/prefs/prefs_fixture.hpp"

namespace nv::ui {
namespace {

using test::TempFolder;

// The page offered to the user when a reply gives no usable page of its own.
constexpr std::string_view releases_page = "https://releases.example/all";

// Leading v characters and a plus sign are passed over, and a suffix such as -rc1 does not count.
// A piece that is no number, or too large for 64 bits, becomes 0, and an empty text is the single
// piece 0.
TEST(ReleaseVersions, PiecesAndOrder) {
  EXPECT_EQ(parse_version("v0.7.0"), (std::vector<std::uint64_t>{0, 7, 0}));
  EXPECT_EQ(parse_version("vv1.2-rc1"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(parse_version("+3.x.99999999999999999999"), (std::vector<std::uint64_t>{3, 0, 0}));
  EXPECT_EQ(parse_version(""), (std::vector<std::uint64_t>{0}));
  struct Case {
    std::string_view found, running;
    bool newer;
  };
  const Case cases[] = {
      {"0.7.0", "0.6.3", true},      {"0.6.3", "0.6.3", false},  {"0.6.3.0", "0.6.3", false},
      {"0.6.3-rc1", "0.6.3", false}, {"0.6.10", "0.6.3", true},  {"0.6.2", "0.6.3", false},
      {"1", "0.9.9", true},          {"0.6.3.1", "0.6.3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.found) + " against " + std::string(c.running));
    EXPECT_EQ(is_newer_version(c.found, c.running), c.newer);
  }
}

TEST(ReleaseReply, RepliesAndTheStatusLinesTheyGive) {
  struct Case {
    const char* name;
    std::string_view reply;
    std::string_view line;
  };
  // An html_url of the wrong type is not an error: the general page takes its place. A tag that is
  // not a string fails the check, as does any text after the object; the x in the last reply is at
  // column 20. The v of the tag is dropped in the line shown.
  const Case cases[] = {
      {"newer release", R"({"tag_name": "v0.7.0", "html_url": "https://r.example/0.7.0"})",
       "Version 0.7.0 is available: https://r.example/0.7.0"},
      {"same version", R"({"tag_name": "0.6.3", "html_url": ""}  )",
       "Norvane - Vantone 0.6.3 is up to date. The newest release is 0.6.3."},
      {"suffix ignored", R"({"tag_name": "0.6.3-rc1"})",
       "Norvane - Vantone 0.6.3 is up to date. The newest release is 0.6.3-rc1."},
      {"no page of its own", R"({"tag_name": "0.6.10", "html_url": 5})",
       "Version 0.6.10 is available: https://releases.example/all"},
      {"null", "null", "The update check failed: the reply names no release"},
      {"tag not a string", R"({"tag_name": 7})",
       "The update check failed: the reply names no release"},
      {"text after it", R"({"tag_name": "v1"} x)",
       "The update check failed: the reply could not be read: trailing characters at line 1 "
       "column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected lines name 0.6.3, so they depend on running_version and have to change with it.
    EXPECT_EQ(update_status_text(parse_release_reply(c.reply, releases_page), running_version),
              c.line);
  }
  EXPECT_EQ(update_status_text(NoCheckYet{}, "0.6.3"), "");
  EXPECT_EQ(update_status_text(CheckingForUpdate{}, "0.6.3"), "Checking for updates");
}

// Checks the command line without running it: an absolute path to curl, an address on HTTPS,
// --disable in front, which curl honours only as its first argument, and the address at the end.
TEST(ReleaseRequest, CurlIsTheSystemsOwnAndTheRequestStaysOnHttps) {
  const ReleaseQuery query = default_release_query();
  EXPECT_TRUE(query.curl.is_absolute());
  EXPECT_EQ(query.url.rfind("https://", 0), 0u);
  const auto args = release_request_arguments(query, "/tmp/out");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "--disable");  // the user's .curlrc is never read
  EXPECT_EQ(args.back(), query.url);
  // The "=https" value limits curl to that one protocol, and --fail turns an HTTP error into a
  // failed run instead of a page that would be read as a reply.
  for (std::string_view wanted :
       {"=https", "--fail", "--show-error", "--max-time", "User-Agent: norvane-vantone"})
    EXPECT_NE(std::find(args.begin(), args.end(), wanted), args.end()) << wanted;
}

// The stand-in service, started for the suite and ended with it.
class LocalReleases : public ::testing::Test {
 protected:
  // Starts the server once for all tests of the suite and waits for the line with its port and
  // certificate path. Whenever a step fails, port_ stays 0 and SetUp skips the tests instead of
  // failing them.
  static void SetUpTestSuite() {
    if (::access("/usr/bin/python3", X_OK) != 0 || ::access(system_curl_path().c_str(), X_OK) != 0)
      return;
    folder_ = new TempFolder;
    // Two pipes become the child's standard input and output: the first is held open while the
    // suite runs, the second brings back the start-up line.
    int to_server[2], from_server[2];
    if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return;
    pid_ = ::fork();
    // The child only rearranges its descriptors and becomes python3. If that fails it leaves
    // through _exit, so it never runs the parent's exit handlers or carries on with the tests.
    // Each side closes the ends it does not use; with the parent's write end closed, fgets sees
    // the end of the stream if the server dies early.
    if (pid_ == 0) {
      ::dup2(to_server[0], 0);
      ::dup2(from_server[1], 1);
      ::close(to_server[1]);
      ::close(from_server[0]);
      const std::string script = std::string(NV_SOURCE_DIR) + "/tests/ui/prefs/release_server.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), folder_->path().c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_server[0]);
    ::close(from_server[1]);
    server_input_ = to_server[1];
    FILE* out = ::fdopen(from_server[0], "r");
    char line[4096] = {};
    // Blocks until the server has written its line or has ended, so no test can run before the
    // port is known.
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      char cert[4000] = {};
      // Both fields must be read for the certificate to be set, and the width 3999 leaves room for
      // the closing zero in cert.
      if (std::sscanf(line, "%d %3999s", &port_, cert) == 2) certificate_ = cert;
    }
    if (out != nullptr) std::fclose(out);
  }
  static void TearDownTestSuite() {
    // The server's input is closed first, then it is told to end and waited for, so that no zombie
    // remains. The folder goes last because the server was started with its path.
    if (server_input_ >= 0) ::close(server_input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    // Port 0 is the initial value and means that the server never reported itself.
    if (port_ == 0) GTEST_SKIP() << "python3, curl or openssl is missing";
    ::setenv("CURL_CA_BUNDLE", certificate_.c_str(), 1);
  }
  // A proxy of the machine would stand between curl and the stand-in.
  test::ScopedEnv no_proxy_{{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}};
  void TearDown() override { ::unsetenv("CURL_CA_BUNDLE"); }

  // Builds a request to the local server with curl's time limit in seconds. Tests of slow replies
  // choose the limit to suit their own bounds.
  static ReleaseQuery query(std::string_view path, int max_time = 10) {
    return ReleaseQuery{system_curl_path(),
                        "https://127.0.0.1:" + std::to_string(port_) + std::string(path),
                        std::string(releases_page), max_time};
  }

  // The state is static because the suite's set-up runs before any test object exists, and every
  // test gets a new object.
  static inline TempFolder* folder_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int server_input_ = -1;
  static inline int port_ = 0;
  static inline std::string certificate_;
};

TEST_F(LocalReleases, RepliesOfTheServiceBecomeTheirStatusLines) {
  struct Case {
    const char* path;
    std::string_view line;  // the status line, or its beginning
    bool whole;
  };
  // Where whole is false only the beginning is compared, because the wording after curl's exit
  // code is curl's own. Code 22 is what --fail gives for an HTTP error, and code 1 is an
  // unsupported protocol.
  const Case cases[] = {
      {"/latest", "Version 0.7.0 is available: https://releases.example/0.7.0", true},
      {"/to-https", "Version 0.7.0 is available: https://releases.example/0.7.0", true},
      {"/big", "Version 0.7.0 is available: https://releases.example/0.7.0", true},
      {"/no-page", "Norvane - Vantone 0.6.3 is up to date. The newest release is 0.6.3.", true},
      {"/null", "The update check failed: the reply names no release", true},
      {"/missing", "The update check failed: curl: (22) The requested URL returned error: 404",
       false},
      {"/to-http", "The update check failed: curl: (1) ", false},
      {"/latin1", "The update check failed: invalid utf-8 sequence of 1 bytes from index 33", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = fetch_latest_release(query(c.path));
    // A failed transfer and an unusable reply end in the same status type, so one function words
    // both.
    const UpdateStatus status = reply ? parse_release_reply(*reply, releases_page)
                                      : UpdateStatus{UpdateCheckFailed{reply.error()}};
    const std::string line = update_status_text(status, running_version);
    if (c.whole)
      EXPECT_EQ(line, c.line);
    else
      EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
  }
}

TEST_F(LocalReleases, ACurlFirstOnTheSearchPathIsNeverRun) {
  TempFolder decoy;
  const auto marker = decoy / "ran";
  // The decoy would leave a marker file and answer with version 9.9.9, so running it would show
  // both in the status and on disk.
  test::write_file(decoy / "curl", "#!/bin/sh\ntouch '" + marker.string() +
                                       "'\necho '{\"tag_name\": \"9.9.9\"}'\n");
  // Without the execute permission a search of PATH would pass over the decoy and the test would
  // prove nothing.
  std::filesystem::permissions(decoy / "curl", std::filesystem::perms::owner_all);
  test::ScopedEnv env({"PATH"});
  ::setenv("PATH", (decoy.path().string() + ":/usr/bin:/bin").c_str(), 1);
  UpdateChecker checker(
      [q = query("/latest")](RunCancel& cancel) { return fetch_latest_release(q, &cancel); },
      std::string(releases_page));
  checker.start();
  ASSERT_TRUE(checker.wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(checker.status(),
            (UpdateStatus{ReleaseFound{"0.7.0", "https://releases.example/0.7.0"}}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LocalReleases, AStalledServiceEndsWithinTheTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  const auto reply = fetch_latest_release(query("/slow", 1));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.has_value());
  // Code 28 is curl's own timeout, which shows that curl ended by its limit of one second and was
  // not stopped from outside.
  EXPECT_EQ(reply.error().rfind("curl: (28) ", 0), 0u) << reply.error();
  // curl's own bound of one second, and at worst the runner's extra five.
  EXPECT_LT(took, std::chrono::seconds(1 + 5 + 1));
}

TEST_F(LocalReleases, ShutDownEndsARunningCheckAndJoinsItsThread) {
  // Held by pointer so that the destructor can be run, and timed, in the middle of the test.
  auto checker = std::make_unique<UpdateChecker>(
      [q = query("/slow")](RunCancel& cancel) { return fetch_latest_release(q, &cancel); },
      std::string(releases_page));
  checker->start();
  EXPECT_TRUE(checker->checking());
  const auto started = std::chrono::steady_clock::now();
  checker.reset();  // cancels curl and joins the thread
  // The request itself may take up to ten seconds, so ending within five shows that it was
  // cancelled and did not simply run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A loopback port where nothing listens: bound, then closed again.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the zeroed address is 0, which lets the system choose a free one, and getsockname
  // then tells which. The socket never listens.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    // 0 stands for failure and is caught by the caller's ASSERT_NE.
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(ReleaseCheck, UnreachableServiceIsAFailureAndNeverARelease) {
  if (::access(system_curl_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no curl";
  test::ScopedEnv no_proxy({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  const int port = closed_port();
  ASSERT_NE(port, 0);
  const ReleaseQuery query{system_curl_path(), "https://127.0.0.1:" + std::to_string(port) + "/",
                           std::string(releases_page), 10};
  UpdateChecker checker([query](RunCancel& cancel) { return fetch_latest_release(query, &cancel); },
                        std::string(releases_page));
  checker.start();
  ASSERT_TRUE(checker.wait_idle(std::chrono::seconds(30)));
  const UpdateStatus status = checker.status();
  ASSERT_TRUE(std::holds_alternative<UpdateCheckFailed>(status));
  // Code 7 is curl's failure to connect. Only the beginning is compared, since the rest of the
  // message names the port and varies.
  EXPECT_EQ(std::get<UpdateCheckFailed>(status).message.rfind("curl: (7) ", 0), 0u)
      << std::get<UpdateCheckFailed>(status).message;
}

// The program cannot be started, so no connection is tried, and the error carries the path and the
// system's reason.
TEST(ReleaseCheck, MissingCurlIsReportedAsTheCheckFailing) {
  const ReleaseQuery query{"/no/such/curl", "https://127.0.0.1:1/", std::string(releases_page), 10};
  const auto reply = fetch_latest_release(query);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "curl could not run: /no/such/curl: No such file or directory");
}

// A check function the test holds until it lets it go.
class Gate {
 public:
  // Once open, the gate stays open, so a thread that arrives later passes at once and the order of
  // open and wait does not matter. The flag changes under the mutex so that a waiter cannot miss
  // the notice between its test and its sleep.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The condition is tested again after each wake-up, which covers wake-ups without a notice.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(UpdateChecker, StartNeverWaitsForTheCheckAndTheThreadIsNamed) {
  // The gate and the name are declared before the checker, so they outlive it: its destructor
  // joins the thread that uses them by reference.
  Gate gate;
  std::string name;
  UpdateChecker checker(
      [&](RunCancel&) -> std::expected<std::string, std::string> {
        char buffer[32] = {};
        // Linux allows 15 characters and a closing zero in a thread name, and "nv-update-check"
        // uses all 15.
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        gate.wait();
        return R"({"tag_name": "v0.7.0", "html_url": "https://r.example/0.7.0"})";
      },
      std::string(releases_page));
  EXPECT_EQ(checker.status(), UpdateStatus{NoCheckYet{}});
  checker.start();  // returns while the check is held
  // This must be true, because the check cannot pass the closed gate. If start waited for the
  // check, the test would hang on the line before.
  EXPECT_TRUE(checker.checking());
  gate.open();
  ASSERT_TRUE(checker.wait_idle(std::chrono::seconds(30)));
  // The name is read only after wait_idle, when the thread that wrote it has finished its check.
  EXPECT_EQ(name, "nv-update-check");
  EXPECT_EQ(update_status_text(checker.status(), running_version),
            "Version 0.7.0 is available: https://r.example/0.7.0");
}

TEST(UpdateChecker, TwoChecksLeaveTheOutcomeStoredLast) {
  Gate first, second;
  int calls = 0;
  std::mutex calls_mutex;
  UpdateChecker checker(
      [&](RunCancel&) -> std::expected<std::string, std::string> {
        int n;
        {
          // Both checks can run at once, so the counter is guarded. The number follows the order
          // in which the threads get here.
          std::lock_guard lock(calls_mutex);
          n = ++calls;
        }
        if (n == 1) {
          first.wait();
          return std::unexpected(std::string("first"));
        }
        second.wait();
        return std::unexpected(std::string("second"));
      },
      std::string(releases_page));
  checker.start();
  // The second start neither waits for the first check nor cancels it, so two threads now stand at
  // their gates.
  checker.start();
  second.open();
  // Wait until the second outcome is stored, then let the first finish.
  for (int i = 0; i < 6000 && checker.checking(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second outcome shows while the first check is still held, so checking() turns false as
  // soon as an outcome is stored and not when all threads are done. The loop above gives up after
  // about 30 seconds.
  EXPECT_EQ(checker.status(), UpdateStatus{UpdateCheckFailed{"second"}});
  first.open();
  ASSERT_TRUE(checker.wait_idle(std::chrono::seconds(30)));
  // wait_idle does wait for the first check, and its late outcome replaces the one already stored.
  EXPECT_EQ(checker.status(), UpdateStatus{UpdateCheckFailed{"first"}});
}

// An exception that left a thread's function would end the whole program, so the checker has to
// catch it and turn it into a failure that carries the exception's text.
TEST(UpdateChecker, AThrowingCheckEndsAsAFailure) {
  UpdateChecker checker(
      [](RunCancel&) -> std::expected<std::string, std::string> {
        throw std::runtime_error("broken");
      },
      std::string(releases_page));
  checker.start();
  ASSERT_TRUE(checker.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(checker.status(), UpdateStatus{UpdateCheckFailed{"the check stopped: broken"}});
}

}  // namespace
}  // namespace nv::ui
