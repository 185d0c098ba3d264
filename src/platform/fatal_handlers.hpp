#pragma once
// The ends of the process that bypass `fail_internal`: `std::terminate` (an
// exception that nothing caught, a throw out of a noexcept function) and the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
//
// `install_fatal_handlers` installs, once per process, a terminate handler
// that runs the failure hook and then the terminate handler it replaced, and
// a handler for each fatal signal that appends the marker line to the armed
// file and then hands the signal to the handler it replaced (or to the
// system's default action, which ends the process).
//
// A signal handler may only do what is async-signal-safe: it takes no lock,
// allocates nothing and formats nothing. What it writes and where is copied
// into storage reserved in advance by `set_fatal_signal_marker`, and read by
// the handler through one atomic pointer. A failure already reported through
// `fail_internal` or the terminate handler is not written a second time by
// the SIGABRT that follows it.

#include <optional>
#include <string>

namespace nv {

struct FatalSignalMarker {
  std::string folder;  // created (one level) when missing
  std::string file;    // the file inside it that gets the line
  std::string line;    // with its line feed, at most 63 bytes
  // Inside a plug-in host: only a signal raised by this module's own code, or
  // on one of its own threads, writes the line.
  bool own_code_only = false;
};

// Once per process; later calls do nothing.
void install_fatal_handlers();

// Arms (or, with none, disarms) the line a fatal signal writes. A marker whose
// paths do not fit the reserved storage leaves the handler disarmed.
// Thread-safe.
void set_fatal_signal_marker(const std::optional<FatalSignalMarker>& marker);

// Whether the calling thread is one of this system's own (its name, set by
// `set_current_thread_name`, begins with "nv-"). Async-signal-safe.
bool on_own_thread();

// Whether the code at `address` belongs to this module (the executable or
// shared object this library is linked into). Async-signal-safe once
// `install_fatal_handlers` ran; false before.
bool is_own_code_address(const void* address);

// Marks the process's failure as reported (the marker of a fatal signal that
// follows is not written). Async-signal-safe.
void note_failure_reported();

}  // namespace nv
