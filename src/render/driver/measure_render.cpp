/*
 * Repeats the planning of a render and returns the ids of offset notes in regions that the
 * resampling engine's measurement reports. The input is sanitized first and the plan made from
 * that copy; each region's curves then decide its engine, and regions of other engines drop out.
 * Ids and offsets are read from the caller's own notes, so two parallel note lists must stay index
 * for index alike.
 */
#include "render/driver/measure_render.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "render/driver/regions.hpp"
#include "render/driver/render_source.hpp"
#include "render/resample/resample_region.hpp"

namespace nv::render {

namespace {

std::int64_t rounded_lookup(const TimeMap& map, std::int64_t x) {
  const double v =
      time_map_lookup(map.points, static_cast<double>(x), TimeMapDirection::source_to_output);
  // Non-finite lookups become 0. The clamp stays just under 2^63, about 9.223e18, because casting
  // a larger double to int64 is undefined.
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(v, -9.2e18, 9.2e18)));
}

}  // namespace

std::vector<std::uint64_t> measure_rendered_notes(const RenderInput& input,
                                                  const RenderConfig& config) {
  std::vector<std::uint64_t> ids;
  if (input.play_source || !config.resample.quiet_bypass || !input.audio ||
      input.audio->channels.empty() || !render_analysis_usable(input.analysis))
    return ids;
  const SanitizedInput safe(input);
  const RenderInput& in = safe.input();
  const RenderPlan plan = plan_render(in, config);
  const VoicingProbe probe{in.analysis, plan.sibilants};
  // The input's own notes beside their render copies (the render drops
  // reversed spans and reads a non-finite offset as none; the answer is about
  // the offsets the notes carry).
  std::vector<const Note*> own;
  // Must drop just the notes that sanitizing drops and keep the order, since positions in the
  // sanitized list index this one.
  for (const Note& n : input.notes)
    if (n.span.end >= n.span.start) own.push_back(&n);
  PitchConfig pitch = config.pitch;
  pitch.stamp_lead = config.resample.curve_stamp_lead;
  for (const SampleSpan& r : plan.regions) {
    const RegionNotes notes = region_notes(in.notes, r.start, r.end);
    const RenderCurves curves =
        build_region_curves(in, r.start, r.end, notes, in.params, pitch, config);
    if (choose_region_engine(in, curves, r.start, r.end, config) != RenderEngine::resample)
      continue;
    const std::int64_t o = rounded_lookup(plan.map, r.start);
    // Both ends are rounded before subtracting, so neighbouring regions meet without gap or
    // overlap: ends at 100.4 and 200.6 give 100 and 201, a length of 101.
    const std::int64_t n = rounded_lookup(plan.map, r.end) - o;
    const std::optional<std::uint64_t> length =
        n >= 1 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    if (!resample_measure_region(in.audio->channels[0], probe, plan.map.points, curves, o, length,
                                 config.psola, config.resample))
      continue;
    for (const Note* note : notes.notes) {
      // The pointer's distance from the start of the sanitized notes is its index, which holds
      // only while the region's notes point into that same array.
      const Note& n = *own[static_cast<std::size_t>(note - in.notes.data())];
      if (n.edits.pitch_offset_cents != 0.0f) ids.push_back(n.id);
    }
  }
  return ids;
}

}  // namespace nv::render
