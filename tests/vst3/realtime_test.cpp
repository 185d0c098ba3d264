// The audio thread's rules in both plug-in modules, counted on the audio
// thread itself: a block through the VST3 and the CLAP processing, over
// rendered regions (the engine's path) and over a bound document's snapshot
// (the ARA renderer's path), takes no lock, waits for nothing, does no I/O
// and allocates or frees nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ara/binding.hpp"
#include "clap/plugin.hpp"
#include "support/counting_calls.hpp"
#include "support/counting_new.hpp"
#include "vst3/component.hpp"

namespace nv {
namespace {

const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);

struct Counts {
  std::size_t allocations, frees;
  test::BlockingCalls calls;
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts_now() {
  return {test::thread_allocations(), test::thread_frees(), test::thread_blocking_calls()};
}

std::shared_ptr<const RenderState> ten_regions(std::uint64_t rate) {
  auto state = std::make_shared<RenderState>();
  state->sample_rate = rate;
  for (int i = 0; i < 10; ++i) {
    RenderedRegion r;
    r.offset = i * 4800;
    r.ranges = {{0, 20000}, {24000, 48000}};
    r.channels.assign(2, std::vector<float>(48000, 0.25f));
    state->regions.push_back(std::move(r));
  }
  return state;
}

TEST(PluginRealtime, Vst3BlocksKeepTheAudioThreadsRules) {
  vst3::PluginComponent* c = vst3::new_plugin_component();
  void* proc = &c->tables[vst3::slot_audio_processor];
  const auto& p = vst3::table_of<vst3::AudioProcessorTable>(proc);
  vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 48000.0};
  ASSERT_EQ(p.setupProcessing(proc, &setup), vst3::kResultOk);
  store_hazard_value(c->state->shared->render_state, ten_regions(48000));
  std::vector<float> l(256, 0.1f), r(256, 0.1f);
  float* chans[2] = {l.data(), r.data()};  // in place
  vst3::AudioBusBuffers in{}, out{};
  in.numChannels = out.numChannels = 2;
  in.channelBuffers32 = out.channelBuffers32 = chans;
  vst3::ProcessContext ctx{};
  ctx.state = vst3::kPlaying | vst3::kTempoValid;
  ctx.tempo = 120;
  vst3::ProcessData d{};
  d.numSamples = 256;
  d.numInputs = d.numOutputs = 1;
  d.inputs = &in;
  d.outputs = &out;
  d.processContext = &ctx;
  p.process(proc, &d);  // the first block marks the audio thread
  const Counts before = counts_now();
  for (int k = 0; k < 200; ++k) {
    ctx.projectTimeSamples = k * 256;
    p.process(proc, &d);
  }
  EXPECT_EQ(counts_now(), before);
  EXPECT_GT(c->state->shared->rendered_samples.load(), 0u);
  vst3::table_of<vst3::FUnknownTable>(proc).release(proc);
}

TEST(PluginRealtime, ClapAndAraBlocksKeepTheAudioThreadsRules) {
  clap::clap_host h{};
  const clap::clap_plugin* p = &clap::new_clap_plugin(&h)->plugin;
  p->activate(p, 48000, 1, 256);
  store_hazard_value(clap::plugin_of(p)->shared->render_state, ten_regions(48000));
  std::vector<float> l(256, 0.1f), r(256, 0.1f);
  float* chans[2] = {l.data(), r.data()};
  clap::clap_audio_buffer buf{chans, nullptr, 2, 0, 0};
  clap::clap_event_transport t{};
  t.flags = clap::CLAP_TRANSPORT_IS_PLAYING | clap::CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
  clap::clap_process proc{};
  proc.frames_count = 256;
  proc.transport = &t;
  proc.audio_inputs = &buf;
  proc.audio_outputs = &buf;
  proc.audio_inputs_count = proc.audio_outputs_count = 1;
  p->process(p, &proc);
  Counts before = counts_now();
  for (int k = 0; k < 200; ++k) p->process(p, &proc);
  EXPECT_EQ(counts_now(), before);
  p->destroy(p);

  // The renderer's path over a snapshot of two regions at another rate.
  ara::AraPlugInBinding b;
  auto snap = std::make_shared<ara::RegionSnapshot>();
  auto channels = std::make_shared<ara::ChannelSamples>(2, std::vector<float>(96000, 0.2f));
  snap->regions = {ara::RenderedRegion{channels, nullptr, 0.0, 1.5, 0.0, 44100},
                   ara::RenderedRegion{channels, nullptr, 0.2, 1.0, 0.1, 48000}};
  store_hazard_value(b.snapshots, std::shared_ptr<const ara::RegionSnapshot>(snap));
  std::span<float> outs[2] = {l, r};
  before = counts_now();
  for (int k = 0; k < 200; ++k)
    ara::render_playback_regions(b, std::span<const std::span<float>>(outs, 2), k * 256, 48000.0,
                                 true);
  EXPECT_EQ(counts_now(), before);
  EXPECT_GT(b.written_blocks.load(), 0u);
}

}  // namespace
}  // namespace nv
