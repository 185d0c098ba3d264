/*
 * Asks a release server for the newest version through the curl program and words the outcome for
 * the user. `UpdateChecker::start` runs the check on a worker thread: curl writes its reply to a
 * temporary file, the JSON is reduced to a version and a page, and the result lands in a status
 * behind a mutex for `status` to hand out. A failed check becomes an `UpdateCheckFailed` with a
 * message. Versions are compared only when the status is turned into text.
 */
#include "ui/prefs/release_check.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "model/json/value.hpp"
#include "platform/folders.hpp"
#include "platform/thread_name.hpp"
#include "platform/unicode_text.hpp"
#include "ui/prefs/text_file.hpp"

#ifndef NV_RELEASES_URL
#define NV_RELEASES_URL "https://api.github.com/repos/norvane/norvane-vantone/releases/latest"
#endif
#ifndef NV_RELEASES_PAGE
#define NV_RELEASES_PAGE "https://github.com/norvane/norvane-vantone/releases"
#endif

namespace nv::ui {

namespace {

constexpr std::string_view thread_name = "norvane-vantone-update-check";
// curl ends itself after --max-time; this bound only catches a program that
// ignores it, so that a check always ends.
constexpr int extra_wait_seconds = 5;
// A release record is a few kilobytes; a reply past this is not one.
constexpr std::size_t max_reply_bytes = 4u << 20;

// Where a text first stops being well-formed UTF-8: the index of the broken
// sequence and how many of its bytes are wrong (0: the text ends inside it).
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
};

// The bytes a sequence with this lead byte spans (0: no lead byte), and the
// range its second byte must lie in (which excludes overlong forms,
// surrogates and values past U+10FFFF).
struct Utf8Lead {
  std::size_t size;
  unsigned char low, high;
};
// E0, ED, F0 and F4 allow fewer second bytes than their neighbours; ED must be tested before the
// E1 to EF range that contains it. C0, C1, F5 and above, and stray continuation bytes end at size
// 0.
Utf8Lead utf8_lead(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(text[i]));
    if (lead.size == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < lead.size; ++k) {
      if (i + k >= text.size()) return Utf8Fault{i, 0};
      const auto c = static_cast<unsigned char>(text[i + k]);
      const bool fits = k == 1 ? (c >= lead.low && c <= lead.high) : (c & 0xC0) == 0x80;
      // `k` counts the bytes that fitted, without the one that failed, which may begin a character
      // of its own: E2 82 41 gives length 2 and leaves the 41 ("A") standing.
      if (!fits) return Utf8Fault{i, k};
    }
    i += lead.size;
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
  if (fault.length == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.index);
  return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
         std::to_string(fault.index);
}

// curl's error output as one line: invalid UTF-8 replaced, white space
// trimmed at both ends.
std::string curl_error_text(std::string_view text) {
  std::string clean;
  while (!text.empty()) {
    const auto fault = first_utf8_fault(text);
    if (!fault) {
      clean.append(text);
      break;
    }
    clean.append(text.substr(0, fault->index));
    clean += "\xEF\xBF\xBD";
    // At least one byte goes each time, or a sequence cut off at the end (length 0) would loop
    // forever.
    text.remove_prefix(fault->index + std::max<std::size_t>(fault->length, 1));
  }
  return std::string(trim_unicode_space(clean));
}

// A private file for curl's output in the temporary folder (mkstemp: a new
// name, mode 0600, never an existing file or link).
std::optional<std::filesystem::path> reply_file() {
  std::string name = (temp_folder() / "norvane-vantone-release-XXXXXX").string();
  // mkstemp writes the chosen name into this buffer. The descriptor is closed at once because curl
  // opens the file by name; the caller removes the file.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return std::filesystem::path(name);
}

// `std::from_chars` takes no plus sign, so one is removed first. Empty, overflowing or partly
// numeric pieces count as 0: "12" gives 12, "5rc1" gives 0.
std::uint64_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return 0;
  return value;
}

std::string_view drop_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

std::filesystem::path system_curl_path() {
  // Fixed absolute paths keep the search path out of the choice. With none executable the first is
  // returned anyway, and the failure shows when it is run.
  for (const char* candidate : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "/usr/bin/curl";
}

ReleaseQuery default_release_query() {
  return ReleaseQuery{system_curl_path(), NV_RELEASES_URL, NV_RELEASES_PAGE, 10};
}

// Both protocol options matter: the first limits the request to HTTPS, the second any redirect
// that "--location" follows. "--fail" turns an HTTP error status into a non-zero exit, which
// `fetch_latest_release` relies on, and "--" keeps the address from being read as an option.
std::vector<std::string> release_request_arguments(const ReleaseQuery& query,
                                                   const std::filesystem::path& output_file) {
  // "--disable" must come first to keep curl from reading a .curlrc (which
  // could turn certificate checks off or route the request elsewhere).
  return {"--disable",
          "--proto",
          "=https",
          "--proto-redir",
          "=https",
          "--silent",
          "--show-error",
          "--fail",
          "--location",
          "--max-time",
          std::to_string(query.max_time_seconds),
          "-H",
          "User-Agent: norvane-vantone",
          "-H",
          "Accept: application/vnd.github+json",
          "--output",
          output_file.string(),
          "--",
          query.url};
}

std::expected<std::string, std::string> fetch_latest_release(const ReleaseQuery& query,
                                                             RunCancel* cancel) {
  const auto output = reply_file();
  if (!output) return std::unexpected(std::string("curl could not run: no temporary file"));
  const auto args = release_request_arguments(query, *output);
  // With a limit of 10 seconds the program gets 15, so curl's own timeout normally comes first and
  // supplies the message.
  const auto run =
      run_program(query.curl, args, {},
                  std::chrono::seconds(query.max_time_seconds + extra_wait_seconds), false, cancel);
  // The file is read and removed before any result is examined, so the returns below need no
  // clean-up of their own. The reply counts only once curl is known to have succeeded.
  auto reply = read_text_file(*output, max_reply_bytes);
  std::error_code ec;
  std::filesystem::remove(*output, ec);
  if (!run) {
    switch (run.error().kind) {
      case ProgramFailure::Kind::not_started:
        return std::unexpected("curl could not run: " + run.error().message);
      case ProgramFailure::Kind::not_finished:
        return std::unexpected("curl did not finish within " +
                               std::to_string(query.max_time_seconds) + " seconds");
      case ProgramFailure::Kind::cancelled:
        return std::unexpected(std::string("the check was stopped"));
    }
  }
  if (run->exit_code != 0) {
    std::string text = curl_error_text(run->standard_error);
    if (text.empty()) text = "curl ended with status " + std::to_string(run->exit_code);
    return std::unexpected(std::move(text));
  }
  if (!reply) return std::unexpected("the reply could not be read: " + reply.error().message);
  if (const auto fault = first_utf8_fault(*reply)) return std::unexpected(utf8_fault_text(*fault));
  return std::move(*reply);
}

UpdateStatus parse_release_reply(std::string_view reply, std::string_view releases_page) {
  auto value = json::parse(reply);
  if (!value) return UpdateCheckFailed{"the reply could not be read: " + value.error().text()};
  if (!value->is_object()) return UpdateCheckFailed{"the reply names no release"};
  // Only the tag is required; a page that is missing or not a string falls back to
  // `releases_page`.
  const auto tag = value->find("tag_name");
  if (tag == value->end() || !tag->is_string())
    return UpdateCheckFailed{"the reply names no release"};
  const auto page = value->find("html_url");
  ReleaseFound found;
  found.version = std::string(drop_leading_v(tag->get<std::string>()));
  found.page = page != value->end() && page->is_string() ? page->get<std::string>()
                                                         : std::string(releases_page);
  return found;
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = drop_leading_v(text);
  // The suffix goes before the split at dots, so "v1.4.0-beta.2" gives 1, 4, 0 and equals the
  // 1.4.0 release. Empty text gives a single 0.
  text = text.substr(0, text.find('-'));
  std::vector<std::uint64_t> out;
  while (true) {
    const std::size_t dot = text.find('.');
    out.push_back(version_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  // Numbers are compared from the left with 0 for missing ones: 1.10 is newer than 1.9, and 1.4
  // equals 1.4.0.
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::uint64_t p = i < x.size() ? x[i] : 0;
    const std::uint64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

std::string update_status_text(const UpdateStatus& status, std::string_view running) {
  // `std::visit` needs an overload for each alternative, so a new status kind will not compile
  // until it has its text here.
  struct Text {
    std::string_view running;
    std::string operator()(const NoCheckYet&) const { return {}; }
    std::string operator()(const CheckingForUpdate&) const { return "Checking for updates"; }
    std::string operator()(const UpdateCheckFailed& f) const {
      return "The update check failed: " + f.message;
    }
    std::string operator()(const ReleaseFound& r) const {
      if (is_newer_version(r.version, running))
        return "Version " + r.version + " is available: " + r.page;
      return "Norvane - Vantone " + std::string(running) +
             " is up to date. The newest release is " + r.version + ".";
    }
  };
  return std::visit(Text{running}, status);
}

// --- the checker -------------------------------------------------------------------

UpdateChecker::UpdateChecker()
    : UpdateChecker([query = default_release_query()](
                        RunCancel& cancel) { return fetch_latest_release(query, &cancel); },
                    NV_RELEASES_PAGE) {}

// `check` runs on worker threads, and a second start does not wait for the first, so it must allow
// overlapping calls.
UpdateChecker::UpdateChecker(UpdateCheckFunction check, std::string releases_page)
    : check_(std::move(check)), releases_page_(std::move(releases_page)) {}

UpdateChecker::~UpdateChecker() {
  // The workers use this object's members, so they must end before it goes. Cancelling first
  // shortens the wait; a check that ignores the cancel holds the destructor until it returns.
  cancel_.cancel();
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
}

void UpdateChecker::store(UpdateStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

// `done` is set as a worker's last step, so the join hardly waits. `workers_` has no lock: `start`
// and `wait_idle` must not run at the same time.
void UpdateChecker::join_finished() {
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
}

void UpdateChecker::start() {
  join_finished();
  // Set before the thread exists, otherwise a quick check's outcome could be overwritten by this
  // state.
  store(CheckingForUpdate{});
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([this, done] {
      set_current_thread_name(thread_name);
      UpdateStatus outcome;
      // An exception that left the thread function would end the whole program.
      try {
        auto reply = check_(cancel_);
        outcome = reply ? parse_release_reply(*reply, releases_page_)
                        : UpdateStatus{UpdateCheckFailed{std::move(reply.error())}};
      } catch (const std::exception& e) {
        outcome = UpdateCheckFailed{std::string("the check stopped: ") + e.what()};
      } catch (...) {
        outcome = UpdateCheckFailed{"the check stopped"};
      }
      // The outcome is stored before `done`, so a caller that sees `wait_idle` succeed also finds
      // the result in `status`.
      store(std::move(outcome));
      done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    // No worker exists to report, so without this the status would stay at checking.
    store(UpdateCheckFailed{std::string("the check could not start: ") + e.what()});
  }
}

UpdateStatus UpdateChecker::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool UpdateChecker::wait_idle(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Testing before the clock lets a limit of 0 still report an idle checker. Nothing is
    // cancelled here: on false, the checks go on running.
    join_finished();
    if (workers_.empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace nv::ui
