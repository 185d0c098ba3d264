#pragma once
// Runs outside programs (python3, socat) for the command server tests, with
// their standard output on a pipe. Every wait is bounded by a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace nv::test {

class Child {
 public:
  // Starts `argv` (argv[0] is a full path) with standard input from
  // `stdin_path` and standard output on a pipe. pid() is -1 when it failed.
  explicit Child(const std::vector<std::string>& argv, const char* stdin_path = "/dev/null") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Reads standard output up to and including the next line feed, or until
  // the stream ends or the time-out passes.
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char c;
    while (read_byte(c, deadline)) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  // Reads standard output until it ends or the time-out passes.
  std::string read_all(std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char c;
    while (read_byte(c, deadline)) text += c;
    return text;
  }

  // The exit status, or -1 when the child did not exit normally.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void terminate() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
  }

 private:
  bool read_byte(char& c, std::chrono::steady_clock::time_point deadline) {
    if (out_ < 0) return false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{out_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t n = ::read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

struct RunResult {
  int exit_status = -1;
  std::string out;
};

inline RunResult run(const std::vector<std::string>& argv,
                     std::chrono::milliseconds timeout = std::chrono::seconds(120),
                     const char* stdin_path = "/dev/null") {
  Child child(argv, stdin_path);
  RunResult result;
  result.out = child.read_all(timeout);
  child.terminate();
  result.exit_status = child.wait();
  return result;
}

}  // namespace nv::test
