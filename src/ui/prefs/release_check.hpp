#pragma once
// The release check: asks the public release service, over HTTPS, for the
// newest release and tells the user whether the running version is current.
// Nothing is downloaded or installed.
//
// The request is made by the system's curl, started by its absolute path
// (never a curl found first on the search path) without reading the user's
// .curlrc, limited to HTTPS also across redirects and to ten seconds for the
// whole transfer. It runs on a thread of its own, so the editor's window
// never waits on the network: `UpdateChecker::start` only sets the status to
// checking and starts the thread; the thread stores its outcome under the
// status lock. A failure (no curl, no network, an HTTP error, a reply that
// names no release) ends as the failed state with its text, shown only on the
// Updates tab; it never reads as a release.
//
// The checker owns its threads: each is named "norvane-vantone-update-check"
// and joined, finished ones when the next check starts and all of them when
// the checker is destroyed, which first ends a running curl.
//
// Thread safety: `UpdateChecker` may be used from one thread (the editor's)
// while its check threads run; `status()` and `start()` take the status lock.
// The free functions are pure apart from `fetch_latest_release`, which runs
// curl on the calling thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "platform/version.hpp"

namespace nv::ui {

// The version this program reports as running.
inline constexpr std::string_view running_version = kProgramVersion;

struct NoCheckYet {
  friend bool operator==(const NoCheckYet&, const NoCheckYet&) = default;
};
struct CheckingForUpdate {
  friend bool operator==(const CheckingForUpdate&, const CheckingForUpdate&) = default;
};
struct UpdateCheckFailed {
  std::string message;
  friend bool operator==(const UpdateCheckFailed&, const UpdateCheckFailed&) = default;
};
struct ReleaseFound {
  std::string version;  // the release's tag without its leading "v"s
  std::string page;     // the release's web page
  friend bool operator==(const ReleaseFound&, const ReleaseFound&) = default;
};
using UpdateStatus = std::variant<NoCheckYet, CheckingForUpdate, UpdateCheckFailed, ReleaseFound>;

// Where and how the check asks. The defaults are the build's settings.
struct ReleaseQuery {
  std::filesystem::path curl;  // absolute; default: the system's curl
  std::string url;             // the latest-release record (https)
  std::string releases_page;   // shown when a reply names no page of its own
  int max_time_seconds = 10;   // curl's bound on the whole transfer
};
ReleaseQuery default_release_query();

// The system's curl: /usr/bin/curl, else /bin/curl, else /usr/local/bin/curl.
std::filesystem::path system_curl_path();

// curl's arguments for the query (without the program), the output going to
// `output_file`.
std::vector<std::string> release_request_arguments(const ReleaseQuery& query,
                                                   const std::filesystem::path& output_file);

// Runs curl and returns the reply text, or the error text: "curl could not
// run: ..." when it cannot start, curl's own trimmed error text when it ends
// with a failure, the decoder's text when the reply is not UTF-8. `cancel`
// ends a running curl at once (the answer is then an error).
std::expected<std::string, std::string> fetch_latest_release(const ReleaseQuery& query,
                                                             RunCancel* cancel = nullptr);

// The reply turned into release found, or failed: "the reply could not be
// read: ..." or "the reply names no release".
UpdateStatus parse_release_reply(std::string_view reply, std::string_view releases_page);

// "v1.2.3-rc1" -> {1, 2, 3}; pieces that are not numbers count as 0; never empty.
std::vector<std::uint64_t> parse_version(std::string_view text);
// Whether `a` is newer than `b`, missing pieces counting as 0.
bool is_newer_version(std::string_view a, std::string_view b);

// The Updates tab's status line for the running version.
std::string update_status_text(const UpdateStatus& status, std::string_view running);

// The check the thread runs: a reply text or an error text. It is given the
// checker's cancel, which the checker raises when it is destroyed.
using UpdateCheckFunction = std::function<std::expected<std::string, std::string>(RunCancel&)>;

class UpdateChecker {
 public:
  // The real check: curl with the build's query.
  UpdateChecker();
  UpdateChecker(UpdateCheckFunction check, std::string releases_page);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Sets the status to checking and starts a check thread; returns at once.
  // A second start while one runs starts a second thread; the outcome stored
  // last is the one that stays.
  void start();

  // The status, read under its lock.
  UpdateStatus status() const;
  bool checking() const { return std::holds_alternative<CheckingForUpdate>(status()); }

  // Waits until no check runs, or the time passes; true when none runs.
  // (The editor never calls it: for tests and shut-down.)
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void store(UpdateStatus status);
  void join_finished();

  UpdateCheckFunction check_;
  std::string releases_page_;
  RunCancel cancel_;
  mutable std::mutex mutex_;
  UpdateStatus status_;
  std::vector<Worker> workers_;  // touched by the owner's thread only
};

}  // namespace nv::ui
