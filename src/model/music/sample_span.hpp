#pragma once
// A half-open range of sample positions: note spans, replace ranges, render
// regions (source samples at the source's rate) and the document's locators
// (timeline samples). Pure value; safe on any thread.

#include <algorithm>
#include <cstdint>

namespace nv {

struct SampleSpan {
  std::int64_t start = 0;  // first sample of the span
  std::int64_t end = 0;    // one past the last sample; end == start is empty

  friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

// The span {start, max(start, end)}: a span built here never runs backwards.
// (A span read from a file holds exactly the stored values.)
inline SampleSpan sample_span_new(std::int64_t start, std::int64_t end) {
  return SampleSpan{start, std::max(start, end)};
}

}  // namespace nv
