#pragma once
// Child programs and process ids: running a helper program by its absolute
// path with a text on its standard input, whether a process still runs, and
// where this program's executable lies.
//
// Thread safety: every function may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nv {

struct ProgramRun {
  int exit_code = 0;            // the exit status; 128 + the signal when a signal ended it
  std::string standard_output;  // at most 64 KiB of it, when asked for
  std::string standard_error;   // at most 64 KiB of it
};

struct ProgramFailure {
  enum class Kind {
    not_started,   // the program does not exist, is not executable or could not be started
    not_finished,  // waiting failed, or the time limit passed and the program was killed
    cancelled      // the run was cancelled (the program, if started, was killed)
  };
  Kind kind = Kind::not_started;
  std::string message;
};

// Lets another thread end runs early: once `cancel` is called, a run given
// this token kills its program's process group and returns at once, and
// later runs given it do not start. Thread-safe.
class RunCancel {
 public:
  RunCancel();
  ~RunCancel();
  RunCancel(const RunCancel&) = delete;
  RunCancel& operator=(const RunCancel&) = delete;
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Readable once cancelled (for poll); -1 when the system gave no descriptor,
  // in which case a run notices the cancel within a few milliseconds.
  int wait_handle() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> cancelled_{false};
};

// Runs `program` (an absolute path: the search path is never consulted) with
// `arguments` (argv[1] onwards), writes `standard_input` to its standard input
// and closes it, collects its standard output (or discards it unless
// `keep_output`) and its standard error until it ends. The child inherits the environment. A
// program still running after `time_limit` is killed and reported as not finished, so that a helper
// that hangs can never hold its caller. SIGPIPE from a child that stops
// reading is kept from the calling process. With `cancel`, a cancel from
// another thread ends the run as described there.
std::expected<ProgramRun, ProgramFailure> run_program(const std::filesystem::path& program,
                                                      std::span<const std::string> arguments,
                                                      std::string_view standard_input,
                                                      std::chrono::milliseconds time_limit,
                                                      bool keep_output = false,
                                                      RunCancel* cancel = nullptr);

// The id of this process.
std::uint32_t current_process_id();

// Whether a process with that id exists (of this user or another). Ids 0 and
// past the signed range would name process groups and count as not alive.
bool is_process_alive(std::uint32_t pid);

// The path of this program's executable file, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

}  // namespace nv
