#include "engine/transfer.hpp"

#include <algorithm>
#include <cstring>

namespace nv {

namespace {

// Appends `frames` samples of every input to the recording. Fails, with
// nothing of the block written and the overflow flag set, when a channel
// needs a block and none is free or the channel already holds its most.
bool append_to_recording(Recording& recording, std::span<const std::span<const float>> inputs,
                         std::size_t frames, BlockQueue& free_blocks) noexcept {
  const std::uint64_t written = recording.written.load(std::memory_order_relaxed);
  const std::uint64_t needed =
      (written + frames + kTransferBlockSamples - 1) / kTransferBlockSamples;
  for (auto& blocks : recording.channels) {
    while (blocks.size() < needed) {
      // A full channel is noticed before a block is taken for it: a block
      // popped here could only be freed, and freeing is the worker's.
      if (blocks.size() >= kTransferMaxBlocks) {
        recording.overflow.store(true, std::memory_order_release);
        return false;
      }
      std::optional<SampleBlock> block = free_blocks.pop();
      if (!block) {
        recording.overflow.store(true, std::memory_order_release);
        return false;
      }
      blocks.push_back(std::move(*block));  // reserved by the worker: no allocation
    }
  }
  for (std::size_t c = 0; c < recording.channels.size(); ++c) {
    const std::span<const float> input = inputs[std::min(c, inputs.size() - 1)];
    auto& blocks = recording.channels[c];
    std::size_t k = 0;
    while (k < frames) {
      const std::uint64_t at = written + k;
      float* block = blocks[at / kTransferBlockSamples].get();
      const std::size_t offset = at % kTransferBlockSamples;
      const std::size_t run = std::min(frames - k, kTransferBlockSamples - offset);
      // A shorter input channel records silence past its end.
      const std::size_t have = k < input.size() ? std::min(run, input.size() - k) : 0;
      if (have > 0) std::memcpy(block + offset, input.data() + k, have * sizeof(float));
      if (have < run) std::memset(block + offset + have, 0, (run - have) * sizeof(float));
      k += run;
    }
  }
  recording.written.store(written + frames, std::memory_order_release);
  return true;
}

std::unique_ptr<Recording> make_recording(std::size_t channel_count) {
  auto recording = std::make_unique<Recording>();
  recording->channels.resize(std::max<std::size_t>(channel_count, 1));
  for (auto& blocks : recording->channels) blocks.reserve(kTransferMaxBlocks);
  return recording;
}

}  // namespace

TransferPair new_transfer_capture(std::size_t queue_capacity, std::size_t block_slots) {
  auto finished = std::make_shared<RecordingQueue>(queue_capacity);
  auto empty = std::make_shared<RecordingQueue>(queue_capacity);
  auto free_blocks = std::make_shared<BlockQueue>(block_slots);
  TransferPair out;
  out.capture.finished = finished;
  out.capture.empty = empty;
  out.capture.free_blocks = free_blocks;
  out.link.finished = std::move(finished);
  out.link.empty = std::move(empty);
  out.link.free_blocks = std::move(free_blocks);
  return out;
}

void finish_recording(TransferCapture& capture) noexcept {
  capture.recording = false;
  if (!capture.held) return;
  if (capture.held->written.load(std::memory_order_relaxed) == 0) return;  // kept for the next take
  // A full finished queue leaves the take here; the next take reuses it.
  capture.finished->push(capture.held);
}

void capture_block_for_transfer(TransferCapture& capture,
                                std::span<const std::span<const float>> inputs,
                                std::int64_t host_position, bool armed, bool rolling) noexcept {
  const std::size_t frames = inputs.empty() ? 0 : inputs[0].size();
  const std::int64_t end = host_position + static_cast<std::int64_t>(frames);
  if (capture.recording) {
    if (!(armed && rolling)) {
      finish_recording(capture);
      capture.expected = end;
      return;
    }
    if (host_position != capture.expected) {
      finish_recording(capture);  // the host jumped: a new take starts below
    } else if (frames == 0) {
      capture.expected = end;
      return;
    } else {
      if (!append_to_recording(*capture.held, inputs, frames, *capture.free_blocks))
        finish_recording(capture);
      capture.expected = end;
      return;
    }
  }
  if (frames == 0 || !armed || !rolling) {
    capture.expected = end;
    return;
  }
  if (!capture.held) {
    std::optional<std::unique_ptr<Recording>> next = capture.empty->pop();
    if (!next) {
      capture.expected = end;  // nothing to record into until the worker's next refill
      return;
    }
    capture.held = std::move(*next);
  } else if (capture.held->written.load(std::memory_order_relaxed) > 0) {
    ++capture.lost_takes;  // the finished queue was full when it ended
  }
  Recording& take = *capture.held;
  take.host_start = host_position;
  take.written.store(0, std::memory_order_release);
  take.overflow.store(false, std::memory_order_release);
  capture.recording = true;
  if (!append_to_recording(take, inputs, frames, *capture.free_blocks)) finish_recording(capture);
  capture.expected = end;
}

void refill_transfer_capture(TransferLink& link, std::size_t channel_count, std::size_t keep) {
  while (link.empty->size() < keep) {
    auto recording = make_recording(channel_count);
    if (!link.empty->push(recording)) break;
  }
  while (!link.free_blocks->full()) {
    SampleBlock block(new float[kTransferBlockSamples]());
    if (!link.free_blocks->push(block)) break;
  }
}

std::unique_ptr<Recording> take_finished_recording(TransferLink& link) {
  std::optional<std::unique_ptr<Recording>> next = link.finished->pop();
  return next ? std::move(*next) : nullptr;
}

std::vector<float> take_transfer_chunk(const Recording& recording, std::size_t channel) {
  std::vector<float> out;
  if (channel >= recording.channels.size()) return out;
  const std::uint64_t written = recording.written.load(std::memory_order_acquire);
  out.reserve(written);
  std::uint64_t missing = written;
  for (const SampleBlock& block : recording.channels[channel]) {
    if (missing == 0) break;
    const std::size_t take = std::min<std::uint64_t>(missing, kTransferBlockSamples);
    out.insert(out.end(), block.get(), block.get() + take);
    missing -= take;
  }
  return out;
}

}  // namespace nv
