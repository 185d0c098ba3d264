#pragma once
// Transfer capture: the audio thread records the host's input into memory
// blocks that the worker prepares in advance, and hands every continuous take
// to the worker, which writes and imports it.
//
// Three bounded single-producer single-consumer queues join the two sides:
// finished recordings (audio thread -> worker), empty recordings (worker ->
// audio thread) and free sample blocks (worker -> audio thread). The audio
// thread owns TransferCapture, the worker owns TransferLink. Memory is
// allocated and freed only by the worker: a recording's channel lists are
// reserved for their full length when the worker makes them, and a channel
// that is full is noticed before a block is taken for it, so the audio thread
// never frees one either.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace nv {

inline constexpr std::size_t kTransferBlockSamples = 65536;
inline constexpr std::size_t kTransferMaxBlocks = 5400;  // per channel: 353,894,400 samples
inline constexpr std::size_t kTransferMaxInputs = 16;

// A bounded lock-free queue for one producer thread and one consumer thread.
// Each side keeps a copy of the other side's index and reads the shared one
// only when the queue looks full (producer) or empty (consumer).
template <class T>
class SpscQueue {
 public:
  explicit SpscQueue(std::size_t capacity) : slots_(capacity + 1) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  std::size_t capacity() const noexcept { return slots_.size() - 1; }

  // Producer. False (and `value` untouched) when full.
  bool push(T& value) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = tail + 1 == slots_.size() ? 0 : tail + 1;
    if (next == producer_head_) {
      producer_head_ = head_.load(std::memory_order_acquire);
      if (next == producer_head_) return false;
    }
    slots_[tail] = std::move(value);
    tail_.store(next, std::memory_order_release);
    return true;
  }
  // Consumer. Nothing when empty.
  std::optional<T> pop() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == consumer_tail_) {
      consumer_tail_ = tail_.load(std::memory_order_acquire);
      if (head == consumer_tail_) return std::nullopt;
    }
    std::optional<T> value(std::move(slots_[head]));
    head_.store(head + 1 == slots_.size() ? 0 : head + 1, std::memory_order_release);
    return value;
  }
  // Either side: entries now queued (a snapshot).
  std::size_t size() const noexcept {
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    return tail >= head ? tail - head : tail + slots_.size() - head;
  }
  bool full() const noexcept { return size() == capacity(); }

 private:
  std::vector<T> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next to pop
  std::size_t producer_head_ = 0;                 // producer's copy of head_
  alignas(64) std::atomic<std::size_t> tail_{0};  // next to fill
  std::size_t consumer_tail_ = 0;                 // consumer's copy of tail_
};

using SampleBlock = std::unique_ptr<float[]>;

// One take. Moved between the threads as a whole.
struct Recording {
  // One list of blocks per recorded channel, each reserved for 5400 blocks.
  std::vector<std::vector<SampleBlock>> channels;
  std::int64_t host_start = 0;
  std::atomic<std::uint64_t> written{0};  // samples per channel
  std::atomic<bool> overflow{false};      // the take could not grow
};

using RecordingQueue = SpscQueue<std::unique_ptr<Recording>>;
using BlockQueue = SpscQueue<SampleBlock>;

// The audio thread's side.
struct TransferCapture {
  std::shared_ptr<RecordingQueue> finished;  // producer
  std::shared_ptr<RecordingQueue> empty;     // consumer
  std::shared_ptr<BlockQueue> free_blocks;   // consumer
  std::unique_ptr<Recording> held;
  std::int64_t expected = 0;  // host position the next block continues from
  bool recording = false;
  // Takes with samples overwritten because the finished queue was full;
  // the engine adds them to its misses.
  std::uint64_t lost_takes = 0;
};

// The worker's side.
struct TransferLink {
  std::shared_ptr<RecordingQueue> finished;  // consumer
  std::shared_ptr<RecordingQueue> empty;     // producer
  std::shared_ptr<BlockQueue> free_blocks;   // producer
};

struct TransferPair {
  TransferCapture capture;
  TransferLink link;
};

// Queues of `queue_capacity` recordings (finished and empty) and
// `block_slots` free blocks.
TransferPair new_transfer_capture(std::size_t queue_capacity, std::size_t block_slots);

// Audio thread, once per block part: the input channels cut to the part (at
// most 16; the part's length is that of the first), its host position, the
// armed and rolling flags. Real-time safe.
void capture_block_for_transfer(TransferCapture& capture,
                                std::span<const std::span<const float>> inputs,
                                std::int64_t host_position, bool armed, bool rolling) noexcept;

// Audio thread: ends the current take and hands it over when it has samples.
void finish_recording(TransferCapture& capture) noexcept;

// Worker, at the start of every pass: keeps `keep` empty recordings of
// `channel_count` channels ready and the free-block queue full.
void refill_transfer_capture(TransferLink& link, std::size_t channel_count, std::size_t keep);

// Worker: the next finished take, or none.
std::unique_ptr<Recording> take_finished_recording(TransferLink& link);

// Worker: the channel's `written` samples, its blocks concatenated.
std::vector<float> take_transfer_chunk(const Recording& recording, std::size_t channel);

}  // namespace nv
