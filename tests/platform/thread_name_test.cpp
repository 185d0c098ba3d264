#include "platform/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace {

struct NameCase {
  const char* full;
  const char* os;
};

TEST(ThreadName, ShortensToWhatTheKernelKeeps) {
  const NameCase cases[] = {
      {"norvane-vantone-analysis-3", "nv-analysis-3"},
      {"norvane-vantone-command-server", "nv-command-serv"},
      {"worker", "worker"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(nv::os_thread_name(c.full), c.os);
  }
}

TEST(ThreadName, NamesTheCallingThread) {
  char seen[32] = {};
  std::thread t([&] {
    nv::set_current_thread_name("norvane-vantone-command-server");
    pthread_getname_np(pthread_self(), seen, sizeof seen);
  });
  t.join();
  EXPECT_STREQ(seen, "nv-command-serv");
}

}  // namespace
