/*
 * Passes the result of a beat analysis, once, from its sender to all copies of a cell. The sender
 * puts the value into a channel and marks it done; the first `get` on the cell waits for that,
 * moves the value into the shared slot and publishes it through `filled`. From then on readers
 * need no lock. Closing a sender without a result also marks the channel done, so a waiter always
 * wakes when the sender goes away.
 */
#include "model/document/beats_cell.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace nv {

namespace detail {

// The one-shot channel between a beat analysis and its pending cell.
struct BeatsChannel {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  std::optional<Beats> value;
};

struct BeatsSlot {
  // Set (release) only after `value` is final; `value` never changes after that,
  // so readers that see it set (acquire) read `value` without the lock.
  std::atomic<bool> filled{false};
  std::optional<Beats> value;
  // Taken before the channel's mutex; senders take only the latter, so the two cannot deadlock.
  std::mutex init;                        // serializes the one initialisation
  std::shared_ptr<BeatsChannel> channel;  // receiving end while pending
};

}  // namespace detail

BeatsSender::BeatsSender(std::shared_ptr<detail::BeatsChannel> channel)
    : channel_(std::move(channel)) {}

BeatsSender& BeatsSender::operator=(BeatsSender&& other) noexcept {
  if (this != &other) {
    // Ends the old channel first, or a reader waiting on it would never wake.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

BeatsSender::~BeatsSender() {
  close();
}

void BeatsSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    // Set under the lock so that a waiter cannot miss the wake-up between testing `done` and going
    // to sleep.
    channel_->done = true;
  }
  channel_->arrived.notify_all();
  channel_.reset();
}

void BeatsSender::send(std::optional<Beats> beats) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->done) channel_->value = std::move(beats);
    channel_->done = true;
  }
  channel_->arrived.notify_all();
  channel_.reset();
}

BeatsCell::BeatsCell() : BeatsCell(std::nullopt) {}

BeatsCell::BeatsCell(std::optional<Beats> beats) : slot_(std::make_shared<detail::BeatsSlot>()) {
  slot_->value = std::move(beats);
  slot_->filled.store(true, std::memory_order_release);
}

std::pair<BeatsCell, BeatsSender> BeatsCell::pending() {
  BeatsCell cell;
  // Replaces the filled slot of the default constructor with one that is still unfilled.
  cell.slot_ = std::make_shared<detail::BeatsSlot>();
  auto channel = std::make_shared<detail::BeatsChannel>();
  cell.slot_->channel = channel;
  return {std::move(cell), BeatsSender(std::move(channel))};
}

const Beats* BeatsCell::get() const {
  detail::BeatsSlot& slot = *slot_;
  if (!slot.filled.load(std::memory_order_acquire)) {
    std::lock_guard init(slot.init);
    // Tested again because another caller may have filled the slot while this one waited for the
    // lock.
    if (!slot.filled.load(std::memory_order_acquire)) {
      std::shared_ptr<detail::BeatsChannel> channel = std::move(slot.channel);
      if (channel) {
        std::unique_lock lock(channel->mutex);
        // The predicate covers a result sent before the wait began as well as spurious wake-ups.
        channel->arrived.wait(lock, [&] { return channel->done; });
        slot.value = std::move(channel->value);
      }
      slot.filled.store(true, std::memory_order_release);
    }
  }
  return slot.value ? &*slot.value : nullptr;
}

// A result already sent still reads as null here until some `get` has moved it into the slot.
const Beats* BeatsCell::get_ready() const {
  const detail::BeatsSlot& slot = *slot_;
  if (!slot.filled.load(std::memory_order_acquire)) return nullptr;
  return slot.value ? &*slot.value : nullptr;
}

bool BeatsCell::is_filled() const {
  return slot_->filled.load(std::memory_order_acquire);
}

}  // namespace nv
