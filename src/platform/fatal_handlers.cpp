/*
 * Reports the ends of the process: on_terminate runs the failure hook, on_fatal_signal appends a
 * prepared line to a file, and both then pass on to what was installed before them. Installation
 * records where this module's code lies and then replaces the handlers; arming the line is a
 * separate step that can be repeated. The armed line reaches the signal handler through an atomic
 * pointer, and failure_reported keeps one failure from being written twice.
 */
#include "platform/fatal_handlers.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <source_location>

#include "platform/failure_hook.hpp"

namespace nv {

namespace {

constexpr std::array<int, 5> fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The paths are whole file paths of the telemetry folder; PATH_MAX on Linux.
constexpr std::size_t path_room = 4096;
constexpr std::size_t line_room = 64;

// Holds the paths as zero-terminated text for mkdir and open, so the handler touches no
// std::string. line_size leaves out the terminator, which must not reach the file.
struct MarkerSlot {
  char folder[path_room] = {};
  char file[path_room] = {};
  char line[line_room] = {};
  std::size_t line_size = 0;
  bool own_code_only = false;
};

// Two slots: a new marker is written into the one the handler cannot be
// reading, then published.
MarkerSlot marker_slots[2];
std::atomic<const MarkerSlot*> armed_marker{nullptr};
std::atomic<bool> failure_reported{false};

std::mutex& marker_mutex() {
  static std::mutex m;
  return m;
}

// The executable segments of this module, found once at installation.
constexpr std::size_t max_code_ranges = 8;
struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
std::array<CodeRange, max_code_ranges> own_code{};
std::atomic<std::size_t> own_code_count{0};

struct sigaction earlier_actions[std::size(fatal_signals)];
std::terminate_handler earlier_terminate = nullptr;

// Called for one loaded module after another until it returns 1. A module is ours when an
// executable segment holds the probe, the address of on_fatal_signal. The ranges are stored before
// the count, so a reader that sees the count also sees filled ranges.
int find_own_code(dl_phdr_info* info, std::size_t, void* data) {
  const auto probe = reinterpret_cast<std::uintptr_t>(data);
  std::array<CodeRange, max_code_ranges> ranges{};
  std::size_t count = 0;
  bool holds_probe = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    const std::uintptr_t end = begin + ph.p_memsz;
    if (probe >= begin && probe < end) holds_probe = true;
    if (count < ranges.size()) ranges[count++] = {begin, end};
  }
  if (!holds_probe) return 0;
  own_code = ranges;
  own_code_count.store(count);
  return 1;
}

void write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const void* faulting_address(void* context) {
  if (!context) return nullptr;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

// Only async-signal-safe calls from here on to the end of `on_fatal_signal`.
void write_signal_marker(void* context) {
  // The first caller takes the flag, so a second crashing thread or a fault inside the handler
  // writes no further line.
  if (failure_reported.exchange(true)) return;
  const MarkerSlot* slot = armed_marker.load(std::memory_order_acquire);
  if (!slot) return;
  // During abort() the instruction pointer is usually inside the C library, so an abort on one of
  // our threads is recognised by the thread's name, not by the address.
  if (slot->own_code_only && !on_own_thread() && !is_own_code_address(faulting_address(context)))
    return;
  (void)::mkdir(slot->folder, 0700);
  const int fd = ::open(slot->file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  write_all(fd, slot->line, slot->line_size);
  ::close(fd);
}

std::size_t signal_index(int sig) {
  for (std::size_t i = 0; i < fatal_signals.size(); ++i)
    if (fatal_signals[i] == sig) return i;
  return 0;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // mkdir, open and write can change errno; the earlier handler gets the value the interrupted
  // code had.
  const int saved_errno = errno;
  write_signal_marker(context);
  errno = saved_errno;
  const struct sigaction& earlier = earlier_actions[signal_index(sig)];
  if ((earlier.sa_flags & SA_SIGINFO) && earlier.sa_sigaction) {
    earlier.sa_sigaction(sig, info, context);
    return;
  }
  if (!(earlier.sa_flags & SA_SIGINFO) && earlier.sa_handler != SIG_DFL &&
      earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(sig);
    return;
  }
  // The system's default action: a fault comes back when the handler returns,
  // a raised signal is pending (blocked while it is handled) until then.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // A signal sent by kill has si_code 0 and would not recur by itself, so it is raised again. A
  // bad memory access has a positive code and recurs when its instruction runs again.
  if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

[[noreturn]] void on_terminate() {
  // On a thread of a plug-in host that is not ours the place is unknown, and
  // inside such a host that does not count as the product's failure.
  const std::source_location here = std::source_location::current();
  const std::string_view file = on_own_thread() ? here.file_name() : "";
  run_failure_hook(FailureInfo{"std::terminate was called", file, here.line()});
  // Must come before the earlier handler, which normally aborts: its SIGABRT then writes no
  // marker. The abort below runs when there is no earlier handler or it returns.
  note_failure_reported();
  if (earlier_terminate && earlier_terminate != &on_terminate) earlier_terminate();
  std::abort();
}

}  // namespace

void install_fatal_handlers() {
  static std::once_flag once;
  // The code ranges are found first, since a signal may arrive as soon as the first handler is in
  // place.
  std::call_once(once, [] {
    ::dl_iterate_phdr(find_own_code,
                      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(&on_fatal_signal)));
    earlier_terminate = std::set_terminate(&on_terminate);
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = &on_fatal_signal;
      // SA_ONSTACK runs the handler on the thread's alternate stack if it has one, which matters
      // when the normal stack has overflowed.
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(fatal_signals[i], &action, &earlier_actions[i]);
    }
  });
}

void set_fatal_signal_marker(const std::optional<FatalSignalMarker>& marker) {
  std::lock_guard lock(marker_mutex());
  if (!marker) {
    armed_marker.store(nullptr, std::memory_order_release);
    return;
  }
  const std::string file = marker->folder + "/" + marker->file;
  if (marker->folder.size() >= path_room || file.size() >= path_room ||
      marker->line.size() >= line_room) {
    armed_marker.store(nullptr, std::memory_order_release);
    return;
  }
  // With nothing armed, slot 0 is taken. The slot is filled before the release store at the end,
  // which pairs with the acquire load in write_signal_marker, so the new pointer brings its
  // content with it.
  MarkerSlot& slot = armed_marker.load() == &marker_slots[0] ? marker_slots[1] : marker_slots[0];
  std::memcpy(slot.folder, marker->folder.c_str(), marker->folder.size() + 1);
  std::memcpy(slot.file, file.c_str(), file.size() + 1);
  std::memcpy(slot.line, marker->line.c_str(), marker->line.size() + 1);
  slot.line_size = marker->line.size();
  slot.own_code_only = marker->own_code_only;
  armed_marker.store(&slot, std::memory_order_release);
}

bool on_own_thread() {
  char name[17] = {};  // TASK_COMM_LEN and a terminator
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return false;
  // A name shorter than three characters leaves zeros here and fails the comparison.
  return name[0] == 'n' && name[1] == 'v' && name[2] == '-';
}

bool is_own_code_address(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const std::size_t count = own_code_count.load();
  for (std::size_t i = 0; i < count; ++i)
    if (a >= own_code[i].begin && a < own_code[i].end) return true;
  return false;
}

void note_failure_reported() {
  // The flag is not reset afterwards, so this silences the marker for the rest of the process,
  // even one armed later.
  failure_reported.store(true);
}

}  // namespace nv
