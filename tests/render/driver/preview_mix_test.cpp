// The preview modes, the note preview, the measurement render and the export
// mix.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "render/driver/export_mix.hpp"
#include "render/driver/measure_render.hpp"
#include "render/driver/note_preview.hpp"
#include "render/driver/render_fixtures.hpp"
#include "render/driver/render_source.hpp"
#include "render/driver/synth_tones.hpp"

namespace nv::render {
namespace {

using test::kRate;

using Source = test::ToneSource;

// The tone source with six harmonics.
Source make_source(std::size_t channels = 1) {
  return test::make_tone_source(channels, 6);
}

// The source's input as the preview modes see it: played as the source, with
// the synth.
RenderInput preview_input(const Source& s) {
  // The returned input refers to the notes and analysis held in `s` instead of owning copies, so
  // `s` must outlive it, and a change to a note's fields in `s` still reaches the render.
  RenderInput in = s.input();
  in.play_source = true;
  in.play_synth = true;
  return in;
}

// Bounds `to` by the buffer's size, and an empty range gives 0. A NaN sample is passed over,
// because std::max(p, NaN) compares p < NaN, finds it false and keeps p. A caller that must rule
// out NaN needs its own check.
float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::abs(x[i]));
  return p;
}

// The fixture's note covers samples 4800 to 43200, which is why the silence checks end and begin
// there. The synth writes one tone to both channels, so they must be equal to the bit.
TEST(SynthTones, TonesFollowTheFramesAndRiseOverTheFade) {
  Source s = make_source(2);
  s.analysis.pitch[100] = std::numeric_limits<float>::quiet_NaN();  // plays at the centre
  RenderInput in = preview_input(s);
  in.params.preview = PreviewMode::synth;
  const RenderConfig config = default_render_config();
  const auto tones = render_synth_tones(in, config);
  ASSERT_TRUE(tones);
  ASSERT_EQ(tones->channels.size(), 2u);
  EXPECT_EQ(tones->channels[0], tones->channels[1]);
  const auto& x = tones->channels[0];
  EXPECT_EQ(peak(x, 0, 4800), 0.0f);
  EXPECT_EQ(peak(x, 43200, x.size()), 0.0f);
  // Measured over 0.4 s well inside the note, away from both fades.
  EXPECT_NEAR(test::zero_crossing_hz(x, 14400, 33600), 220.0, 0.5);
  // The first sample of the note is at envelope 0, the fade is 240 samples.
  EXPECT_EQ(x[4800], 0.0f);
  // The first 30 samples cover an eighth of the fade. Even a linear rise would only reach 29 /
  // 240, about 0.12 of the full level, so 0.3 leaves room for the shape of the envelope and for
  // the tone's phase.
  EXPECT_LT(peak(x, 4800, 4830), 0.3f * peak(x, 5100, 6000));

  // Two overlapping notes add.
  s.notes.push_back(s.notes[0]);
  // The input taken before the push_back does not cover the added note, so the notes have to be
  // assigned again.
  in.notes = s.notes;
  const auto both = render_synth_tones(in, config);
  ASSERT_TRUE(both);
  EXPECT_NEAR(both->channels[0][20000], 2.0f * x[20000], 1e-6f);
}

// Two outcomes are kept apart here: with the synth preview on, a note that does not count still
// yields a buffer, filled with zeros; with the preview off there is no buffer at all.
TEST(SynthTones, NotesThatDoNotCountAndSilentSettingsGiveNoTone) {
  struct Case {
    const char* name;
    // Takes all three objects so that a row can change the source, the input or the configuration,
    // whichever its condition lives in.
    std::function<void(Source&, RenderInput&, RenderConfig&)> change;
  };
  const std::vector<Case> cases{
      {"plausibility 0",
       [](Source& s, RenderInput&, RenderConfig&) { s.notes[0].analysed.plausibility = 0.0f; }},
      {"muted", [](Source& s, RenderInput&, RenderConfig&) { s.notes[0].edits.muted = true; }},
      {"potential, not activated",
       [](Source& s, RenderInput&, RenderConfig&) { s.notes[0].kind = NoteKind::potential; }},
      {"volume -200 dB",
       [](Source&, RenderInput& in, RenderConfig&) { in.params.synth_volume_db = -200.0f; }},
      {"no harmonics (a record built in code)",
       [](Source&, RenderInput&, RenderConfig& c) { c.preview.synth_harmonics = 0; }},
      {"no detection frames",
       [](Source& s, RenderInput&, RenderConfig&) {
         s.analysis.pitch.clear();
         s.analysis.rms.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s = make_source();
    RenderInput in = preview_input(s);
    in.params.preview = PreviewMode::synth;
    RenderConfig config = default_render_config();
    // Runs after the input was built. Changes to `s` are seen because the input refers to it, and
    // a fresh source, input and configuration per row keep one row's change out of the next.
    c.change(s, in, config);
    const auto tones = render_synth_tones(in, config);
    ASSERT_TRUE(tones);
    EXPECT_EQ(peak(tones->channels[0], 0, tones->channels[0].size()), 0.0f);
  }
  // An activated potential note plays; NaN levels play nothing, never NaN.
  Source s = make_source();
  s.notes[0].kind = NoteKind::potential;
  s.notes[0].edits.assignment.activated = true;
  // One frame out of all keeps a usable level. Sound must therefore come from around frame 80,
  // while the NaN levels on both sides of it must not leak into the fades between frames.
  for (float& v : s.analysis.rms) v = std::numeric_limits<float>::quiet_NaN();
  s.analysis.rms[80] = 0.1f;
  RenderInput in = preview_input(s);
  in.params.preview = PreviewMode::synth;
  const auto tones = render_synth_tones(in, default_render_config());
  EXPECT_GT(peak(tones->channels[0], 0, 48000), 0.0f);
  // Needed beside the peak check, which skips NaN samples and would pass with them present.
  for (float v : tones->channels[0]) ASSERT_TRUE(std::isfinite(v));
  in.params.preview = PreviewMode::off;
  EXPECT_FALSE(render_synth_tones(in, default_render_config()));
}

// The preview's edit replaces the note's own and is not added to it. The result is 300 cents above
// 220 Hz, about 261.6 Hz; stacked on the note's -500 cents it would be 200 cents below, about 196
// Hz, and a mute left in place would give silence.
TEST(SynthTones, ReRenderModesApplyOneFixedEdit) {
  Source s = make_source();
  s.notes[0].edits.muted = true;  // unmuted by the preview
  s.notes[0].edits.pitch_offset_cents = -500.0f;
  RenderInput in = preview_input(s);
  const RenderConfig config = default_render_config();
  in.params.preview = PreviewMode::pitch;
  const auto pitched = render_synth_tones(in, config);
  ASSERT_TRUE(pitched);
  EXPECT_NEAR(1200.0 * std::log2(test::autocorr_hz(pitched->channels[0], 14400, 33600) / 220.0),
              300.0, 3.0);
  in.params.preview = PreviewMode::tempo;
  const auto slower = render_synth_tones(in, config);
  ASSERT_TRUE(slower);
  EXPECT_GT(slower->channels[0].size(), s.audio.channels[0].size());  // 43200 × 1.25 = 54000
  // The copy keeps identity and assignment and drops every other edit.
  Note n = s.notes[0];
  n.edits.assignment.forced_pitch_cents = 6000.0f;
  n.edits.time.start_delta = 5;
  n.edits.gain_db = 3.0f;
  const Note c = preview_note_copy(n);
  EXPECT_EQ(c.id, n.id);
  EXPECT_EQ(c.span, n.span);
  EXPECT_EQ(c.edits.assignment, n.edits.assignment);
  // Default edits plus the assignment: comparing whole NoteEdits catches a leftover mute, pitch
  // offset, time or gain edit in one check.
  NoteEdits reset;
  reset.assignment = n.edits.assignment;
  EXPECT_EQ(c.edits, reset);
}

TEST(SynthTones, SibilanceKeepsOrRemovesTheSibilantRanges) {
  struct Case {
    float pct;
    float inside, outside;  // gains well inside and well outside the range
  };
  // A positive percentage turns down what lies outside the sibilants, a negative one what lies
  // inside, and the other side stays at 1. At 50 the outside gain is 1 - 0.5 = 0.5. Values past
  // the ends act as the ends: -250 gives the gains of -100.
  for (Case c : {Case{100.0f, 1.0f, 0.0f}, Case{-100.0f, 0.0f, 1.0f}, Case{0.0f, 1.0f, 1.0f},
                 Case{50.0f, 1.0f, 0.5f}, Case{-250.0f, 0.0f, 1.0f}}) {
    SCOPED_TRACE(c.pct);
    Source s = make_source();
    s.notes[0].analysed.sibilants = {sample_span_new(20000, 24000)};
    RenderInput in = preview_input(s);
    in.params.preview = PreviewMode::sibilance;
    in.params.preview_sibilance_pct = c.pct;
    const auto out = render_synth_tones(in, default_render_config());
    ASSERT_TRUE(out);
    const auto& x = out->channels[0];
    const auto& src = s.audio.channels[0];
    EXPECT_FLOAT_EQ(x[22000], src[22000] * c.inside);
    EXPECT_FLOAT_EQ(x[10000], src[10000] * c.outside);
    // At 0 both gains are 1, so the ramps at the edges must vanish too and the whole buffer must
    // equal the source.
    if (c.pct == 0.0f) {
      EXPECT_EQ(x, src);
    }
  }
  // The ramp is 2L = 240 samples centred on each edge.
  Source s = make_source();
  s.notes[0].analysed.sibilants = {sample_span_new(20000, 24000)};
  RenderInput in = preview_input(s);
  in.params.preview = PreviewMode::sibilance;
  in.params.preview_sibilance_pct = 100.0f;
  const auto out = render_synth_tones(in, default_render_config());
  // At 100 % the gain climbs from 0 outside to 1 inside: 0 at sample 19880, one half on the edge
  // at 20000, and 1 from 20120, where the source comes through unchanged.
  EXPECT_EQ(out->channels[0][20000 - 120], 0.0f);
  EXPECT_FLOAT_EQ(out->channels[0][20000], s.audio.channels[0][20000] * 0.5f);
  EXPECT_EQ(out->channels[0][20000 + 120], s.audio.channels[0][20000 + 120]);
}

TEST(NotePreview, SpansAreCentredAndAtMostTheMaximum) {
  struct Case {
    std::int64_t start, end, max_len, want_start, want_end;
  };
  // A note longer than the maximum loses the same amount at both ends: 10 samples cut to 4 drop 3
  // on each side, giving 103 to 107. The result has at least one sample, so an empty note at 100
  // gives 100 to 101 and a maximum of 0 counts as 1: (100 - 1) / 2 rounds down to 49, giving 149
  // to 150.
  for (Case c :
       {Case{100, 110, 100, 100, 110}, Case{100, 110, 4, 103, 107}, Case{100, 100, 50, 100, 101},
        Case{100, 101, 50, 100, 101}, Case{100, 200, 0, 149, 150}}) {
    Note n;
    n.span = {c.start, c.end};
    EXPECT_EQ(note_preview_span(n, c.max_len), sample_span_new(c.want_start, c.want_end))
        << c.start << " " << c.end << " " << c.max_len;
  }
}

TEST(NotePreview, RendersTheShiftedStretchOnEveryChannelAtSourceTiming) {
  Source s = make_source(2);
  s.notes[0].edits.time.start_delta = 2400;  // ignored by the preview
  s.notes[0].edits.time.end_delta = 2400;
  RenderInput in = preview_input(s);
  const RenderConfig config = default_render_config();
  // The stretch is given in source samples and the result has its length, 33600 - 14400 = 19200,
  // whatever the note's time edits say.
  const auto out = render_note_preview(in, s.notes[0], 300.0, 14400, 33600, config);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 19200u);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_NEAR(1200.0 * std::log2(test::autocorr_hz(out[0], 0, 19200) / 220.0), 300.0, 3.0);
  // Shift 0 without edits renders the stretch at its own pitch.
  const auto same = render_note_preview(in, make_source().notes[0], 0.0, 14400, 33600, config);
  EXPECT_NEAR(test::autocorr_hz(same[0], 0, 19200), 220.0, 0.5);
  // Empty and hostile stretches and shifts.
  EXPECT_EQ(render_note_preview(in, s.notes[0], 0.0, 500, 400, config),
            (std::vector<std::vector<float>>(2)));
  // A stretch that cannot be rendered still returns one empty vector per channel, so a caller may
  // index the channels without checking first. An end at the top of the int64 range must be turned
  // down before a buffer of that size is asked for.
  EXPECT_EQ(
      render_note_preview(in, s.notes[0], 0.0, 0, std::numeric_limits<std::int64_t>::max(), config),
      (std::vector<std::vector<float>>(2)));
  // Only finite samples are asked for here; what pitch such a shift ends up at is left open.
  for (double shift : {std::nan(""), 1e9}) {
    const auto r = render_note_preview(in, s.notes[0], shift, 14400, 16000, config);
    for (float v : r[0]) ASSERT_TRUE(std::isfinite(v));
  }
}

// The conditions are switched on one after another on the same input and configuration, so the
// order of the steps matters: each check builds on the settings left by those before it.
TEST(MeasureRender, OnlyBypassedResamplingRegionsWithOffsetsAnswer) {
  Source s = make_source();
  s.notes[0].edits.pitch_offset_cents = 5.0f;  // well inside the quiet bypass
  RenderInput in = preview_input(s);
  // preview_input() turns both on, and a render that plays the source has no rendered notes to
  // report, as the check further down shows.
  in.play_source = false;
  in.play_synth = false;
  in.params.engine = RenderEngine::auto_;
  RenderConfig config = default_render_config();
  EXPECT_TRUE(measure_rendered_notes(in, config).empty());  // bypass off by default
  config.resample.quiet_bypass = true;
  config.small_shift.engine = RenderEngine::resample;
  config.resample.bypass_cents = 0.0;
  // A steady tone is periodic: not passed through quietly.
  EXPECT_TRUE(measure_rendered_notes(in, config).empty());
  config.resample.quiet_bypass_periodicity = 2.0;  // every region counts as quiet
  EXPECT_EQ(measure_rendered_notes(in, config), std::vector<std::uint64_t>{1});
  // A note inside the region whose offset is not a number counts as offset
  // (the render reads it as none).
  s.notes.push_back(s.notes[0]);
  s.notes[1].id = 2;
  // Starts inside the first note and runs on past its end at 43200.
  s.notes[1].span = {40000, 47000};
  s.notes[1].edits.pitch_offset_cents = std::numeric_limits<float>::quiet_NaN();
  in.notes = s.notes;
  EXPECT_EQ(measure_rendered_notes(in, config), (std::vector<std::uint64_t>{1, 2}));
  in.play_source = true;
  EXPECT_TRUE(measure_rendered_notes(in, config).empty());
  in.play_source = false;
  in.params.engine = RenderEngine::psola;  // PSOLA regions never answer
  EXPECT_TRUE(measure_rendered_notes(in, config).empty());
  Source empty = make_source();
  // Audio without channels must give an empty answer, not a read of channel 0.
  empty.audio.channels.clear();
  RenderInput none = preview_input(empty);
  none.play_source = false;
  EXPECT_TRUE(measure_rendered_notes(none, config).empty());
}

// A document of one source on the given tracks.
struct Project {
  Document doc = new_document(kRate);
  std::shared_ptr<const AudioBuffer> audio;
  // The function returned holds its own shared_ptr, so it stays valid after the Project is gone.
  // Ids other than 1 yield a null buffer.
  AudioLookup lookup() const {
    return [a = audio](std::uint32_t id) { return id == 1 ? a : nullptr; };
  }
};

// Builds the document from copies of a tone source's audio, notes and detection, since that source
// ends with this function.
Project make_project(std::size_t channels, std::size_t tracks) {
  Project p;
  Source s = make_source(channels);
  p.audio = std::make_shared<const AudioBuffer>(s.audio);
  // Qualified because plain `Source` names the test's tone source in this file.
  nv::Source src;
  src.id = 1;
  src.notes = s.notes;
  src.detection = std::make_shared<DetectionData>(s.analysis);
  src.detection->params.engine = RenderEngine::psola;
  p.doc.sources.push_back(std::move(src));
  for (std::size_t t = 0; t < tracks; ++t) {
    Track track;
    track.id = static_cast<std::uint32_t>(t + 1);
    // Source 1 placed at mix sample 1000, from source sample 0, for 48000 samples. Mix sample 1000
    // + k therefore holds source sample k: the checks at 21000 compare with x[20000], and the mix
    // is 49000 samples long.
    track.clips.push_back(Clip{1, 1000, 0, 48000});
    p.doc.tracks.push_back(track);
  }
  return p;
}

TEST(ExportMix, TracksClipsGainAndPan) {
  const RenderConfig config = default_render_config();
  // Without clips or range: no samples, one channel.
  Document empty = new_document(kRate);
  // Asked for 0 channels, the mix still has one.
  const AudioBuffer none = render_export_mix(empty, nullptr, std::nullopt, 0, config);
  EXPECT_EQ(none.channels.size(), 1u);
  EXPECT_EQ(audio_frames(none), 0u);

  Project p = make_project(1, 1);
  const std::vector<float>& x = p.audio->channels[0];
  struct Case {
    const char* name;
    float pan;
    float left, right;
  };
  // Pan only turns down the side it moves away from, and the other stays at full level: 0.5 gives
  // left 1 - 0.5 = 0.5 and right 1, and the centre leaves both at 1. Values beyond the range act
  // as its end, so 7 equals 1.
  for (Case c : {Case{"left", -1.0f, 1.0f, 0.0f}, Case{"centre", 0.0f, 1.0f, 1.0f},
                 Case{"half right", 0.5f, 0.5f, 1.0f}, Case{"beyond", 7.0f, 0.0f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    p.doc.tracks[0].pan = c.pan;
    const AudioBuffer mix = render_export_mix(p.doc, p.lookup(), std::nullopt, 2, config);
    ASSERT_EQ(audio_frames(mix), 49000u);
    // Exact equality works because the notes carry no edits, so the source's samples are used as
    // they are, and the gains 0, 0.5 and 1 multiply a float without rounding.
    EXPECT_EQ(mix.channels[0][1000 + 20000], c.left * x[20000]);
    EXPECT_EQ(mix.channels[1][1000 + 20000], c.right * x[20000]);
    EXPECT_EQ(mix.channels[0][999], 0.0f);
  }
  p.doc.tracks[0].pan = 0.0f;
  // A range that starts inside the clip cuts it there.
  const AudioBuffer cut =
      render_export_mix(p.doc, p.lookup(), sample_span_new(11000, 12000), 1, config);
  ASSERT_EQ(audio_frames(cut), 1000u);
  // Mix sample 11000 lies 10000 samples into the clip that starts at 1000.
  EXPECT_EQ(cut.channels[0][0], x[10000]);

  // Solo, mute and the editing mix.
  Project two = make_project(1, 2);
  const AudioBuffer both = render_export_mix(two.doc, two.lookup(), std::nullopt, 1, config);
  EXPECT_EQ(both.channels[0][21000], 2.0f * x[20000]);
  two.doc.tracks[0].solo = true;
  two.doc.tracks[1].muted = true;
  EXPECT_EQ(render_export_mix(two.doc, two.lookup(), std::nullopt, 1, config).channels[0][21000],
            x[20000]);
  two.doc.tracks[0].muted = true;  // muted even when solo
  EXPECT_EQ(render_export_mix(two.doc, two.lookup(), std::nullopt, 1, config).channels[0][21000],
            0.0f);
  Project ref = make_project(1, 1);
  // The configuration's editing mix acts on tracks that are not editable. It is a plain factor
  // held between 0 and 2: -1 silences the track and 3 plays it at twice its level.
  ref.doc.tracks[0].editable = false;
  RenderConfig quiet = config;
  quiet.editing_mix = -1.0f;
  EXPECT_EQ(render_export_mix(ref.doc, ref.lookup(), std::nullopt, 1, quiet).channels[0][21000],
            0.0f);
  quiet.editing_mix = 3.0f;
  EXPECT_EQ(render_export_mix(ref.doc, ref.lookup(), std::nullopt, 1, quiet).channels[0][21000],
            2.0f * x[20000]);

  // Levels a project file may hold but the track commands never set play at
  // the top of the track's range, +24 dB; the silence around a clip stays 0.
  struct Level {
    const char* name;
    float gain_db, editing_mix_db;
    bool editable;
  };
  const float most = std::numeric_limits<float>::max();
  // Converted as they stand, such levels would overflow to an infinite gain, and infinity times a
  // zero sample is NaN. That is why the silent sample before the clip is checked along with a loud
  // one; +24 dB is a factor of about 15.85.
  for (Level c : {Level{"gain at the float's top", most, 0.0f, true},
                  Level{"gain just below", 3.4e38f, 0.0f, true},
                  Level{"editing mix at the float's top", 0.0f, most, false}}) {
    SCOPED_TRACE(c.name);
    Project loud = make_project(1, 1);
    loud.doc.tracks[0].gain_db = c.gain_db;
    loud.doc.tracks[0].editing_mix_db = c.editing_mix_db;
    loud.doc.tracks[0].editable = c.editable;
    const AudioBuffer mix = render_export_mix(loud.doc, loud.lookup(), std::nullopt, 1, config);
    EXPECT_EQ(mix.channels[0][999], 0.0f);
    EXPECT_FLOAT_EQ(mix.channels[0][21000], db_to_gain(24.0f) * x[20000]);
  }
}

TEST(ExportMix, SourcesAreRenderedUnlessComparedOrMissing) {
  const RenderConfig config = default_render_config();
  Project p = make_project(1, 1);
  // The edit makes the render differ from the source, so the checks below can tell which of the
  // two was mixed.
  p.doc.sources[0].notes[0].edits.pitch_offset_cents = 300.0f;
  const std::vector<float>& x = p.audio->channels[0];
  const AudioBuffer rendered = render_export_mix(p.doc, p.lookup(), std::nullopt, 1, config);
  EXPECT_NE(rendered.channels[0][21000], x[20000]);
  p.doc.compare = true;
  EXPECT_EQ(render_export_mix(p.doc, p.lookup(), std::nullopt, 1, config).channels[0][21000],
            x[20000]);
  // Reset first, so that the unavailable audio alone accounts for the source being played
  // unrendered.
  p.doc.compare = false;
  p.doc.sources[0].audio_unavailable = true;
  EXPECT_EQ(render_export_mix(p.doc, p.lookup(), std::nullopt, 1, config).channels[0][21000],
            x[20000]);
  // A clip of an unknown source or without audio is skipped.
  p.doc.tracks[0].clips.push_back(Clip{9, 0, 0, 100});
  // Skipped clips add no sound, yet the length still comes from the clips: with no lookup at all,
  // the clip at 1000 of 48000 samples makes it 49000.
  EXPECT_EQ(audio_frames(render_export_mix(p.doc, nullptr, std::nullopt, 1, config)), 49000u);
}

// The numbers passed to mix_clip are the destination in the mix, the start in the rendered buffer
// and the length, then gain and pan. Samples outside either buffer are left out, and the rest is
// added to what the mix already holds.
TEST(ExportMix, MixClipChannelRulesAndEdges) {
  AudioBuffer stereo = audio_buffer_silence(kRate, 2, 4);
  stereo.channels[0] = {1, 2, 3, 4};
  stereo.channels[1] = {10, 20, 30, 40};
  AudioBuffer mono = audio_buffer_silence(kRate, 1, 6);
  mix_clip(mono, stereo, 1, 0, 10, 1.0f, -1.0f);  // first channel only, no pan
  EXPECT_EQ(mono.channels[0], (std::vector<float>{0, 1, 2, 3, 4, 0}));
  AudioBuffer quad = audio_buffer_silence(kRate, 4, 2);
  // Rendered samples 3 and 4 at half gain: {3, 4} becomes {1.5, 2} on the first channel and {30,
  // 40} becomes {15, 20} on the second, which also feeds channels 2 and 3.
  mix_clip(quad, stereo, 0, 2, 2, 0.5f, 0.0f);
  EXPECT_EQ(quad.channels[2], (std::vector<float>{15, 20}));  // repeats the last channel
  EXPECT_EQ(quad.channels[3], (std::vector<float>{15, 20}));
  EXPECT_EQ(quad.channels[0], (std::vector<float>{1.5, 2}));
  AudioBuffer edge = audio_buffer_silence(kRate, 1, 3);
  mix_clip(edge, stereo, -2, 0, 4, 1.0f, 0.0f);  // starts before the mix
  EXPECT_EQ(edge.channels[0], (std::vector<float>{3, 4, 0}));
  mix_clip(edge, stereo, 0, -1, 2, 1.0f, 0.0f);  // before the rendered start
  EXPECT_EQ(edge.channels[0], (std::vector<float>{3, 5, 0}));
  // Destination or start plus length would overflow int64 here, so the overlap has to be worked
  // out without forming such sums. Neither call may touch the mix.
  const auto big = std::numeric_limits<std::int64_t>::max();
  mix_clip(edge, stereo, big, -big, big, 1.0f, 0.0f);
  mix_clip(edge, stereo, -big, big, 0, 1.0f, 0.0f);
  EXPECT_EQ(edge.channels[0], (std::vector<float>{3, 5, 0}));
}

// The first clip mixed in its render's own buffers gives the mix that adding
// it into silence gives, to the bit (the sign of a zero and NaN included),
// and refuses what it cannot make in place.
TEST(ExportMix, FirstClipMixedInPlaceMatchesTheMixIntoSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative zero and NaN are included because mixing into silence computes 0 + sample * gain,
  // which turns -0 into +0. A clip scaled in place without that addition would keep the -0 and
  // differ in its bits.
  const std::vector<float> left = {1.0f, -0.0f, 3.0f, nan, -2.5f, 7.0f};
  const std::vector<float> right = {-1.0f, 2.0f, -0.0f, 4.0f, 0.5f, -7.0f};
  struct Case {
    const char* name;
    // `frames` is the length of the mix and `room` the capacity reserved in each rendered channel.
    // In place works when the clip keeps its position (destination equals source), the room holds
    // the mix's frames and the render has at least as many channels as the mix.
    std::size_t rendered_channels, channels, frames, room;
    std::int64_t destination, source, length;
    float gain, pan;
    bool in_place;
  };
  const Case cases[] = {
      {"mono, the whole clip", 1, 1, 6, 6, 0, 0, 6, 1.0f, 0.0f, true},
      {"mono, a negative gain turns zeros", 1, 1, 6, 6, 0, 0, 6, -0.5f, 0.0f, true},
      {"mono, a zero gain", 1, 1, 6, 6, 0, 0, 6, 0.0f, 0.0f, true},
      {"mono, the clip inside the mix", 1, 1, 6, 6, 2, 2, 3, 2.0f, 0.0f, true},
      {"mono, a mix longer than the render", 1, 1, 9, 9, 0, 0, 9, 1.0f, 0.0f, true},
      {"mono, a mix shorter than the render", 1, 1, 4, 6, 0, 0, 6, 1.0f, 0.0f, true},
      {"mono, from before both starts", 1, 1, 6, 6, -2, -2, 5, 1.0f, 0.0f, true},
      {"mono, no samples", 1, 1, 6, 6, 0, 0, 0, 1.0f, 0.0f, true},
      {"stereo, panned left", 2, 2, 6, 6, 0, 0, 6, 0.8f, -0.4f, true},
      {"stereo, panned right", 2, 2, 6, 8, 1, 1, 4, 1.2f, 0.7f, true},
      {"more rendered channels than the mix's", 2, 1, 6, 6, 0, 0, 6, 1.0f, 0.0f, true},
      {"moved in the mix", 1, 1, 6, 9, 1, 0, 6, 1.0f, 0.0f, false},
      {"without room for the mix", 1, 1, 9, 6, 0, 0, 9, 1.0f, 0.0f, false},
      {"a stereo mix of a mono render", 1, 2, 6, 6, 0, 0, 6, 1.0f, 0.0f, false},
  };
  // Compares bytes, since == holds for 0 and -0 and fails for two equal NaNs. The sizes are
  // compared first so that memcmp stays within both buffers.
  auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioBuffer rendered;
    rendered.sample_rate = kRate;
    for (std::size_t j = 0; j < c.rendered_channels; ++j) {
      rendered.channels.push_back(j == 0 ? left : right);
      // Reserved on the stored vector, after the push_back, because copying a vector does not
      // carry its spare capacity along.
      rendered.channels.back().reserve(c.room);
    }
    AudioBuffer expected = audio_buffer_silence(kRate, c.channels, c.frames);
    // Computed before the call in place, which may take over the rendered buffers.
    mix_clip(expected, rendered, c.destination, c.source, c.length, c.gain, c.pan);
    AudioBuffer mix;
    const AudioBuffer kept = rendered;
    const bool made = mix_first_clip_in_place(mix, rendered, kRate, c.channels, c.frames,
                                              c.destination, c.source, c.length, c.gain, c.pan);
    ASSERT_EQ(made, c.in_place);
    if (!made) {
      // A refusal must leave the render untouched to the bit, so that it can still be added with
      // mix_clip.
      ASSERT_EQ(rendered.channels.size(), kept.channels.size());
      for (std::size_t j = 0; j < kept.channels.size(); ++j)
        EXPECT_TRUE(same_bits(rendered.channels[j], kept.channels[j])) << j;
      continue;
    }
    EXPECT_EQ(mix.sample_rate, expected.sample_rate);
    ASSERT_EQ(mix.channels.size(), expected.channels.size());
    for (std::size_t j = 0; j < mix.channels.size(); ++j)
      EXPECT_TRUE(same_bits(mix.channels[j], expected.channels[j])) << j;
  }
}

}  // namespace
}  // namespace nv::render
