// The monitor voice (looping note excerpts) and the tone preview.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "engine/engine.hpp"
#include "engine/monitor.hpp"
#include "engine/preview.hpp"
#include "engine_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

constexpr double kRate = 48000.0;

// --- tone preview --------------------------------------------------------------------

std::vector<float> preview_samples(PreviewChannel& channel, std::size_t count) {
  PreviewVoice voice;
  const PreviewParams params = channel.current();
  std::vector<float> out(count);
  for (float& s : out) s = preview_next_sample(voice, params, kRate);
  return out;
}

// First and one past the last sample that is not 0.
std::pair<std::size_t, std::size_t> sounding(const std::vector<float>& s) {
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != 0.0f) {
      first = std::min(first, i);
      last = i + 1;
    }
  return {first, last};
}

// Zero crossings upward over [a, b), as a frequency.
double frequency_over(const std::vector<float>& s, std::size_t a, std::size_t b) {
  std::size_t crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i)
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) ++crossings;
  return crossings * kRate / static_cast<double>(b - a);
}

TEST(TonePreview, AChordOfFourTonesNeverExceedsItsLevelAndLasts900Ms) {
  PreviewChannel channel;
  const std::vector<double> chord{261.63, 329.63, 392.0, 523.25};
  post_preview_chord(channel, chord);
  const std::vector<float> s = preview_samples(channel, 48000);
  float peak = 0.0f;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 0.2f);
  EXPECT_GT(peak, 0.15f);  // the tones do meet near their peaks
  const auto [first, last] = sounding(s);
  EXPECT_EQ(first, 1u);     // the envelope starts at 0
  EXPECT_EQ(last, 43200u);  // 900 ms
}

TEST(TonePreview, ASequenceOfThreeTonesPlaysThemInOrderOver750Ms) {
  PreviewChannel channel;
  post_preview_sequence(channel, std::vector<double>{220.0, 440.0, 880.0});
  const std::vector<float> s = preview_samples(channel, 48000);
  const auto [first, last] = sounding(s);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 36000u);  // 3 x 250 ms
  // Each tone over its middle, away from the ramps.
  EXPECT_NEAR(frequency_over(s, 1000, 11000), 220.0, 5.0);
  EXPECT_NEAR(frequency_over(s, 13000, 23000), 440.0, 5.0);
  EXPECT_NEAR(frequency_over(s, 25000, 35000), 880.0, 5.0);
  float peak = 0.0f;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.2f, 1e-4);  // a sequence tone has the whole level
}

TEST(TonePreview, MoreThan64FrequenciesKeepTheFirst64AndAnEmptyRequestIsSilent) {
  PreviewChannel channel;
  std::vector<double> many(70);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 100.0 + static_cast<double>(i);
  post_preview_sequence(channel, many);
  PreviewParams p = channel.current();
  EXPECT_EQ(p.count, 64u);
  EXPECT_EQ(p.frequencies[63], 163.0f);
  EXPECT_EQ(p.serial, 1u);

  post_preview_chord(channel, {});
  p = channel.current();
  EXPECT_EQ(p.count, 0u);
  EXPECT_EQ(p.serial, 2u);
  const std::vector<float> s = preview_samples(channel, 4800);
  EXPECT_EQ(sounding(s).second, 0u);
}

TEST(TonePreview, ANewRequestRestartsTheVoice) {
  PreviewChannel channel;
  PreviewVoice voice;
  post_preview_sequence(channel, std::vector<double>{440.0});
  PreviewParams params = channel.current();
  for (int i = 0; i < 6000; ++i) preview_next_sample(voice, params, kRate);
  post_preview_sequence(channel, std::vector<double>{440.0, 660.0});
  params = channel.current();
  EXPECT_EQ(preview_next_sample(voice, params, kRate), 0.0f);  // n = 0 again
  EXPECT_EQ(voice.n, 1u);
  EXPECT_EQ(voice.tone_count, 2u);
}

// The audio thread takes whole requests only: a request is never seen half
// written, even while the editor posts all the time.
TEST(TonePreview, TheAudioThreadNeverSeesAHalfWrittenRequest) {
  PreviewChannel channel;
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    const std::vector<double> a(64, 100.0);
    const std::vector<double> b(3, 900.0);
    for (int i = 0; !stop.load(); ++i) post_preview_chord(channel, (i & 1) ? a : b);
  });
  std::size_t taken = 0;
  for (int i = 0; i < 200000; ++i) {
    PreviewParams p;
    if (!channel.try_take(p)) continue;
    ++taken;
    if (p.count == 0) continue;  // before the first post
    const float f = p.count == 64 ? 100.0f : 900.0f;
    ASSERT_TRUE(p.count == 64 || p.count == 3) << p.count;
    for (std::size_t k = 0; k < p.count; ++k) ASSERT_EQ(p.frequencies[k], f) << k;
    for (std::size_t k = p.count; k < kPreviewMaxTones; ++k) ASSERT_EQ(p.frequencies[k], 0.0f);
  }
  stop.store(true);
  editor.join();
  EXPECT_GT(taken, 0u);
}

// The loop range crosses from the audio thread the same way.
TEST(CycleSpan, OtherThreadsNeverSeeHalfALoopRange) {
  SeqLocked<CycleSpan> cycle;
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    for (std::int64_t i = 0; !stop.load(); ++i)
      cycle.write((i & 1) ? CycleSpan{} : CycleSpan{i * 1000, i * 1000 + 480});
  });
  for (int i = 0; i < 200000; ++i) {
    const CycleSpan c = cycle.read();
    ASSERT_TRUE((c.start == -1 && c.end == -1) || c.end - c.start == 480)
        << c.start << " " << c.end;
  }
  stop.store(true);
  audio.join();
}

// --- monitor voice ----------------------------------------------------------------

void publish_excerpt(MonitorSlot& slot, std::size_t frames, float value, std::size_t channels = 2) {
  auto b = std::make_shared<MonitorBuffer>();
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> ch(frames);
    for (std::size_t k = 0; k < frames; ++k) ch[k] = value + static_cast<float>(c) + k * 1e-4f;
    b->channels.push_back(std::move(ch));
  }
  b->serial = slot.serial_counter.fetch_add(1) + 1;
  b->request_token = slot.request_token.load();
  store_hazard_value(slot.excerpt, std::shared_ptr<const MonitorBuffer>(std::move(b)));
}

// A voice that installed its first excerpt: note 7, 100 frames of 1.0 on the
// left (2.0 on the right), rising by 1e-4 a frame.
MonitorVoice auditioning_voice(MonitorSlot& slot) {
  MonitorVoice voice = new_monitor_voice();
  monitor_audition_note(slot, 7);
  publish_excerpt(slot, 100, 1.0f);
  adopt_monitor_buffer(voice, slot, kRate);
  return voice;
}

TEST(MonitorVoice, TheFirstExcerptRampsInWithoutACrossfadeAndLoops) {
  MonitorSlot slot;
  MonitorVoice voice = auditioning_voice(slot);
  EXPECT_EQ(voice.crossfade_remaining, 0u);
  EXPECT_EQ(voice.buffers[voice.active].frames, 100u);
  // Ramp of 6 ms at 48 kHz: 288 frames.
  std::vector<MonitorFrame> f(400);
  for (auto& x : f) x = monitor_next_sample(voice);
  EXPECT_FLOAT_EQ(f[0].gain, 1.0f / 288.0f);
  EXPECT_NEAR(f[287].gain, 1.0f, 1e-4f);  // 288 steps of 1/288
  EXPECT_FLOAT_EQ(f[399].gain, 1.0f);
  EXPECT_FLOAT_EQ(f[0].left, 1.0f);
  EXPECT_FLOAT_EQ(f[0].right, 2.0f);
  EXPECT_FLOAT_EQ(f[100].left, f[0].left);  // looped
  EXPECT_FLOAT_EQ(f[105].right, f[5].right);
}

TEST(MonitorVoice, ALaterExcerptCrossfadesAndKeepsTheLoopPosition) {
  MonitorSlot slot;
  MonitorVoice voice = auditioning_voice(slot);
  for (int i = 0; i < 130; ++i) monitor_next_sample(voice);  // position 30
  monitor_set_pitch_shift(slot, 50.0f);                      // same note: the excerpt plays on
  adopt_monitor_buffer(voice, slot, kRate);
  EXPECT_EQ(voice.buffers[voice.active].frames, 100u);
  publish_excerpt(slot, 70, 5.0f);
  adopt_monitor_buffer(voice, slot, kRate);
  const MonitorVoiceBuffer& now = voice.buffers[voice.active];
  EXPECT_EQ(now.frames, 70u);
  EXPECT_EQ(now.position, 30u % 70u);
  EXPECT_EQ(voice.crossfade_remaining, 288u);
  const MonitorFrame f = monitor_next_sample(voice);
  // Weight 1 on the old excerpt at the start of the crossfade.
  EXPECT_NEAR(f.left, 1.0f + 30 * 1e-4f, 1e-5f);
}

TEST(MonitorVoice, ANewNoteSilencesTheOldExcerptAtOnce) {
  MonitorSlot slot;
  MonitorVoice voice = auditioning_voice(slot);
  for (int i = 0; i < 300; ++i) monitor_next_sample(voice);
  monitor_audition_note(slot, 8);  // its excerpt is not rendered yet
  adopt_monitor_buffer(voice, slot, kRate);
  EXPECT_EQ(voice.buffers[0].frames, 0u);
  EXPECT_EQ(voice.buffers[1].frames, 0u);
  const MonitorFrame f = monitor_next_sample(voice);
  EXPECT_EQ(f.left, 0.0f);
  EXPECT_LT(f.gain, 1.0f);  // ramping out
  // An excerpt rendered for the old note is not installed for the new one.
  auto stale = std::make_shared<MonitorBuffer>();
  stale->channels = {std::vector<float>(50, 3.0f)};
  stale->serial = 99;
  stale->request_token = slot.request_token.load() - 1;
  store_hazard_value(slot.excerpt, std::shared_ptr<const MonitorBuffer>(std::move(stale)));
  adopt_monitor_buffer(voice, slot, kRate);
  EXPECT_EQ(voice.buffers[voice.active].frames, 0u);
}

TEST(MonitorVoice, StoppingRampsTheGainToZeroAndThenAdvancesNothing) {
  MonitorSlot slot;
  MonitorVoice voice = auditioning_voice(slot);
  for (int i = 0; i < 300; ++i) monitor_next_sample(voice);
  monitor_stop(slot);
  adopt_monitor_buffer(voice, slot, kRate);
  for (int i = 0; i < 300; ++i) monitor_next_sample(voice);  // past the 288-frame ramp
  const std::size_t position = voice.buffers[voice.active].position;
  const MonitorFrame f = monitor_next_sample(voice);
  EXPECT_EQ(f.gain, 0.0f);
  EXPECT_EQ(voice.buffers[voice.active].position, position);
}

TEST(MonitorVoice, AtFullGainTheBlockPlaysTheExcerptAlone) {
  NewEngine made = new_engine(test::kRate);
  EngineShared& shared = *made.engine.shared;
  monitor_audition_note(shared.monitor, 3);
  publish_excerpt(shared.monitor, 1000, 0.5f, 1);  // mono: both sides
  test::Channels in = test::numbered_channels(2, 512);
  test::Channels out = test::silent_channels(2, 512);
  test::process(made.engine, in, out, test::playing_at(0));
  EXPECT_NEAR(out[0][0], in[0][0] + (0.5f - in[0][0]) / 288.0f, 1e-6f);
  for (std::size_t k = 300; k < 512; ++k) {
    ASSERT_FLOAT_EQ(out[0][k], 0.5f + k * 1e-4f) << k;
    ASSERT_FLOAT_EQ(out[1][k], 0.5f + k * 1e-4f) << k;
  }
}

TEST(MonitorExcerpt, TheSeamJoinsTheLoopEndToItsStart) {
  // 10 frames of excerpt, 4 of fade, 14 rendered.
  std::vector<float> s(14);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i);
  make_excerpt_loop(s, 10, 4);
  ASSERT_EQ(s.size(), 10u);
  EXPECT_FLOAT_EQ(s[0], 10.0f);  // continues from the loop's end (sample 9)
  EXPECT_FLOAT_EQ(s[2], 0.5f * 12.0f + 0.5f * 2.0f);
  EXPECT_FLOAT_EQ(s[4], 4.0f);  // past the fade: untouched
  // Shorter than the excerpt: no fade, nothing cut.
  std::vector<float> short_one{1, 2, 3};
  make_excerpt_loop(short_one, 10, 4);
  EXPECT_EQ(short_one, (std::vector<float>{1, 2, 3}));
}

// --- the worker's excerpt rendering -----------------------------------------------

// A source of a 440 Hz tone with one note and detection data (without pitch
// curves the excerpt is the source itself).
void add_tone_source(ProjectState& state) {
  Source s;
  s.id = 1;
  s.sample_rate = test::kRate;
  s.channels = 1;
  s.length = 48000;
  Note n;
  n.id = 11;
  n.span = SampleSpan{12000, 36000};
  s.notes.push_back(n);
  s.detection = std::make_shared<DetectionData>();
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = test::kRate;
  audio->channels.assign(1, std::vector<float>(48000));
  for (std::size_t k = 0; k < 48000; ++k)
    audio->channels[0][k] =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * k / kRate));
  state.source_audio[1] = audio;
  state.document.sources.push_back(std::move(s));
}

TEST(MonitorExcerpt, TheWorkerRendersOnlyWhatIsAskedAndAllowed) {
  struct Case {
    const char* name;
    bool monitor_switch;
    std::uint64_t note;
    bool published;
  };
  const Case cases[] = {
      {"the note, monitor on", true, 11, true},
      {"monitor off", false, 11, false},
      {"no such note", true, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewEngine made = new_engine(test::kRate);
    EngineShared& shared = *made.engine.shared;
    add_tone_source(shared.project);
    shared.project.document.prefs.monitor_when_editing = c.monitor_switch;
    EXPECT_FALSE(update_monitor_audio(shared));  // nothing asked
    monitor_audition_note(shared.monitor, c.note);
    EXPECT_EQ(update_monitor_audio(shared), c.published);
    EXPECT_FALSE(update_monitor_audio(shared));  // the request was consumed either way
    const auto excerpt = load_hazard_value(shared.monitor.excerpt);
    if (!c.published) {
      EXPECT_TRUE(excerpt->channels.empty());
      continue;
    }
    ASSERT_EQ(excerpt->channels.size(), 1u);
    EXPECT_EQ(excerpt->channels[0].size(), 2400u);  // 50 ms
    EXPECT_EQ(excerpt->request_token, shared.monitor.request_token.load());
    EXPECT_EQ(excerpt->serial, 1u);
  }
}

}  // namespace
}  // namespace nv
