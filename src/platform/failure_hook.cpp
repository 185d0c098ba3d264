#include "platform/failure_hook.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/fatal_handlers.hpp"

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

// The product's own tree as the compiler named it in this file's path: the
// path without "src/platform/failure_hook.cpp" ("/home/x/checkout/", "../../"
// through ccache, "norvane-vantone/" where a build maps it so).
std::string_view own_tree_prefix() {
  constexpr std::string_view tail = "src/platform/failure_hook.cpp";
  const std::string_view here = std::source_location::current().file_name();
  return here.ends_with(tail) ? here.substr(0, here.size() - tail.size()) : std::string_view();
}

// The failure's file with the product's tree named "norvane-vantone/",
// whatever folder it was built in, written into `room`; the file unchanged
// when it lies outside the tree or does not fit.
std::string_view named_source_path(std::string_view file, std::span<char> room) {
  constexpr std::string_view product = "norvane-vantone/";
  const std::string_view prefix = own_tree_prefix();
  const bool inside =
      prefix.empty() ? !file.empty() && file.front() != '/' : file.starts_with(prefix);
  if (!inside || prefix.ends_with(product)) return file;
  const std::string_view rest = file.substr(prefix.size());
  if (product.size() + rest.size() > room.size()) return file;
  std::copy(product.begin(), product.end(), room.begin());
  std::copy(rest.begin(), rest.end(), room.begin() + product.size());
  return {room.data(), product.size() + rest.size()};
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
  std::array<char, 1024> room;
  FailureInfo named = info;
  named.file = named_source_path(info.file, room);
  if (hook) hook(named);
}

void fail_internal(std::string_view message, std::source_location where) {
  run_failure_hook(FailureInfo{message, where.file_name(), where.line()});
  note_failure_reported();  // the SIGABRT that follows is this failure, already marked
  std::abort();
}

}  // namespace nv
