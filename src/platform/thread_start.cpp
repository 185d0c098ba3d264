#include "platform/thread_start.hpp"

#include <sched.h>

namespace nv {

int current_processor() {
  return sched_getcpu();
}

void leave_starters_processor(int processor) {
  if (processor < 0 || processor >= CPU_SETSIZE) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  if (!CPU_ISSET(processor, &allowed) || CPU_COUNT(&allowed) < 2) return;
  cpu_set_t others = allowed;
  CPU_CLR(processor, &others);
  // Leaving the set moves the thread before the call returns; once it runs
  // elsewhere, the whole set back does not move it again.
  if (sched_setaffinity(0, sizeof others, &others) != 0) return;
  (void)sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace nv
