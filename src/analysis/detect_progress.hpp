#pragma once
// The progress callback every detection stage receives.

#include <functional>

namespace nv {

// Told the finished fraction (0 to 1) of a stage; answers true to go on and
// false to stop. An empty callable never stops. Called on the thread that
// runs the stage, never from pool threads.
using DetectProgress = std::function<bool(float)>;

// True when the stage may go on.
inline bool report_progress(DetectProgress& progress, float fraction) {
  return !progress || progress(fraction);
}

}  // namespace nv
