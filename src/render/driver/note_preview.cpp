/*
 * Renders a short stretch of a single note with an extra pitch shift, apart from the rest of the
 * source. The note is copied, stripped of its timing edits and put alone into a render input,
 * which is then sanitized and passed through the time map, the curves and the PSOLA engine.
 * Without usable analysis, or when sanitizing drops the note, the plain source samples come back
 * instead.
 */
#include "render/driver/note_preview.hpp"

#include <algorithm>

#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"
#include "render/driver/render_source.hpp"
#include "render/psola/psola.hpp"

namespace nv::render {

namespace {

constexpr std::int64_t kMaxPreviewSamples = std::int64_t{1} << 31;

// The source's samples over [a, a + length), 0 outside the source.
std::vector<float> source_stretch(std::span<const float> channel, std::int64_t a,
                                  std::size_t length) {
  std::vector<float> out(length, 0.0f);
  for (std::size_t j = 0; j < length; ++j) {
    const std::int64_t s = a + static_cast<std::int64_t>(j);
    if (s >= 0 && s < static_cast<std::int64_t>(channel.size()))
      out[j] = channel[static_cast<std::size_t>(s)];
  }
  return out;
}

}  // namespace

// Takes the middle of the note: for a note from 1000 to 1500 and a `max_len` of 200, the start is
// 1000 + 300 / 2 = 1150 and the span 1150 to 1350. An empty or reversed note, or a `max_len` below
// 2, still gives a span of one sample.
SampleSpan note_preview_span(const Note& note, std::int64_t max_len) {
  const std::int64_t len = note.span.end - note.span.start;
  std::int64_t l = std::min(len, max_len);
  if (l < 2) l = 1;
  const std::int64_t start = note.span.start + (len - l) / 2;
  return {start, start + l};
}

std::vector<std::vector<float>> render_note_preview(const RenderInput& input, const Note& note,
                                                    double shift_cents, std::int64_t a,
                                                    std::int64_t b, const RenderConfig& config) {
  if (!input.audio) return {};
  const std::size_t channels = input.audio->channels.size();
  // b - a without overflow: a reversed stretch is empty, an endless one refused.
  const bool empty =
      b <= a || (a < 0 && b > a + kMaxPreviewSamples) || (a >= 0 && b - a > kMaxPreviewSamples);
  const std::size_t length = empty ? 0 : static_cast<std::size_t>(b - a);
  // Keeps one empty vector per channel, whereas missing audio gives no channels at all.
  if (length == 0) return std::vector<std::vector<float>>(channels);

  // Timing edits are cleared on the copy so that they cannot move the note away from [a, b), which
  // serves both as source positions in the fallback and as the output stretch for the engine.
  Note copy = note;
  TimeEdits& time = copy.edits.time;
  time.handles.clear();
  time.start_delta = 0;
  time.end_delta = 0;
  time.attack_speed_pct = 0.0f;
  time.manual = false;
  // The shift adds to the offset the note already carries: 100 cents with a shift of 50 renders at
  // 150.
  copy.edits.pitch_offset_cents += static_cast<float>(shift_cents);
  RenderInput one = input;
  // Borrows the local copy, which therefore has to stay alive until the render is done.
  one.notes = std::span<const Note>(&copy, 1);
  const SanitizedInput safe(one);
  const AudioBuffer& audio = safe.audio();

  std::vector<std::vector<float>> out;
  out.reserve(channels);
  // Has to precede the code below, which dereferences the analysis and takes the first note. The
  // fallback is unshifted.
  if (!render_analysis_usable(input.analysis) || safe.notes().empty()) {
    for (const auto& c : audio.channels) out.push_back(source_stretch(c, a, length));
    return out;
  }
  const std::span<const Note> notes = safe.notes();
  const TimeMap map = build_time_map(notes, audio.sample_rate, config.timemap, nullptr);
  const Note* run[] = {&notes[0]};
  const RenderCurves curves = build_render_curves(run, nullptr, *input.analysis, input.params,
                                                  safe.input().formant_cents, config.pitch);
  const std::vector<SampleSpan> sibilants = sibilant_list(notes);
  const VoicingProbe probe{input.analysis, sibilants};
  const PsolaMode mode = psola_mode_for(input.params, config.psola);
  // The grains of every channel are placed on one of them.
  const std::vector<float>& placement = audio.channels[placement_channel(audio, a, b)];
  for (const auto& c : audio.channels)
    out.push_back(render_region_psola(c, probe, map.points, curves, a, length, config.psola, mode,
                                      placement));
  return out;
}

}  // namespace nv::render
