#include "platform/thread_start.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

bool allow_only(const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : processors) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Each case on a thread of its own, whose processors the case sets: first
// only the one it starts on, then `allowed`; `given` is what the thread
// passes as its starter's processor.
struct PlaceCase {
  const char* what;
  std::vector<int> allowed;
  int start;
  int given;
  bool moves;
};

TEST(ThreadStart, LeavesTheStartersProcessorThenRunsAnywhereAgain) {
  const std::vector<int> all = allowed_processors();
  if (all.size() < 3) GTEST_SKIP() << "needs three processors";
  const int a = all[0], b = all[1], c = all[2];
  const PlaceCase cases[] = {
      {"the starter's processor", {a, b}, a, a, true},
      {"the only processor allowed", {a}, a, a, false},
      {"a processor not allowed", {a, b}, a, c, false},
      {"none named", {a, b}, a, -1, false},
      {"past the set", {a, b}, a, CPU_SETSIZE, false},
  };
  for (const PlaceCase& k : cases) {
    SCOPED_TRACE(k.what);
    // The system may move a thread on its own between two calls on a busy
    // machine, so a case stands when one of a few tries shows its outcome;
    // the set of processors must come back whole in every try.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      int before = -2, after = -2;
      std::vector<int> kept;
      bool set_up = false;
      std::thread t([&] {
        set_up = allow_only({k.start}) && allow_only(k.allowed);
        before = nv::current_processor();
        nv::leave_starters_processor(k.given);
        after = nv::current_processor();
        kept = allowed_processors();
      });
      t.join();
      ASSERT_TRUE(set_up);
      // Never left with fewer processors than it had.
      EXPECT_EQ(kept, k.allowed);
      shown = before == k.start && (k.moves ? after != k.start : after == k.start);
    }
    EXPECT_TRUE(shown);
  }
}

}  // namespace
