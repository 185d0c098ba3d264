#include "platform/thread_name.hpp"

#include <pthread.h>

#include "platform/large_buffer.hpp"

namespace nv {

namespace {
constexpr std::string_view system_prefix = "norvane-vantone-";
constexpr std::size_t os_name_limit = 15;  // TASK_COMM_LEN minus the terminator
}  // namespace

std::string os_thread_name(std::string_view full_name) {
  std::string name;
  if (full_name.starts_with(system_prefix)) {
    name = "nv-";
    name += full_name.substr(system_prefix.size());
  } else {
    name = full_name;
  }
  if (name.size() > os_name_limit) name.resize(os_name_limit);
  return name;
}

void set_current_thread_name(std::string_view full_name) {
  const std::string name = os_thread_name(full_name);
  pthread_setname_np(pthread_self(), name.c_str());
  // Every thread of the system names itself first thing.
  return_heap_top_at_thread_end();
}

}  // namespace nv
