#pragma once
// The progress callback every detection stage receives.

#include <cstddef>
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

// Reports `from + (to - from) * done / total` (the stage's own fraction
// `from .. to`, `done` of `total` work items finished); true to go on.
inline bool report_share(DetectProgress& progress, float from, float to, std::size_t done,
                         std::size_t total) {
  if (!progress) return true;
  const float x = total == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(total);
  return progress(from + (to - from) * x);
}

// The progress of a part `from .. to` of a stage, as a callback of its own.
// `progress` must outlive the result.
inline DetectProgress part_progress(DetectProgress& progress, float from, float to) {
  if (!progress) return {};
  return [&progress, from, to](float x) { return progress(from + (to - from) * x); };
}

// How many frames (or like light work items) a stage runs between two
// reads of the stop answer; long stages read it at least this often, so a
// stop is seen after a bounded amount of work whatever the input's length.
inline constexpr std::size_t kStopCheckFrames = 8192;

// Units of light work (one multiply-add, one sample visited) between two
// reads of the stop answer in loops that count their work as they go.
inline constexpr std::size_t kStopCheckWork = std::size_t{1} << 20;

// Reads the stop answer once every `budget` units of counted work, always
// reporting the same fraction (the stage's own position), and remembers a
// stop: once told to stop, every later `tick` answers false at once.
class StopPoll {
 public:
  explicit StopPoll(DetectProgress& progress, float fraction = 0.0f,
                    std::size_t budget = kStopCheckWork)
      : progress_(progress), fraction_(fraction), budget_(budget) {}
  // Counts `work` units; true to go on.
  bool tick(std::size_t work = 1) {
    if (!go_) return false;
    done_ += work;
    if (done_ < budget_) return true;
    done_ = 0;
    return go_ = report_progress(progress_, fraction_);
  }
  // Moves the reported fraction, reading the answer at once; true to go on.
  bool at(float fraction) {
    fraction_ = fraction;
    done_ = 0;
    return go_ = go_ && report_progress(progress_, fraction_);
  }
  // Reads the answer now, at the same fraction; true to go on.
  bool check() { return at(fraction_); }
  bool stopped() const { return !go_; }

 private:
  DetectProgress& progress_;
  float fraction_;
  std::size_t budget_;
  std::size_t done_ = 0;
  bool go_ = true;
};

}  // namespace nv
