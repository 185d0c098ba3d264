#pragma once
// Where a thread runs as it starts. The system puts a new thread on the
// processor of the thread that started it and moves it elsewhere only when
// it next balances its processors, some milliseconds later; meanwhile the
// two share that processor, each at half speed, while others sit idle. A
// thread started to work beside its starter leaves that processor at once.
//
// Thread safety: both functions act on the calling thread only.

namespace nv {

// The processor the calling thread runs on; -1 where the system does not say.
int current_processor();

// Called first thing on a thread just started, with the processor its
// starter ran on (current_processor() there, before the start): moves the
// calling thread to another of the processors it may run on, then lets it
// run on all of them again, as before the call. A hint: nothing changes for
// -1, for a processor the thread may not run on, where it may run on only
// one, or where the system refuses.
void leave_starters_processor(int processor);

}  // namespace nv
