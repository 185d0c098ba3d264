/*
 * Renders a source while redoing as little as possible compared with an earlier result.
 * render_incremental takes one of three ways: it returns the earlier result when the inputs match,
 * patches the regions that changed into a copy of the earlier base audio, or falls back to
 * full_render. base_audio is kept without the gain curve and sound settings, audio with them, so
 * the next call can patch the former and shape it anew. The inputs stored by keep_inputs are what
 * the next call compares against, so a new input that affects the sound must be stored and
 * compared as well.
 */
#include "render/driver/incremental.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "render/common/render_config_json.hpp"
#include "render/common/render_curves.hpp"
#include "render/driver/gain_curve.hpp"
#include "render/driver/level_match.hpp"
#include "render/driver/note_change.hpp"
#include "render/driver/period_fold.hpp"
#include "render/driver/render_source.hpp"

namespace nv::render {

namespace {

std::int64_t rounded_lookup(std::span<const TimeMapPoint> points, double x) {
  const double v = time_map_lookup(points, x, TimeMapDirection::source_to_output);
  if (std::isnan(v)) return 0;
  // Clamped just inside the 64-bit range, because casting a larger double is undefined.
  return static_cast<std::int64_t>(std::round(std::clamp(v, -9.2e18, 9.2e18)));
}

template <class T>
bool same_object(const std::weak_ptr<T>& held, const std::shared_ptr<T>& now) {
  // Compares ownership, not addresses. The held weak pointer keeps its control block alive, so a
  // new object placed at a freed one's address is not mistaken for it. Two empty pointers count as
  // the same.
  return !held.owner_before(now) && !now.owner_before(held);
}

// Absent settings match just absent ones; settings that are present but neutral count as a
// difference.
bool same_sound(const std::optional<SoundEditorSettings>& held, const SoundEditorSettings* now) {
  if (!held || !now) return !held && !now;
  return *held == *now;
}

std::optional<SoundEditorSettings> sound_copy(const SoundEditorSettings* s) {
  return s ? std::optional<SoundEditorSettings>(*s) : std::nullopt;
}

bool sound_neutral(const SoundEditorSettings* s) {
  return s == nullptr || sound_is_neutral(*s);
}

// Same map points, both coordinates.
bool same_points(std::span<const TimeMapPoint> a, std::span<const TimeMapPoint> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TimeMapPoint& x, const TimeMapPoint& y) {
                      return x.source == y.source && x.output == y.output;
                    });
}

// From the last point before `from` (the first point when none) to the first
// point after `to` (the last point when none).
std::span<const TimeMapPoint> points_around(std::span<const TimeMapPoint> map, double from,
                                            double to) {
  if (map.empty()) return map;
  std::size_t first = 0;
  // No early exit: the last point before from wins. With points at 0, 100, 200 and 300, the range
  // 120 to 180 yields the points at 100 and 200, which fix the mapping in between.
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i].source < from) first = i;
  std::size_t last = map.size() - 1;
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i].source > to) {
      last = i;
      break;
    }
  if (last < first) return {};
  return map.subspan(first, last - first + 1);
}

bool listed(std::span<const SampleSpan> regions, SampleSpan r) {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const SampleSpan& s) { return s.start == r.start && s.end == r.end; });
}

// Negative, infinite and NaN margins become 0, and the cap keeps the later product with the sample
// rate finite.
double usable_margin(double margin) {
  return std::isfinite(margin) && margin > 0.0 ? std::min(margin, 1e6) : 0.0;
}

// What the next render compares against: the notes, sound, settings and
// source the result was made from.
void keep_inputs(IncrementalRender& r, const RenderInput& in, const SharedSource& source,
                 std::vector<Note> notes, std::string settings_text) {
  r.notes = std::move(notes);
  r.sound = sound_copy(in.sound);
  r.settings_text = std::move(settings_text);
  // Compared by same_object through weak pointers, so holding a result does not keep the source's
  // audio or analysis in memory.
  r.source_audio = source.audio;
  r.source_analysis = source.analysis;
  r.params = in.params;
  r.formant_cents = in.formant_cents;
  r.play_source = in.play_source;
  r.play_synth = in.play_synth;
}

IncrementalRender full_render(const RenderInput& input, const SharedSource& source,
                              std::vector<Note> notes, std::string settings_text,
                              const RenderConfig& config) {
  IncrementalRender r;
  auto audio = std::make_shared<const AudioBuffer>(render_source(input, config));
  keep_inputs(r, input, source, std::move(notes), std::move(settings_text));
  r.base_audio = audio;
  r.audio = audio;
  // Bars the next call from patching this result, which has no regions to compare. Returning it
  // whole stays possible.
  r.incremental = false;
  r.changed = {sample_span_new(
      0, audio->channels.empty() ? 0 : static_cast<std::int64_t>(audio->channels[0].size()))};
  r.fresh = true;
  return r;
}

}  // namespace

// A region can be kept when it has the same bounds in both renders and when the time map and the
// notes around it, widened by the margin, are equal too.
bool region_unchanged(const IncrementalRender& previous, std::span<const Note> notes,
                      std::span<const TimeMapPoint> map, SampleSpan region,
                      std::span<const SampleSpan> new_regions, std::uint32_t sample_rate,
                      double margin) {
  // Demanding the region in both lists gives both loops of render_incremental the same answer for
  // it: it is either left alone in both or first reset and then rendered again.
  if (!listed(previous.regions, region) || !listed(new_regions, region)) return false;
  // The margin in whole samples: 0.5 seconds at 44100 Hz widens the region by 22050 on each side.
  const double e = std::trunc(usable_margin(margin) * static_cast<double>(sample_rate));
  const double from = static_cast<double>(region.start) - e;
  const double to = static_cast<double>(region.end) + e;
  if (!same_points(points_around(previous.time_map, from, to), points_around(map, from, to)))
    return false;
  const auto wide = [&](double v) {
    return static_cast<std::int64_t>(std::clamp(v, -9.2e18, 9.2e18));
  };
  const auto before =
      notes_for_span(previous.notes, region.start, region.end, wide(from), wide(to));
  const auto now = notes_for_span(notes, region.start, region.end, wide(from), wide(to));
  if (before.size() != now.size()) return false;
  // Compared pairwise in order, so an added, removed or reordered note makes the region count as
  // changed.
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!notes_render_equal(std::span<const Note>(&before[i].get(), 1),
                            std::span<const Note>(&now[i].get(), 1)))
      return false;
  return true;
}

IncrementalRender render_incremental(const RenderInput& input_in, const SharedSource& source,
                                     const RenderConfig& config, double margin,
                                     const IncrementalRender* previous) {
  RenderInput input = input_in;
  input.audio = source.audio.get();
  input.analysis = source.analysis.get();
  std::string text = render_settings_text(config);

  const bool renderable =
      input.audio && !input.audio->channels.empty() && render_analysis_usable(input.analysis);
  // Without usable audio or analysis there is nothing to plan regions from, so the notes are taken
  // as given and the full render decides the outcome.
  if (!renderable) {
    std::vector<Note> notes(input.notes.begin(), input.notes.end());
    return full_render(input, source, std::move(notes), std::move(text), config);
  }
  // Has to live to the end of the call, since in and audio are references obtained from it.
  const SanitizedInput safe(input);
  const RenderInput& in = safe.input();
  const AudioBuffer& audio = safe.audio();
  std::vector<Note> notes(in.notes.begin(), in.notes.end());

  // Whole reuse: nothing the render reads has changed.
  const bool same_inputs = previous && same_object(previous->source_audio, source.audio) &&
                           same_object(previous->source_analysis, source.analysis) &&
                           previous->settings_text == text && previous->params == in.params &&
                           same_sound(previous->sound, in.sound) &&
                           previous->formant_cents == in.formant_cents;
  // keep_inputs stores no traced shift, so a render that has one cannot be compared and is not
  // reused.
  if (same_inputs && !in.traced_shift && previous->play_source == in.play_source &&
      previous->play_synth == in.play_synth && notes_render_equal(previous->notes, notes)) {
    IncrementalRender r = *previous;
    r.changed.clear();
    r.rendered = 0;
    r.reused = 0;
    r.fresh = false;
    return r;
  }

  const std::int64_t frames = static_cast<std::int64_t>(audio_frames(audio));
  RenderPlan plan = plan_render(in, config);
  // Patching starts from a copy of the source audio at its own positions. The output therefore has
  // to start at 0 and end at the source's frame count; otherwise the whole source is rendered.
  if (in.play_source || in.traced_shift || rounded_lookup(plan.map.points, 0.0) != 0 ||
      plan.mapped_end != frames)
    return full_render(input, source, std::move(notes), std::move(text), config);

  const bool usable = same_inputs && previous->incremental && previous->base_audio;
  IncrementalRender r;
  // Kept parallel to plan.regions, so index j names the same region in source and in output
  // samples.
  r.output_regions.reserve(plan.regions.size());
  for (const SampleSpan& s : plan.regions)
    r.output_regions.push_back(sample_span_new(rounded_lookup(plan.map.points, s.start),
                                               rounded_lookup(plan.map.points, s.end)));
  // The split depends on the audio and params, both covered by usable, so it can be shared. A
  // split that is not made leaves the pointer null.
  if (usable && previous->band_split)
    r.band_split = previous->band_split;
  else if (auto bands = split_render_bands(audio, in.params, !plan.regions.empty()))
    r.band_split = std::make_shared<const BandSplitChannels>(std::move(*bands));

  std::vector<std::vector<float>> output;
  if (usable) {
    // Taken from the base and not from the finished audio, or gain and sound would be applied a
    // second time.
    output = previous->base_audio->channels;
  } else {
    output = audio.channels;
    for (auto& c : output)
      if (c.size() < static_cast<std::size_t>(frames)) c.resize(static_cast<std::size_t>(frames));
  }

  const VoicingProbe stored{in.analysis, plan.sibilants};
  // prepared receives a pointer into this optional, so it must stay in place until the regions are
  // rendered. Without prepared data both probes read the same analysis.
  const std::optional<DetectionData> prepared_data =
      prepare_render_analysis(in, plan.sibilants, config);
  const VoicingProbe prepared{prepared_data ? &*prepared_data : in.analysis, plan.sibilants};
  const std::uint32_t rate = audio.sample_rate;

  std::vector<SampleSpan> changed;
  if (usable) {
    // First undo each old region that no longer holds by writing the source audio back. This must
    // finish for all of them before rendering starts, since an old region may overlap a new one
    // and would wipe its result.
    for (std::size_t j = 0; j < previous->regions.size(); ++j) {
      if (region_unchanged(*previous, notes, plan.map.points, previous->regions[j], plan.regions,
                           rate, margin))
        continue;
      const SampleSpan o = previous->output_regions[j];
      for (std::size_t k = 0; k < std::min(audio.channels.size(), output.size()); ++k) {
        std::vector<float>& out = output[k];
        const std::vector<float>& src = audio.channels[k];
        // Limits the copy to the buffer; positions past the end of the source channel become
        // silence.
        const auto end = std::min<std::int64_t>(o.end, static_cast<std::int64_t>(out.size()));
        for (std::int64_t l = std::max<std::int64_t>(o.start, 0); l < end; ++l)
          out[static_cast<std::size_t>(l)] =
              l < static_cast<std::int64_t>(src.size()) ? src[static_cast<std::size_t>(l)] : 0.0f;
      }
      changed.push_back(o);
    }
  }
  std::vector<Note> rendered_notes;
  std::vector<char> note_taken(notes.size(), 0);
  for (std::size_t j = 0; j < plan.regions.size(); ++j) {
    const SampleSpan& region = plan.regions[j];
    if (usable &&
        region_unchanged(*previous, notes, plan.map.points, region, plan.regions, rate, margin)) {
      ++r.reused;
      continue;
    }
    auto done = render_region(in, stored, prepared, plan.map, region.start, region.end, output,
                              config, r.band_split.get());
    // Output patched so far is a local copy, so dropping it leaves the previous result intact.
    if (!done) return full_render(input, source, std::move(notes), std::move(text), config);
    ++r.rendered;
    changed.push_back(r.output_regions[j]);
    // Remembers the notes that overlap a rendered region; touching at a border does not count, as
    // spans are half-open.
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (notes[i].span.start < region.end && region.start < notes[i].span.end) note_taken[i] = 1;
  }

  AudioBuffer base_buffer;
  base_buffer.channels = std::move(output);
  base_buffer.sample_rate = audio.sample_rate;
  if (config.repair.level_match) {
    // Limited to notes of regions rendered in this call. Reused regions come from the previous
    // base, which already went through level matching, and would be matched twice.
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (note_taken[i]) rendered_notes.push_back(notes[i]);
    level_match_pass(base_buffer, audio, rendered_notes, plan.map, config.repair);
  }
  auto base = std::make_shared<const AudioBuffer>(std::move(base_buffer));
  const std::size_t length = base->channels.empty() ? 0 : base->channels[0].size();
  std::optional<std::vector<float>> gain =
      render_gain_curve(notes, plan.map, length, rate, config.gain);
  if (!gain && sound_neutral(in.sound)) {
    r.audio = base;
    // The list of patched regions is complete just when the previous audio was its bare base. If
    // it had gain or sound applied, dropping them can alter samples anywhere.
    if (usable && previous->base_audio == previous->audio)
      r.changed = merged_spans(changed, frames);
    else
      r.changed = {sample_span_new(0, frames)};
  } else {
    // Shaped on a copy, so that base stays free of gain and sound for the next call.
    AudioBuffer shaped = *base;
    apply_gain_and_sound(shaped, in, plan.map, gain, config);
    r.audio = std::make_shared<const AudioBuffer>(std::move(shaped));
    r.changed = {sample_span_new(0, frames)};
  }
  r.base_audio = std::move(base);
  // The moves come last because the gain curve and the shaping above still read notes and the map.
  keep_inputs(r, in, source, std::move(notes), std::move(text));
  r.regions = std::move(plan.regions);
  r.time_map = std::move(plan.map.points);
  r.incremental = true;
  r.fresh = !usable;
  return r;
}

std::string render_settings_text(const RenderConfig& config) {
  // A value that is not a number equals nothing, itself included.
  if (!(config == config)) {
    // A fresh number makes the text differ from each earlier one, so a result made with such
    // settings is not matched by a later call. Atomic, so that concurrent calls draw different
    // numbers.
    static std::atomic<std::uint64_t> serial{0};
    return "unequal settings " + std::to_string(serial.fetch_add(1));
  }
  auto written = encode_render_config(config);
  std::string text = written ? written->dump() : std::string("unwritable settings");
  char mix[32] = {};
  // Turns -0 into 0: the two compare equal but would be written as different text and force a new
  // render.
  const float m = config.editing_mix == 0.0f ? 0.0f : config.editing_mix;
  // to_chars writes the shortest text that reads back to the same float, so different values give
  // different texts.
  const auto end = std::to_chars(mix, mix + sizeof mix, m).ptr;
  text += " editing_mix ";
  text.append(mix, end);
  return text;
}

}  // namespace nv::render
