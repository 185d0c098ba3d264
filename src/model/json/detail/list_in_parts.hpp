#pragma once
// A long list of records read in parts on several threads. The text source
// guesses where each part begins (TextSource::list_parts, at an element's
// line); each part is read by the element type's own reader on a thread of
// its own, and a guess holds only when the part before it ends exactly
// there. The list read is the same whatever the number of threads: when a
// guess fails, a part fails or the list is too short to cut, the list
// reader reads the whole list again on one thread, which reports any
// failure where it is.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "model/json/describe.hpp"
#include "model/json/detail/context.hpp"
#include "model/json/detail/source.hpp"
#include "model/json/detail/text_source.hpp"

namespace nv::json {

template <class T>
struct Codec;

// A list of T that may be read in parts on several threads, when the text
// is read with more than one (TextOptions): a record type whose lists run
// long opts in by specialising this as true. The parts are read by T's own
// reader; the list read is the same whatever the number of threads.
template <class T>
inline constexpr bool read_in_parallel = false;

namespace detail {

// Reads the list at `src` (its bracket seen) in the parts the source finds,
// each part on a thread, and joins them in order. A part reads elements from
// its start up to the next part's start, where its last element must end;
// the last part reads up to the closing bracket. False, with `src` and `out`
// as they were, when the list is not worth it or anything fails: the caller
// reads the list again on one thread, which reports the failure where it is.
template <class T>
bool read_list_in_parallel(TextSource& src, std::vector<T>& out, const FieldOptions& o) {
  const ListParts cut = src.list_parts();
  const std::size_t n = cut.starts.size();
  if (n < 2) return false;
  struct Job {
    TextSource& src;
    const ListParts& parts;
    const FieldOptions& o;
    std::vector<std::vector<T>> items;
    std::vector<char> done;
    std::vector<char> took;
    std::size_t end = 0;
    std::atomic<std::size_t> count{0};
  } job{src,
        cut,
        o,
        std::vector<std::vector<T>>(n),
        std::vector<char>(n, 0),
        std::vector<char>(n, 0)};
  const auto part = [](void* arg, std::size_t k) {
    Job& j = *static_cast<Job*>(arg);
    const std::size_t n = j.parts.starts.size();
    try {
      TextSource at = j.src.list_part(j.parts, k);
      ReadContext ctx;
      const bool last = k + 1 == n;
      const std::size_t stop = last ? 0 : j.parts.starts[k + 1];
      std::vector<T>& items = j.items[k];
      for (;;) {
        if (j.count.fetch_add(1, std::memory_order_relaxed) >= j.src.max_list_items()) return;
        // Each element starts from the value the one-thread reader starts it
        // from.
        T item = read_base<T>();
        if (!Codec<T>::read(at, item, ctx, j.o)) return;
        items.push_back(std::move(item));
        const Step s = at.next_element(ctx);
        if (s == Step::error) return;
        if (s == Step::end) {
          if (!last) return;
          j.end = at.offset();
          break;
        }
        if (!last && at.offset() >= stop) {
          if (at.offset() != stop) return;
          break;
        }
      }
      j.took[k] = at.took_values();
      j.done[k] = 1;
    } catch (...) {
      // Out of memory, most likely: the reading on one thread reports it.
    }
  };
  run_list_parts(n, src.threads(), part, &job);
  if (std::find(job.done.begin(), job.done.end(), 0) != job.done.end()) return false;
  std::size_t total = 0;
  for (const std::vector<T>& v : job.items) total += v.size();
  std::vector<T> all;
  all.reserve(total);
  for (std::vector<T>& v : job.items) {
    std::move(v.begin(), v.end(), std::back_inserter(all));
    std::vector<T>().swap(v);
  }
  out = std::move(all);
  src.end_list_parts(job.end, std::find(job.took.begin(), job.took.end(), 1) != job.took.end());
  return true;
}

}  // namespace detail
}  // namespace nv::json
