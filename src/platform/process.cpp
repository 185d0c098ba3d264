/*
 * Runs a helper program with posix_spawn and serves its pipes from the calling thread. run_program
 * checks its arguments, spawns the child, moves input and output in one poll loop, then reaps the
 * child in a second loop. The first loop only records a time-out or a cancel; the second does the
 * killing, so no path leaves it with the child unreaped unless waitpid itself fails. RunCancel
 * pairs an atomic flag with an eventfd, so that a cancel from another thread wakes a poll already
 * under way.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace nv {

namespace {

// Applies to each stream separately. Bytes past it are still read and dropped, since a child
// facing a full pipe would block and never end.
constexpr std::size_t max_collected_bytes = 64 * 1024;

// Owns one descriptor, with -1 for none. The early returns of run_program rely on the destructor,
// and its loops use get() >= 0 to tell whether a pipe is still open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Takes the error number as an argument because posix_spawn returns its error instead of setting
// errno.
ProgramFailure failure(ProgramFailure::Kind kind, std::string_view what, int error_number) {
  std::string text(what);
  text += ": ";
  text += std::system_category().message(error_number);
  return ProgramFailure{kind, std::move(text)};
}

// Writing to a pipe whose reader has gone raises SIGPIPE on the writing
// thread. It is blocked for the run and a pending one is taken back, so the
// process's own disposition is never touched (a host may rely on it).
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before blocking, so that the destructor can tell a SIGPIPE caused by this run from one
    // that was already waiting.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (!was_pending_) {
      const timespec zero{0, 0};
      // The zero timeout makes this a check that does not wait. It must come before the old mask
      // is restored, or the pending signal would be delivered at that moment.
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_set_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool blocked_ = false;
};

// How long a run waits between looks at a cancel that has no descriptor, and
// at a program that closed its pipes but has not ended yet.
constexpr int look_again_ms = 5;

}  // namespace

// If eventfd fails, fd_ is negative and runs fall back to looking at the flag. Nonblocking mode
// keeps the write in cancel() from ever stalling its caller.
RunCancel::RunCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunCancel::~RunCancel() {
  if (fd_ >= 0) ::close(fd_);
}

void RunCancel::cancel() {
  // The flag is set before the descriptor becomes readable, so a run woken by poll finds
  // cancelled() true.
  cancelled_.store(true);
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // The counter only grows: it stays readable, so every later poll sees it.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::expected<ProgramRun, ProgramFailure> run_program(const std::filesystem::path& program,
                                                      std::span<const std::string> arguments,
                                                      std::string_view standard_input,
                                                      std::chrono::milliseconds time_limit,
                                                      bool keep_output, RunCancel* cancel) {
  using Kind = ProgramFailure::Kind;
  if (cancel != nullptr && cancel->cancelled()) {
    return std::unexpected(ProgramFailure{Kind::cancelled, "cancelled"});
  }
  if (!program.is_absolute()) {
    return std::unexpected(ProgramFailure{Kind::not_started, "not an absolute path"});
  }
  // Gives a clear failure before any pipe is made. The file can still change before the spawn,
  // whose own error is handled below.
  if (::access(program.c_str(), X_OK) != 0) {
    return std::unexpected(failure(Kind::not_started, program.string(), errno));
  }
  int in_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of programs started by other threads at the same
  // time; an inherited write end would delay end of file here. The dup2 copies made for the child
  // do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0)
    return std::unexpected(failure(Kind::not_started, "pipe", errno));
  Fd in_read(in_pipe[0]);
  Fd in_write(in_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return std::unexpected(failure(Kind::not_started, "pipe", errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  Fd out_read;
  Fd out_write;
  if (keep_output) {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
      return std::unexpected(failure(Kind::not_started, "pipe", errno));
    out_read.reset(out_pipe[0]);
    out_write.reset(out_pipe[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // The child starts with default signal handling whatever this process set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  // Its own process group, so that a time-out ends whatever it started too.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // All strings are in place before their pointers are taken below; adding one later could move
  // them and leave argv dangling.
  std::vector<std::string> argv_text;
  argv_text.reserve(arguments.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(failure(Kind::not_started, program.string(), spawned));
  // The parent drops the child's ends. With its own copy of a write end open, it would never read
  // end of file, and with in_read open, a write to a departed child would not fail.
  in_read.reset();
  err_write.reset();
  out_write.reset();

  SigpipeBlock sigpipe_block;
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  // One thread serves every pipe, so none may block it: a stalled write of input while the child
  // waits for its error output to be read would lock both.
  if (out_read.get() >= 0) ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  // With nothing to send, closing now gives the child end of file at once.
  if (standard_input.empty()) in_write.reset();

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::size_t written = 0;
  bool timed_out = false;
  bool cancelled = false;
  const int cancel_fd = cancel != nullptr ? cancel->wait_handle() : -1;
  // The longest single wait: a cancel without a descriptor is looked at this often.
  const long long poll_cap = (cancel != nullptr && cancel_fd < 0) ? look_again_ms : INT_MAX;
  // Reads what a pipe holds; false once it is closed.
  auto drain = [](Fd& fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // With 65000 bytes held, room is 536, so a read of 4096 bytes adds 536 and drops the rest.
      const std::size_t room = max_collected_bytes - std::min(max_collected_bytes, into.size());
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // Closing sets the descriptor to -1, which takes this pipe out of the next poll and lets the
      // loop end.
      fd.reset();
    }
  };
  // Only the output pipes keep the loop going. Once both are closed, input not yet written is
  // abandoned.
  while (err_read.get() >= 0 || out_read.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than a whole millisecond left already counts as passed.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (cancel != nullptr && cancel->cancelled()) {
      cancelled = true;
      break;
    }
    pollfd fds[4];
    nfds_t count = 0;
    // Closed pipes get no entry, so positions shift: with standard error closed, output is at 0
    // and input at 1.
    int err_slot = -1;
    int out_slot = -1;
    int in_slot = -1;
    if (err_read.get() >= 0) {
      err_slot = static_cast<int>(count);
      fds[count++] = pollfd{err_read.get(), POLLIN, 0};
    }
    if (out_read.get() >= 0) {
      out_slot = static_cast<int>(count);
      fds[count++] = pollfd{out_read.get(), POLLIN, 0};
    }
    if (in_write.get() >= 0) {
      in_slot = static_cast<int>(count);
      fds[count++] = pollfd{in_write.get(), POLLOUT, 0};
    }
    // Needs no slot: it only wakes the poll, and the check at the top of the loop reads the flag.
    if (cancel_fd >= 0) fds[count++] = pollfd{cancel_fd, POLLIN, 0};
    const int ready =
        ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), poll_cap)));
    // A signal just repeats the round. Other poll failures take the time-out path, so the child is
    // killed and reaped.
    if (ready < 0) {
      if (errno == EINTR) continue;
      timed_out = true;
      break;
    }
    // When the reader has gone, poll reports POLLERR; the write is then tried so that its failure
    // closes the pipe.
    if (in_slot >= 0 && (fds[in_slot].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n =
          ::write(in_write.get(), standard_input.data() + written, standard_input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write (the child closed its input) ends the writing; the
      // child's exit status tells the rest.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == standard_input.size()) {
        in_write.reset();
      }
    }
    constexpr short readable = POLLIN | POLLERR | POLLHUP;
    if (err_slot >= 0 && (fds[err_slot].revents & readable) != 0)
      drain(err_read, run.standard_error);
    if (out_slot >= 0 && (fds[out_slot].revents & readable) != 0)
      drain(out_read, run.standard_output);
  }
  // A child still reading its input would otherwise wait for end of file for as long as it is
  // awaited here.
  in_write.reset();
  // A program may close its pipes and go on running: the time limit and a
  // cancel still hold while it is awaited.
  int status = 0;
  bool killed = false;
  while (true) {
    // The negative id addresses the process group, whose id equals the child's because it was
    // spawned with group 0.
    if (!killed && (timed_out || cancelled)) {
      ::kill(-child, SIGKILL);
      killed = true;
    }
    // Until the kill this only looks, so that the deadline and the cancel are checked in between.
    // After SIGKILL, which cannot be caught, it may block.
    const pid_t waited = ::waitpid(child, &status, killed ? 0 : WNOHANG);
    if (waited == child) break;
    if (waited < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(Kind::not_finished, "wait", errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      continue;
    }
    if (cancel != nullptr && cancel->cancelled()) {
      cancelled = true;
      continue;
    }
    // Without a descriptor this polls zero entries and is a plain sleep of look_again_ms; with
    // one, a cancel cuts it short.
    pollfd look{cancel_fd, POLLIN, 0};
    (void)::poll(&look, cancel_fd >= 0 ? 1 : 0, look_again_ms);
  }
  // Both outcomes discard the exit status and whatever output was collected.
  if (cancelled) return std::unexpected(ProgramFailure{Kind::cancelled, "cancelled"});
  if (timed_out) return std::unexpected(ProgramFailure{Kind::not_finished, "time limit passed"});
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program ended by signal 9 gives 137.
    run.exit_code = 128 + WTERMSIG(status);
  }
  return run;
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

bool is_process_alive(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 only tests for existence and delivers nothing. An ended process that its parent has
  // not yet waited for still counts.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // it runs, as another user
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace nv
