// Transfer capture: takes recorded by the audio thread into blocks the worker
// prepared, handed over whole.

#include "engine/transfer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"

namespace nv {
namespace {

using test::Channels;
using test::numbered_channels;

// Drives the capture as the audio thread does, one block part at a time.
struct CaptureRig {
  TransferPair pair = new_transfer_capture(8, 64);

  void refill(std::size_t keep = 2) { refill_transfer_capture(pair.link, 2, keep); }

  void block(const Channels& inputs, std::int64_t position, bool armed = true,
             bool rolling = true) {
    std::vector<std::span<const float>> in(inputs.begin(), inputs.end());
    capture_block_for_transfer(pair.capture, in, position, armed, rolling);
  }

  std::vector<std::unique_ptr<Recording>> finished() {
    std::vector<std::unique_ptr<Recording>> out;
    while (auto r = take_finished_recording(pair.link)) out.push_back(std::move(r));
    return out;
  }
};

std::vector<float> concat(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(TransferCapture, AContinuousTakeIsHandedOverWhenTheHostStops) {
  CaptureRig rig;
  rig.refill();
  // 70 000 frames cross a block boundary of 65 536 samples.
  const Channels first = numbered_channels(2, 40000);
  const Channels second = numbered_channels(2, 30000);
  rig.block(first, 1000);
  rig.block(second, 41000);
  EXPECT_TRUE(rig.finished().empty());  // still recording
  EXPECT_TRUE(rig.pair.capture.recording);
  rig.block(numbered_channels(2, 16), 71000, true, false);  // the host stops
  auto takes = rig.finished();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0]->host_start, 1000);
  EXPECT_EQ(takes[0]->written.load(), 70000u);
  EXPECT_FALSE(takes[0]->overflow.load());
  for (std::size_t c = 0; c < 2; ++c)
    EXPECT_EQ(take_transfer_chunk(*takes[0], c), concat(first[c], second[c])) << c;
}

TEST(TransferCapture, MonoInputFillsBothChannelsAndAThirdInputIsNotRecorded) {
  struct Case {
    const char* name;
    std::size_t inputs;
    std::size_t channel_1_from;  // the input recording channel 1 takes
  };
  for (const Case& c : {Case{"mono", 1, 0}, Case{"three inputs", 3, 1}}) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    rig.refill();
    const Channels in = numbered_channels(c.inputs, 300);
    rig.block(in, 0);
    rig.block(in, 300, false);  // disarmed
    auto takes = rig.finished();
    ASSERT_EQ(takes.size(), 1u);
    ASSERT_EQ(takes[0]->channels.size(), 2u);
    EXPECT_EQ(take_transfer_chunk(*takes[0], 0), in[0]);
    EXPECT_EQ(take_transfer_chunk(*takes[0], 1), in[c.channel_1_from]);
  }
}

TEST(TransferCapture, AHostJumpEndsTheTakeAndStartsOneAtTheNewPosition) {
  CaptureRig rig;
  rig.refill();
  const Channels in = numbered_channels(2, 100);
  rig.block(in, 0);
  rig.block(in, 100);
  rig.block(in, 5000);  // relocated (or looped)
  rig.block(in, 5100, false);
  auto takes = rig.finished();
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[0]->host_start, 0);
  EXPECT_EQ(takes[0]->written.load(), 200u);
  EXPECT_EQ(takes[1]->host_start, 5000);
  EXPECT_EQ(takes[1]->written.load(), 100u);
}

TEST(TransferCapture, EmptyTakesAreNeverHandedOver) {
  CaptureRig rig;
  rig.refill();
  const Channels none = numbered_channels(2, 0);
  rig.block(none, 0);
  rig.block(none, 0);
  rig.block(none, 0, false);
  EXPECT_TRUE(rig.finished().empty());
  EXPECT_FALSE(rig.pair.capture.recording);
}

TEST(TransferCapture, WithoutAnEmptyRecordingBlocksWaitForTheNextRefill) {
  CaptureRig rig;  // no refill yet
  const Channels in = numbered_channels(2, 100);
  rig.block(in, 0);
  EXPECT_FALSE(rig.pair.capture.recording);
  rig.refill();
  rig.block(in, 100);
  rig.block(in, 200, true, false);
  auto takes = rig.finished();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0]->host_start, 100);
  EXPECT_EQ(takes[0]->written.load(), 100u);
}

TEST(TransferCapture, RunningOutOfFreeBlocksEndsTheTakeThere) {
  TransferPair pair = new_transfer_capture(8, 1);
  refill_transfer_capture(pair.link, 1, 2);  // one block: 65 536 samples
  const Channels in = numbered_channels(1, 40000);
  std::vector<std::span<const float>> spans(in.begin(), in.end());
  capture_block_for_transfer(pair.capture, spans, 0, true, true);
  capture_block_for_transfer(pair.capture, spans, 40000, true, true);  // needs a second block
  auto take = take_finished_recording(pair.link);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->written.load(), 40000u);  // nothing of the block that did not fit
  EXPECT_TRUE(take->overflow.load());
  EXPECT_FALSE(pair.capture.recording);
}

// A full channel is noticed before a block is popped for it: the audio thread
// takes no block it would have to free, and the next block starts a new take.
TEST(TransferCapture, AChannelAtItsLongestIsFinishedWithoutTakingABlock) {
  CaptureRig rig;
  rig.refill();
  const Channels in = numbered_channels(2, 256);
  rig.block(in, 0);
  // Stand in for two hours of recording: the channels hold every block they
  // may (the stand-ins are never read) and every sample is written.
  Recording& take = *rig.pair.capture.held;
  for (auto& blocks : take.channels) blocks.resize(kTransferMaxBlocks);
  take.written.store(kTransferMaxBlocks * kTransferBlockSamples);
  const std::size_t free_before = rig.pair.link.free_blocks->size();

  rig.block(in, 256);
  EXPECT_EQ(rig.pair.link.free_blocks->size(), free_before);
  auto takes = rig.finished();
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_TRUE(takes[0]->overflow.load());
  EXPECT_EQ(takes[0]->written.load(), kTransferMaxBlocks * kTransferBlockSamples);
  EXPECT_FALSE(rig.pair.capture.recording);

  rig.block(in, 512);
  EXPECT_TRUE(rig.pair.capture.recording);
  EXPECT_EQ(rig.pair.capture.held->host_start, 512);
}

// With the finished queue full the take stays with the capture; the next take
// overwrites it, and the engine counts the lost take in its misses.
TEST(TransferCapture, ATakeLostToAFullQueueIsCountedInTheMisses) {
  NewEngine made = new_engine(test::kRate);
  Engine& engine = made.engine;
  EngineShared& shared = *engine.shared;
  shared.armed.store(true);
  Channels in = numbered_channels(2, 64);
  Channels out = test::silent_channels(2, 64);
  std::int64_t position = 0;
  const auto take_of_one_block = [&] {
    refill_transfer_capture(made.link, 2, 2);
    test::process(engine, in, out, test::playing_at(position));
    HostTransport stopped = test::playing_at(position + 64);
    stopped.playing = false;
    test::process(engine, in, out, stopped);
    position += 1000;
  };
  for (int i = 0; i < 8; ++i) take_of_one_block();  // fills the queue of 8
  EXPECT_EQ(shared.misses.load(), 0u);
  take_of_one_block();  // cannot be handed over: stays held
  EXPECT_EQ(shared.misses.load(), 0u);
  take_of_one_block();  // overwrites it
  EXPECT_EQ(shared.misses.load(), 1u);

  std::size_t handed = 0;
  while (take_finished_recording(made.link)) ++handed;
  EXPECT_EQ(handed, 8u);
}

TEST(TransferCapture, RefillKeepsTheRecordingsAskedForAndFillsTheBlockQueue) {
  TransferPair pair = new_transfer_capture(8, 64);
  refill_transfer_capture(pair.link, 2, 2);
  EXPECT_EQ(pair.link.empty->size(), 2u);
  EXPECT_EQ(pair.link.free_blocks->size(), 64u);
  refill_transfer_capture(pair.link, 2, 20);  // more than the queue holds
  EXPECT_EQ(pair.link.empty->size(), 8u);
  auto r = pair.capture.empty->pop();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->channels.size(), 2u);
  EXPECT_EQ((*r)->channels[0].capacity(), kTransferMaxBlocks);
}

TEST(SpscQueue, PushFailsWhenFullAndPopWhenEmpty) {
  SpscQueue<int> q(2);
  int a = 1, b = 2, c = 3;
  EXPECT_FALSE(q.pop());
  EXPECT_TRUE(q.push(a));
  EXPECT_TRUE(q.push(b));
  EXPECT_FALSE(q.push(c));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(q.push(c));
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 3);
  EXPECT_FALSE(q.pop());
}

}  // namespace
}  // namespace nv
