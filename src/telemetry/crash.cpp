/*
 * Leaves a trace of a failure on disk that a later run can read and count. `set_crash_target`
 * records where markers go, both for the failure hook, which reaches `write_crash_marker` through
 * `note_failure`, and for the fatal signal handler. `read_crash_marker` later consumes the marker
 * file and joins its count with the breadcrumbs, which are written separately during normal use.
 * The target is shared by the whole process and guarded by one mutex.
 */
#include "telemetry/crash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/failure_hook.hpp"
#include "platform/fatal_handlers.hpp"
#include "platform/folders.hpp"
#include "platform/unicode_text.hpp"
#include "telemetry/event_text.hpp"
#include "telemetry/telemetry.hpp"

namespace nv::telemetry {

namespace {

// A marker file only ever grows by one short line a crash; more than this
// many bytes are not read (the count is then a lower bound).
constexpr std::size_t max_marker_read_bytes = 1u << 20;
constexpr std::size_t max_breadcrumb_read_bytes = 4096;

// Guards `crash_target`. Both are function-local statics, built on first use, so they exist
// whenever a hook first asks for them.
std::mutex& target_mutex() {
  static std::mutex m;
  return m;
}

std::optional<CrashTarget>& crash_target() {
  static std::optional<CrashTarget> target;
  return target;
}

}  // namespace

void install_failure_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The new hook must be handed over before the earlier one is known, so it captures a shared
    // slot that the exchange then fills. The earlier hook may be empty, hence the test before
    // calling it.
    auto earlier = std::make_shared<FailureHook>();
    *earlier = exchange_failure_hook([earlier](const FailureInfo& info) {
      note_failure(info.file);
      if (*earlier) (*earlier)(info);
    });
    // std::terminate runs the hook above; a fatal signal writes the same
    // line from the storage `set_crash_target` arms.
    install_fatal_handlers();
  });
}

void set_crash_target(std::optional<CrashTarget> target) {
  std::lock_guard lock(target_mutex());
  if (target) {
    // The texts are prepared now because a signal handler cannot safely allocate. File name and
    // line match those of `write_crash_marker`, so `read_crash_marker` counts both kinds alike.
    set_fatal_signal_marker(FatalSignalMarker{
        .folder = target->folder.string(),
        .file = "crashed.txt",
        .line = "crash\n",
        .own_code_only = target->host_kind == "vst3" || target->host_kind == "clap"});
  } else {
    set_fatal_signal_marker(std::nullopt);
  }
  crash_target() = std::move(target);
}

void configure_crash_hook(TelemetryShared& s) {
  if (s.enabled.load()) {
    set_crash_target(CrashTarget{s.folder, s.config.host_kind});
  } else {
    set_crash_target(std::nullopt);
  }
}

void note_failure(std::string_view source_file) {
  // A failing thread must not block here: when another thread holds the mutex, the failure goes
  // unmarked and the earlier hook still runs.
  std::unique_lock lock(target_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto& target = crash_target();
  if (target && is_own_failure_location(source_file, target->host_kind)) {
    write_crash_marker(target->folder);
  }
}

// In "vst3" or "clap" the process also runs the host's code, so "/src/norvane-vantone/a.cpp"
// counts and "/src/host/a.cpp" does not. For other host kinds each path counts.
bool is_own_failure_location(std::string_view path, std::string_view host_kind) {
  if (host_kind != "vst3" && host_kind != "clap") return true;
  return path.find("norvane-vantone") != std::string_view::npos ||
         path.find("norvane_vantone") != std::string_view::npos;
}

void write_crash_marker(const std::filesystem::path& folder) {
  (void)ensure_user_folder(folder);
  const auto path = folder / "crashed.txt";
  // Appending keeps lines from several processes from overwriting each other. The open fails if
  // the file is a symbolic link, and a newly created file is readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  constexpr char line[] = "crash\n";
  std::size_t done = 0;
  // `sizeof line - 1` is 6, leaving out the terminating zero. If a write stores 2 bytes, the next
  // one continues with the other 4; an interrupted write is repeated, and other errors give up.
  while (done < sizeof line - 1) {
    const ssize_t n = ::write(fd, line + done, sizeof line - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Reading removes the file, so the same crashes are not reported twice. "crash\ncrash\n" counts 2,
// as the blank rest after the last newline is skipped. A file that exists but holds no text still
// counts as 1 crash.
std::optional<CrashInfo> read_crash_marker(const std::filesystem::path& folder) {
  const auto path = folder / "crashed.txt";
  const auto text = read_small_file(path, max_marker_read_bytes);
  if (!text) return std::nullopt;
  ::unlink(path.c_str());
  std::uint64_t count = 0;
  std::string_view rest(*text);
  while (true) {
    const std::size_t end = rest.find('\n');
    if (!trim_unicode_space(rest.substr(0, end)).empty()) ++count;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return CrashInfo{read_breadcrumbs(folder), count == 0 ? 1 : count};
}

void write_breadcrumbs(const std::filesystem::path& folder, const Breadcrumbs& b) {
  if (!ensure_user_folder(folder)) return;
  (void)write_private_file(folder / "breadcrumb.txt", "last_feature=" + b.last_feature +
                                                          "\nlast_category=" + b.last_category +
                                                          "\nlast_panel=" + b.last_panel + "\n");
}

// A missing file gives empty breadcrumbs. Lines without "=" and unknown keys are skipped, the
// first "=" ends the key, and the last of several equal keys wins.
Breadcrumbs read_breadcrumbs(const std::filesystem::path& folder) {
  Breadcrumbs b;
  const auto text = read_small_file(folder / "breadcrumb.txt", max_breadcrumb_read_bytes);
  if (!text) return b;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = trim_unicode_space(line.substr(0, eq));
      std::string value = sanitize_event_text(trim_unicode_space(line.substr(eq + 1)));
      if (key == "last_feature") b.last_feature = std::move(value);
      if (key == "last_category") b.last_category = std::move(value);
      if (key == "last_panel") b.last_panel = std::move(value);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return b;
}

void write_breadcrumbs_throttled(TelemetryShared& s, double now) {
  auto& state = s.state;
  // After a write at 10.0, a call at 10.4 returns with the pending breadcrumbs kept, and one at
  // 11.0 writes them. A call with nothing pending leaves the time alone, so it does not delay the
  // next write.
  if (now - state.last_breadcrumb_write < 1.0) return;
  if (!state.pending_breadcrumbs) return;
  const Breadcrumbs b = std::move(*state.pending_breadcrumbs);
  state.pending_breadcrumbs.reset();
  write_breadcrumbs(s.folder, b);
  state.last_breadcrumb_write = now;
}

}  // namespace nv::telemetry
