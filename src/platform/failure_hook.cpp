#include "platform/failure_hook.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace nv {

namespace {

void default_hook(const FailureInfo& info) {
  const std::string file(info.file);
  const std::string message(info.message);
  std::fprintf(stderr, "internal failure at %s:%u: %s\n", file.c_str(), info.line, message.c_str());
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

FailureHook& installed_hook() {
  static FailureHook hook = default_hook;
  return hook;
}

}  // namespace

FailureHook exchange_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(installed_hook(), std::move(hook));
}

void run_failure_hook(const FailureInfo& info) {
  FailureHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = installed_hook();
  }
  if (hook) hook(info);
}

void fail_internal(std::string_view message, std::source_location where) {
  run_failure_hook(FailureInfo{message, where.file_name(), where.line()});
  std::abort();
}

}  // namespace nv
