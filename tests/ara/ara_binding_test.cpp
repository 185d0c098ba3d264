// The plug-in binding, the playback renderer and region rendering, against
// the fake host.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ara/binding.hpp"
#include "ara/factory.hpp"
#include "ara/fake_host.hpp"
#include "ara/render.hpp"

namespace nv::ara {
namespace {

using testing::FakeHost;

// The returned shared_ptr keeps the snapshot alive, so tests can compare two snapshots by address
// and read one after a newer one has been published.
std::shared_ptr<const RegionSnapshot> current(AraPlugInBinding& b) {
  return load_hazard_value(b.snapshots);
}

// The role word is a set of bits: 1 gives the playback renderer, 2 the editor renderer, 4 the
// editor view. So 7 fills all three, and 0 still yields a binding with its extension interface
// set.
TEST(AraBinding, RolesFillTheExtensionPairs) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  struct Case {
    std::uint32_t roles;
    bool playback, editor, view;
  } cases[] = {{0, false, false, false},
               {1, true, false, false},
               {7, true, true, true},
               {4, false, false, true}};
  for (const Case& c : cases) {
    AraPlugInBinding* b = bind_to_document_controller(host.ref(), c.roles);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->extension.structSize, 72u);
    EXPECT_NE(b->extension.plugInExtensionInterface, nullptr);
    EXPECT_EQ(b->extension.playbackRendererInterface != nullptr, c.playback);
    EXPECT_EQ(b->extension.editorRendererInterface != nullptr, c.editor);
    EXPECT_EQ(b->extension.editorViewInterface != nullptr, c.view);
    {
      // The guard ends with this block, before the unbind below has to take the binding out of the
      // same list.
      std::lock_guard lock(host.state().bindings_mutex);
      EXPECT_EQ(host.state().bindings.back(), b);
    }
    unbind_plugin_instance(b);
  }
  std::lock_guard lock(host.state().bindings_mutex);
  EXPECT_TRUE(host.state().bindings.empty());
}

TEST(AraBinding, RegionListsRatesAndAGoneController) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  const auto source = host.add_source("a", "a-id", {std::vector<float>(48000, 0.1f)}, 48000);
  const auto mod = host.add_modification(source);
  const auto region = host.add_region(mod, 0.0, 1.0, 0.0);
  AraPlugInBinding* b = bind_to_document_controller(host.ref(), 7);
  ASSERT_NE(b, nullptr);
  const auto& playback = *b->extension.playbackRendererInterface;
  // Adding is idempotent: the second call leaves one entry, so the single remove further down is
  // enough to empty the list.
  playback.addPlaybackRegion(b->extension.playbackRendererRef, region);
  playback.addPlaybackRegion(b->extension.playbackRendererRef, region);
  {
    std::lock_guard lock(b->regions_mutex);
    EXPECT_EQ(b->regions.size(), 1u);
  }
  // The editor renderer's regions are never played.
  b->extension.editorRendererInterface->addPlaybackRegion(b->extension.editorRendererRef, region);
  // The editor renderer still holds the region at this point. The list being empty after this one
  // remove shows that its add went elsewhere.
  playback.removePlaybackRegion(b->extension.playbackRendererRef, region);
  {
    std::lock_guard lock(b->regions_mutex);
    EXPECT_TRUE(b->regions.empty());
  }
  EXPECT_TRUE(current(*b)->regions.empty());
  // The same rate twice publishes once.
  set_ara_sample_rate(b, 48000.0);
  // Holding this pointer keeps the first snapshot's address from being reused, so the comparisons
  // by address below cannot match by accident.
  const auto after_first = current(*b);
  set_ara_sample_rate(b, 48000.0);
  EXPECT_EQ(current(*b), after_first);
  set_ara_sample_rate(b, 44100.0);
  EXPECT_NE(current(*b), after_first);
  EXPECT_EQ(find_ara_controller(b), host.controller().state);
  // Copied before the destroy so the last check can present a ref whose controller no longer
  // exists and get null back.
  const ARADocumentControllerRef gone = host.ref();
  // A controller being destroyed is unlisted before its worker stops, and that
  // worker walks the document's bindings: one released meanwhile (here, after)
  // must leave that list too, or the worker locks a freed binding.
  const std::shared_ptr<AraDocumentState> document = host.controller().state;
  host.destroy();
  EXPECT_EQ(find_ara_controller(b), nullptr);
  unbind_plugin_instance(b);  // frees without touching the gone controller
  {
    // The shared_ptr taken before the destroy keeps the document state, and with it this mutex,
    // alive after the controller has gone.
    std::lock_guard lock(document->bindings_mutex);
    EXPECT_TRUE(document->bindings.empty());
  }
  EXPECT_EQ(bind_to_document_controller(gone, 1), nullptr);
}

// A binding whose snapshot is made by hand.
struct Played {
  AraPlugInBinding binding;
  std::vector<float> left, right;
  // Publishes through the same slot the renderer reads, so play() takes the ordinary path without
  // a host, a document or a worker.
  void set(std::vector<RenderedRegion> regions) {
    auto s = std::make_shared<RegionSnapshot>();
    s->regions = std::move(regions);
    store_hazard_value(binding.snapshots, std::shared_ptr<const RegionSnapshot>(s));
  }
  // Both buffers start at 9.0, a value the tests do not expect from rendering, so written silence
  // (0.0) can be told from an output that was not touched. With outs = 1 only the left span is
  // passed on.
  void play(std::size_t frames, std::int64_t position, double rate, bool playing, int outs = 2) {
    left.assign(frames, 9.0f);
    right.assign(frames, 9.0f);
    std::span<float> o[2] = {left, right};
    render_playback_regions(binding, std::span<const std::span<float>>(o, outs), position, rate,
                            playing);
  }
};

// Sample i of channel k is i + 0.5k + 1, so sample 5 of channel 1 is 6.5. No sample is 0, which
// keeps audio distinct from silence, and the values are exact in float, which permits equality
// checks.
SharedChannels ramp(std::size_t n, int channels) {
  auto c = std::make_shared<ChannelSamples>();
  for (int k = 0; k < channels; ++k) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) + 0.5f * k + 1.0f;
    c->push_back(std::move(v));
  }
  return c;
}

TEST(AraPlayback, RegionsAtTheirTimesAndRates) {
  Played p;
  const SharedChannels stereo = ramp(200000, 2);
  // Not playing: silence, only blocks counted.
  p.set({RenderedRegion{stereo, nullptr, 1.0, 0.5, 1.0, 48000}});
  p.play(512, 47900, 48000, false);
  for (float s : p.left) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(p.binding.blocks.load(), 1u);
  EXPECT_EQ(p.binding.playing_blocks.load(), 0u);
  // A region from 1.0 s for 0.5 s from modification time 1.0 s.
  p.play(512, 47900, 48000, true);
  // The block starts at 47900 and the region at 48000, so 100 frames stay silent and frame 100
  // reads sample 48000 of the modification.
  for (std::size_t f = 0; f < 100; ++f) ASSERT_EQ(p.left[f], 0.0f);
  for (std::size_t f = 100; f < 512; ++f) {
    ASSERT_EQ(p.left[f], (*stereo)[0][48000 + f - 100]);
    ASSERT_EQ(p.right[f], (*stereo)[1][48000 + f - 100]);
  }
  EXPECT_EQ(p.binding.written_blocks.load(), 1u);
  // Ending inside the block leaves the rest silent.
  p.play(512, 48000 + 24000 - 10, 48000, true);
  // The region ends at 72000 and the block starts at 71990, so frame 9 is the last one with sound.
  EXPECT_NE(p.left[9], 0.0f);
  for (std::size_t f = 10; f < 512; ++f) ASSERT_EQ(p.left[f], 0.0f);
  // Two overlapping regions sum; a mono one feeds both outputs.
  const SharedChannels mono = ramp(100000, 1);
  p.set({RenderedRegion{mono, nullptr, 0.0, 1.0, 0.0, 48000},
         RenderedRegion{mono, nullptr, 0.0, 1.0, 0.0, 48000}});
  p.play(64, 1000, 48000, true);
  for (std::size_t f = 0; f < 64; ++f) {
    ASSERT_EQ(p.left[f], 2.0f * (*mono)[0][1000 + f]);
    ASSERT_EQ(p.right[f], p.left[f]);
  }
  // A stereo region with one output plays channel 0.
  p.set({RenderedRegion{stereo, nullptr, 0.0, 1.0, 0.0, 48000}});
  p.play(32, 0, 48000, true, 1);
  EXPECT_EQ(p.left[5], (*stereo)[0][5]);
  EXPECT_EQ(p.right[5], 9.0f);
  // Another rate: linear interpolation, the last sample held.
  p.set({RenderedRegion{mono, nullptr, 0.0, 10.0, 0.0, 44100}});
  p.play(16, 480, 48000, true);
  for (std::size_t f = 0; f < 16; ++f) {
    // Frame 480 at 48000 Hz is source position 441 exactly, and each frame advances 0.91875. Frame
    // 1 therefore lies at 441.91875, between samples 441 and 442.
    const double pos = static_cast<double>(480 + f) / 48000.0 * 44100.0;
    const auto i = static_cast<std::size_t>(pos);
    const float a = (*mono)[0][i], b = (*mono)[0][i + 1];
    ASSERT_FLOAT_EQ(p.left[f], static_cast<float>(pos - i) * (b - a) + a);
  }
  // A start in modification time past the channels: silence.
  p.set({RenderedRegion{mono, nullptr, 0.0, 1.0, 50.0, 48000}});
  // 50 s at 48000 Hz is sample 2400000, far beyond the 100000 the channel holds.
  p.play(64, 0, 48000, true);
  for (float s : p.left) ASSERT_EQ(s, 0.0f);
}

TEST(AraRendering, AnalysedRegionPlaysItsRenderingAtTheHostRate) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  const auto source = host.add_source("voice", "voice-id", {testing::melody(3.0, 44100)}, 44100);
  const auto mod = host.add_modification(source);
  const auto region = host.add_region(mod, 0.0, 3.0, 1.0);
  AraPlugInBinding* b = bind_to_document_controller(host.ref(), 1);
  ASSERT_NE(b, nullptr);
  set_ara_sample_rate(b, 48000.0);
  b->extension.playbackRendererInterface->addPlaybackRegion(b->extension.playbackRendererRef,
                                                            region);
  host.i().beginEditing(host.ref());
  host.i().enableAudioSourceSamplesAccess(host.ref(), source, kARATrue);
  host.i().endEditing(host.ref());
  ASSERT_TRUE(host.analyse_to_end());
  // The worker renders and publishes the resampled rendering.
  std::shared_ptr<const RegionSnapshot> snap;
  // Up to 600 rounds of 50 ms, about 30 s. A region still at another rate does not end the wait,
  // and a timeout reaches the asserts below instead of hanging.
  for (int i = 0; i < 600; ++i) {
    request_ara_render(host.controller());
    snap = current(*b);
    if (!snap->regions.empty() && snap->regions[0].sample_rate == 48000.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(snap->regions.size(), 1u);
  EXPECT_EQ(snap->regions[0].sample_rate, 48000.0);
  EXPECT_EQ(snap->regions[0].start_in_playback, 1.0);
  std::vector<float> out(4800, 0.0f);
  std::span<float> outs[1] = {out};
  // Position 72000 is 1.5 s, half a second into the region that starts at 1.0 s, and 4800 frames
  // cover a tenth of a second.
  render_playback_regions(*b, std::span<const std::span<float>>(outs, 1), 48000 + 24000, 48000,
                          true);
  float peak = 0.0f;
  for (float s : out) {
    // Checked before the maximum, because std::max(peak, NaN) returns peak and would hide a bad
    // sample.
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::fabs(s));
  }
  EXPECT_GT(peak, 0.01f);
  {
    std::lock_guard lock(host.state().rendered_mutex);
    EXPECT_EQ(host.state().rendered.size(), 1u);
  }
  unbind_plugin_instance(b);
  host.destroy();
}

}  // namespace
}  // namespace nv::ara
