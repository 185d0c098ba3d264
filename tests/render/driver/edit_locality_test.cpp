// An edit of one note after a macro has edited every note: the render may
// chain through the phrase (one region, one engine choice, grains walked in
// order), but every untouched note must sound as it did, in level and pitch,
// also where the level match measures each note over its transitions.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "render/common/render_config.hpp"
#include "render/driver/render_source.hpp"
#include "render_fixtures.hpp"

namespace nv::render {
namespace {

// A legato phrase of seven notes of 0.4 s after 0.2 s of silence, each off
// its semitone by a few tens of cents and sung with a 5 Hz vibrato.
constexpr double kLead = 0.2, kNoteSeconds = 0.4;
constexpr int kNotes = 7;
constexpr int kSemitones[kNotes] = {0, 2, 4, 5, 7, 5, 4};
constexpr double kDetune[kNotes] = {30, -25, 40, -35, 20, -40, 35};

double phrase_hz(double t) {
  const double at = (t - kLead) / kNoteSeconds;
  if (at < 0 || at >= kNotes) return 0.0;
  const int i = static_cast<int>(at);
  const double cents = 100.0 * kSemitones[i] + kDetune[i] + 20.0 * std::sin(2 * M_PI * 5.0 * t);
  return 262.0 * std::exp2(cents / 1200.0);
}

struct Phrase {
  AudioBuffer audio;
  DetectionData analysis;
  std::vector<Note> notes;
};

Phrase make_phrase() {
  Phrase p;
  p.audio = test::make_tone(kLead + kNotes * kNoteSeconds + 0.3, phrase_hz, 6);
  p.analysis = test::make_detection(p.audio, phrase_hz);
  for (int i = 0; i < kNotes; ++i) {
    const auto start = static_cast<std::int64_t>((kLead + i * kNoteSeconds) * test::kRate);
    const auto end = static_cast<std::int64_t>((kLead + (i + 1) * kNoteSeconds) * test::kRate);
    Note n = test::make_note(static_cast<std::uint64_t>(i + 1), start, end, phrase_hz);
    n.analysed.plausibility = 1.0f;
    // What a pitch correction leaves: every note moved onto its semitone.
    n.edits.pitch_offset_cents = static_cast<float>(-kDetune[i]);
    p.notes.push_back(std::move(n));
  }
  return p;
}

AudioBuffer render(const Phrase& p, const std::vector<Note>& notes, RenderEngine engine,
                   const RenderConfig& config) {
  RenderInput in;
  in.audio = &p.audio;
  in.analysis = &p.analysis;
  in.notes = notes;
  in.params.engine = engine;
  return render_source(in, config);
}

// The note every test edits (by +300 cents) and the reach of its
// transitions into each neighbour; the rest of a note is its own sound.
constexpr int kEdited = 3;
constexpr std::size_t kTransition = test::kRate / 10;

// The samples of untouched note `i` outside the edited note's transitions.
struct OwnSound {
  std::size_t from, to;
};
OwnSound own_sound(const Phrase& p, int i) {
  OwnSound s{static_cast<std::size_t>(p.notes[i].span.start),
             static_cast<std::size_t>(p.notes[i].span.end)};
  if (i == kEdited + 1) s.from += kTransition;
  if (i == kEdited - 1) s.to -= kTransition;
  return s;
}

double level_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-30);
}

TEST(EditLocality, AnEditAfterAMacroLeavesTheOtherNotesSoundingAsTheyDid) {
  const Phrase p = make_phrase();
  std::vector<Note> edited = p.notes;
  edited[kEdited].edits.pitch_offset_cents += 300.0f;
  // With and without the level match, which measures each processed note
  // over its whole span, the transitions into its neighbours included.
  RenderConfig matched = default_render_config();
  matched.repair.level_match = true;
  for (const RenderConfig& config : {default_render_config(), matched})
    for (RenderEngine engine : {RenderEngine::auto_, RenderEngine::psola, RenderEngine::harmonic,
                                RenderEngine::resample}) {
      SCOPED_TRACE(render_engine_names[static_cast<std::size_t>(engine)]);
      SCOPED_TRACE(config.repair.level_match ? "level match" : "no level match");
      const AudioBuffer a = render(p, p.notes, engine, config);
      const AudioBuffer b = render(p, edited, engine, config);
      ASSERT_EQ(a.channels[0].size(), b.channels[0].size());
      for (int i = 0; i < kNotes; ++i) {
        if (i == kEdited) continue;
        SCOPED_TRACE(i);
        const auto [from, to] = own_sound(p, i);
        const auto& x = a.channels[0];
        const auto& y = b.channels[0];
        // The neighbours too, outside their transitions: every untouched
        // note within 0.1 dB and half a cent.
        const double db = 0.1, cents = 0.5;
        EXPECT_NEAR(level_db(y, from, to), level_db(x, from, to), db);
        const double hz_a = test::autocorr_hz(x, from, to);
        const double hz_b = test::autocorr_hz(y, from, to);
        ASSERT_GT(hz_a, 0.0);
        EXPECT_NEAR(1200.0 * std::log2(hz_b / hz_a), 0.0, cents);
      }
      // A fixed engine leaves everything before the edited note's lead-in
      // (0.08 s), its grains and the partials pass's frames (0.155 s in all)
      // as it was, sample for sample. The automatic choice may change the
      // engine of the whole phrase.
      if (engine != RenderEngine::auto_) {
        const auto before = static_cast<std::size_t>(p.notes[kEdited].span.start) - 2 * kTransition;
        for (std::size_t i = 0; i < before; ++i)
          if (a.channels[0][i] != b.channels[0][i]) {
            ADD_FAILURE() << "sample " << i << " changed, "
                          << (p.notes[kEdited].span.start - static_cast<std::int64_t>(i)) /
                                 double(test::kRate)
                          << " s before the edited note";
            break;
          }
      }
    }
}

// One channel of the phrase: six equal harmonics of `phrase_hz`, scaled by
// `gain`, `delay` samples late, and partial k's phase turned by
// drift * (k - 1) / 5 * sin(2 pi 0.7 t) radians: a path to the microphone
// whose phase changes with frequency and slowly in time, as a room's does.
std::vector<float> phrase_channel(std::size_t n, float gain, std::size_t delay, double drift) {
  std::vector<float> x(n, 0.0f);
  double phase = 0.0;
  for (std::size_t i = 0; i + delay < n; ++i) {
    const double t = static_cast<double>(i) / test::kRate;
    const double f = phrase_hz(t);
    if (!(f > 0.0)) continue;
    const double turn = drift * std::sin(2.0 * M_PI * 0.7 * t);
    double v = 0.0;
    for (int k = 1; k <= 6; ++k)
      if (k * f < test::kRate / 2.0) v += std::sin(k * phase + turn * (k - 1) / 5.0) / 6.0;
    x[i + delay] = static_cast<float>(0.3 * gain * v);
    phase += 2.0 * M_PI * f / test::kRate;
  }
  return x;
}

// A room's late sound on a channel: `gain` of it again `delay` samples
// later, and noise at `noise` of full scale (uniform, fixed seed).
void add_room(std::vector<float>& x, float gain, std::size_t delay, float noise) {
  for (std::size_t i = x.size(); i-- > delay;) x[i] += gain * x[i - delay];
  std::uint32_t state = 12345u;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v += noise * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
}

// The angle by which the second channel's component at `hz` lags the
// first's over the `length` samples from `from` (Hann window).
double channel_turn(const AudioBuffer& a, std::size_t from, std::size_t length, double hz) {
  std::complex<double> z[2];
  for (std::size_t ch = 0; ch < 2; ++ch)
    for (std::size_t i = 0; i < length; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / length);
      z[ch] += w * a.channels[ch][from + i] *
               std::polar(1.0, -2 * M_PI * hz * static_cast<double>(from + i) / test::kRate);
    }
  return std::arg(z[0] * std::conj(z[1]));
}

double sum_level_db(const AudioBuffer& a, std::size_t from, std::size_t to) {
  std::vector<float> sum(a.channels[0].size());
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = a.channels[0][i] + a.channels[1][i];
  return level_db(sum, from, to);
}

// The resampling engine as the program runs it: unvoiced holds, jumps of
// several periods, and holds and louder marks released locally, each
// decided on what the walk reads and has built.
RenderConfig walk_decisions_config() {
  RenderConfig config = default_render_config();
  ResampleConfig& r = config.resample;
  r.unvoiced_hold = true;
  r.hold_start_max_cycles = 2.0;
  r.hold_keep_min_correlation = 0.0;
  r.hold_keep_moves = true;
  r.jump_period_max_multiple = 5;
  r.event_threshold_periods = 0.6;
  r.event_search_periods = 0.0;
  r.hold_release_louder_db = 3.0;
  r.hold_release_local = true;
  r.hold_release_local_voiced = true;
  r.hold_release_local_voiced_align = true;
  r.hold_release_local_voiced_whole_periods = true;
  return config;
}

TEST(EditLocality, AStereoSourceKeepsItsChannelsPhaseRelationAfterAnEdit) {
  // The channels of one region are analysed and synthesised each on its
  // own; a pitch edit must turn both channels' harmonics alike, so that
  // after the edited note their sum (what a fold to one channel hears)
  // keeps its level as each channel keeps its own.
  struct Case {
    const char* name;
    float gain;
    std::size_t delay;
    double drift;  // the second channel's own phase path
    // The second channel's room (`add_room`): an echo's gain and delay,
    // and its noise. Its periods and unvoiced stretches then correlate
    // otherwise than the first channel's, so that grain decisions made on
    // each channel's own samples would differ.
    float echo = 0.0f;
    std::size_t echo_delay = 0;
    float noise = 0.0f;
  };
  const Case cases[] = {
      {"identical channels", 1.0f, 0, 0.0},
      {"a scaled copy", 0.5f, 0, 0.0},
      {"delayed by 20 samples", 0.8f, 20, 0.0},
      {"a phase path of its own", 0.8f, 5, 1.5},
      {"an echo and noise of its own", 0.8f, 5, 1.5, 0.5f, 613, 0.01f},
  };
  struct Engine {
    RenderEngine engine;
    RenderConfig config;
    const char* settings;
    bool keeps_turns;  // each partial's turn between the channels inside the edited note
  };
  // The harmonic engine holds the edited output's deviations alongside its
  // syntheses, before them (an edited plan of its own) or after them (the
  // phase landing).
  RenderConfig own_plan = default_render_config();
  own_plan.harmonic.weak_deviation_median = true;
  RenderConfig landing = default_render_config();
  landing.harmonic.phase_land_periods = 2.0;
  const Engine engines[] = {
      {RenderEngine::harmonic, default_render_config(), "default", true},
      {RenderEngine::harmonic, own_plan, "an edited plan of its own", true},
      {RenderEngine::harmonic, landing, "the phase landing", true},
      {RenderEngine::psola, default_render_config(), "default", false},
      {RenderEngine::resample, default_render_config(), "default", true},
      {RenderEngine::resample, walk_decisions_config(), "holds, jumps and releases", true},
  };
  for (const auto& [engine, config, settings, keeps_turns] : engines)
    for (const Case& c : cases) {
      SCOPED_TRACE(render_engine_names[static_cast<std::size_t>(engine)]);
      SCOPED_TRACE(settings);
      SCOPED_TRACE(c.name);
      Phrase p = make_phrase();
      const std::size_t n = p.audio.channels[0].size();
      p.audio.channels = {phrase_channel(n, 1.0f, 0, 0.0),
                          phrase_channel(n, c.gain, c.delay, c.drift)};
      add_room(p.audio.channels[1], c.echo, c.echo_delay, c.noise);
      std::vector<Note> edited = p.notes;
      edited[kEdited].edits.pitch_offset_cents += 300.0f;
      const AudioBuffer a = render(p, p.notes, engine, config);
      const AudioBuffer b = render(p, edited, engine, config);
      ASSERT_EQ(b.channels.size(), 2u);
      if (c.drift == 0.0 && c.gain == 1.0f && c.delay == 0) {
        EXPECT_EQ(a.channels[0], a.channels[1]);
        EXPECT_EQ(b.channels[0], b.channels[1]);
        // The shared offsets are the ones the first channel integrates on
        // its own: the channel renders as the same source in mono does.
        Phrase mono = p;
        mono.audio.channels.resize(1);
        EXPECT_EQ(render(mono, edited, engine, config).channels[0], b.channels[0]);
      }
      for (int i = 0; i < kNotes; ++i) {
        if (i == kEdited) continue;
        SCOPED_TRACE(i);
        const auto [from, to] = own_sound(p, i);
        for (std::size_t ch = 0; ch < 2; ++ch)
          EXPECT_NEAR(level_db(b.channels[ch], from, to), level_db(a.channels[ch], from, to), 0.1)
              << "channel " << ch;
        EXPECT_NEAR(sum_level_db(b, from, to), sum_level_db(a, from, to), 0.1) << "the sum";
      }
      // Inside the edited note's own sound each partial of the second
      // channel keeps its turn against the first's as the unedited render
      // has it (an echo makes the channels' partials differ in level, not
      // only in turn). The harmonic engine's hold keeps the partials
      // harmonic there: held on each channel's own measured phases, it
      // would freeze each channel's turns where the shifted stretch began.
      if (keeps_turns && c.echo == 0.0f) {
        const auto from = static_cast<std::size_t>(p.notes[kEdited].span.start) + kTransition;
        const auto to = static_cast<std::size_t>(p.notes[kEdited].span.end) - kTransition;
        const std::size_t w = test::kRate / 50;
        for (std::size_t f = from; f + w <= to; f += w / 2) {
          const double t = (static_cast<double>(f) + w / 2.0) / test::kRate;
          const double hz = phrase_hz(t) * std::exp2(-kDetune[kEdited] / 1200.0);
          for (int k = 1; k <= 4; ++k) {
            const double before = channel_turn(a, f, w, k * hz);
            const double after = channel_turn(b, f, w, k * hz * std::exp2(300.0 / 1200.0));
            EXPECT_NEAR(std::remainder(after - before, 2 * M_PI), 0.0, 0.15)
                << "partial " << k << " at " << t << " s";
          }
        }
      }
    }
}

TEST(EditLocality, AStereoSourceWithASilentFirstChannelRendersItsOtherChannelAsInMono) {
  // The grains of every channel follow one channel's marks: a silent first
  // channel must not be that one, or the second channel's grains would be
  // placed on silence (and a small shift pass it through unshifted).
  Phrase p = make_phrase();
  const std::size_t n = p.audio.channels[0].size();
  Phrase mono = p;
  mono.audio.channels = {phrase_channel(n, 0.8f, 5, 1.5)};
  p.audio.channels = {std::vector<float>(n, 0.0f), mono.audio.channels[0]};
  std::vector<Note> edited = p.notes;
  edited[kEdited].edits.pitch_offset_cents += 300.0f;
  for (RenderEngine engine :
       {RenderEngine::harmonic, RenderEngine::psola, RenderEngine::resample}) {
    SCOPED_TRACE(render_engine_names[static_cast<std::size_t>(engine)]);
    const AudioBuffer b = render(p, edited, engine, default_render_config());
    ASSERT_EQ(b.channels.size(), 2u);
    EXPECT_EQ(render(mono, edited, engine, default_render_config()).channels[0], b.channels[1]);
  }
}

}  // namespace
}  // namespace nv::render
