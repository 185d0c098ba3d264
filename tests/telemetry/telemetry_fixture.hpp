/*
 * Gives a test a folder, a configuration that points into it and a sender that stores bodies in
 * memory, so the whole path from recording a use to sending a report can be followed locally. The
 * sender is called from the telemetry worker while the test looks on, so its lists are guarded by
 * a mutex and handed out as copies. Scripts and process_ended work as a pair through a file
 * holding a process id, which is then looked up in Linux's /proc.
 */
#pragma once
// Shared pieces of the usage-statistics tests: a private folder per test, a
// sender that records what it is given (and fails on request), and handles
// made with it, so that nothing leaves the machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry.hpp"

namespace nv::telemetry::test {

// Owns the folder and removes it with its contents at the end of the scope. Declare it before a
// handle that writes there, so that the handle is destroyed first. Copying is disabled because a
// copy's destructor would delete the folder too early.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-telemetry-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A missing or unreadable file gives an empty string, which process_ended relies on to see that a
// process is gone.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders, so a test can plant files before the handle has made its own
// folder. Existing content is replaced, and the temporary stream is closed before the function
// returns.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// An executable shell script in the folder.
inline std::filesystem::path write_script(const std::filesystem::path& folder,
                                          const std::string& name, const std::string& body) {
  const auto path = folder / name;
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Whether the process whose id the file holds has ended (gone, or a zombie
// waiting for whoever adopted it), waiting up to two seconds for it.
inline bool process_ended(const std::filesystem::path& pid_file) {
  const std::string pid = read_text(pid_file);
  // Without a readable id the answer is false, so a script that never wrote its file fails the
  // test instead of passing it.
  if (pid.empty() || pid.find_first_not_of("0123456789\n") != std::string::npos) return false;
  const std::filesystem::path stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = read_text(stat);
    // The name in parentheses may itself contain ") ", so the last one is sought. In "1234 (sleep)
    // Z 1" the state letter Z stands two characters after it.
    const auto close = text.rfind(") ");
    if (text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                         (text[close + 2] == 'Z' || text[close + 2] == 'X'))) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RecordingSender final : public PayloadSender {
 public:
  std::expected<void, std::string> send_payload(std::string_view url,
                                                std::string_view body) override {
    std::lock_guard lock(mutex);
    urls.emplace_back(url);
    bodies.emplace_back(body);
    // The body is stored first, so size() is the number of the current attempt counted from 1:
    // with 2, the second and fourth attempts fail.
    const bool fail = failing.load() || (fail_every_nth > 0 && bodies.size() % fail_every_nth == 0);
    if (fail) return std::unexpected(std::string("refused"));
    return {};
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return bodies;
  }
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
  std::atomic<bool> failing{false};
  // Not atomic, unlike failing, so set it before the sender is handed to a worker.
  std::size_t fail_every_nth = 0;
};

// A configuration with usage statistics switched on and no environment read.
inline TelemetryConfig test_config(const std::filesystem::path& folder,
                                   std::string host_kind = "standalone",
                                   std::vector<std::string> allowed = {"edit.set_pitch",
                                                                       "file.save", "view.scroll",
                                                                       "transport.play"}) {
  TelemetryConfig c;
  c.data_folder = folder;
  c.version = "0.6.3";
  c.host_kind = std::move(host_kind);
  // Maps a name to its filtered form. A name of which the filter leaves nothing is not entered, so
  // its uses count as "other".
  for (const auto& name : allowed) {
    auto filtered = sanitize_event_text(name);
    if (!filtered.empty()) c.allowed_names.emplace(name, filtered);
  }
  // An explicit "1" also switches a development build on, so the tests do not depend on how they
  // were built.
  c.switch_text = "1";
  c.deployment = DeploymentSettings{"https://127.0.0.1:9/mp/collect", "G-TEST000000",
                                    "testsecret000000000000"};
  return c;
}

}  // namespace nv::telemetry::test
