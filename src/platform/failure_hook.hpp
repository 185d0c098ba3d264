#pragma once
// The hook for unrecoverable internal failures of this module. A failure is
// reported through `fail_internal`, which runs the hook on the failing thread
// and then aborts; an entry point that catches a failure and hands the host
// an error code calls `run_failure_hook` instead. Parts of the program that
// want to see failures install their own hook and call the earlier one from
// it, so that every hook in the chain runs.

#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

namespace nv {

struct FailureInfo {
  std::string_view message;
  std::string_view file;  // the source file path of the failing code, as the compiler wrote it
  std::uint32_t line = 0;
};

using FailureHook = std::function<void(const FailureInfo&)>;

// Installs `hook` and returns the one it replaces (at first the default hook,
// which writes the failure's place and message to standard error).
FailureHook exchange_failure_hook(FailureHook hook);

// Runs the installed hook with the failure's information. A file inside the
// product's own source tree reaches the hook as "norvane-vantone/<path in the
// tree>", wherever the tree was checked out and built.
void run_failure_hook(const FailureInfo& info);

// Runs the hook and aborts the process.
[[noreturn]] void fail_internal(std::string_view message,
                                std::source_location where = std::source_location::current());

}  // namespace nv
