// The heap's free pages given back on a thread of its own, after what the
// caller names.

#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace nv {
namespace {

// The first step runs on the named thread while the caller goes on (it is
// let go only after the constructor returned), and the release is over once
// `wait` or the destructor returns.
TEST(FreeMemoryRelease, RunsAfterItsFirstStepBesideTheCaller) {
  for (const bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "wait" : "destructor");
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool went_on = false;
    bool first_done = false;
    std::string name;
    std::thread::id first_thread;
    {
      FreeMemoryRelease release([&] {
        char text[16] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        name = text;
        first_thread = std::this_thread::get_id();
        std::unique_lock lock(m);
        went_on = cv.wait_for(lock, std::chrono::seconds(5), [&] { return go; });
        first_done = true;
      });
      {
        std::lock_guard lock(m);
        go = true;
      }
      cv.notify_all();
      if (waited) {
        release.wait();
        EXPECT_TRUE(first_done);
      }
    }
    EXPECT_TRUE(first_done);
    EXPECT_TRUE(went_on) << "the constructor waited for the first step";
    EXPECT_EQ(name, "nv-heap-trim");
    EXPECT_NE(first_thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace nv
