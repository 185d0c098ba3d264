// Selection following ("host.select").

#include "ara/selection.hpp"

#include <algorithm>
#include <cmath>

#include "ara/factory.hpp"
#include "ara/trace_text.hpp"
#include "commands/families/view/cmd_host_select.hpp"
#include "commands/runtime/command_registry.hpp"

namespace nv::ara {

// Each usable region adds its own range; two regions on one source give two entries, not a merged
// one. Without a time range, the region's whole stretch in the modification is taken.
std::vector<HostRange> ara_selection_ranges(AraDocumentController& controller,
                                            const std::vector<ARAPlaybackRegionRef>& selected,
                                            const std::optional<ARAContentTimeRange>& range) {
  std::vector<HostRange> ranges;
  for (ARAPlaybackRegionRef ref : selected) {
    const AraPlaybackRegion* region = find_playback_region(controller, ref);
    if (region == nullptr) continue;
    AraAudioModification* m = find_audio_modification(controller, region->modification);
    AraAudioSource* s = m ? find_audio_source(controller, m->source) : nullptr;
    if (s == nullptr || !s->project_source) continue;
    double start = region->start_in_modification;
    double end = start + region->duration_in_modification;
    if (range) {
      // A NaN bound counts as open and falls back to the region's own edge. A NaN start makes the
      // computed range end NaN as well, so the whole region is taken.
      const double region_end = region->start_in_playback + region->duration_in_playback;
      const double lo = std::isnan(range->start)
                            ? region->start_in_playback
                            : std::max(region->start_in_playback, range->start);
      const double range_end = range->start + range->duration;
      const double hi = std::isnan(range_end) ? region_end : std::min(region_end, range_end);
      // Drops regions outside the range, and a range of zero length, which selects nothing.
      if (!(lo < hi)) continue;
      // Maps playback time to source time for stretched regions. With playback start 10 and length
      // 4, modification start 2 and length 8, the scale is 2; a range from 11 to 13 becomes 2 + 1
      // * 2 = 4 to 2 + 3 * 2 = 8.
      const double scale = region->duration_in_playback > 0.0
                               ? region->duration_in_modification / region->duration_in_playback
                               : 1.0;
      start = region->start_in_modification + (lo - region->start_in_playback) * scale;
      end = region->start_in_modification + (hi - region->start_in_playback) * scale;
    }
    ranges.push_back({*s->project_source, start, end});
  }
  return ranges;
}

bool follow_ara_selection(AraDocumentController& controller,
                          const std::vector<ARAPlaybackRegionRef>& selected,
                          const std::optional<ARAContentTimeRange>& range) {
  std::vector<HostRange> ranges = ara_selection_ranges(controller, selected, range);
  // Without a usable range the command isn't run at all.
  if (ranges.empty()) return false;
  auto args = json::write_value(cmd_view::HostSelect{std::move(ranges)});
  if (!args) return false;
  CommandResult result;
  {
    std::lock_guard lock(controller.state->project_mutex);
    result = execute_command(controller.state->project, "host.select", std::move(*args));
  }
  if (!result) return false;
  auto it = result->find("followed");
  // The command can succeed without the editor following. A missing or non-boolean "followed"
  // counts as false; the type is checked first because get<bool> throws on other types.
  return it != result->end() && it->is_boolean() && it->get<bool>();
}

void ara_notify_selection(AraDocumentController& controller, const ARAViewSelection* selection) {
  if (selection == nullptr) return;
  std::vector<ARAPlaybackRegionRef> selected;
  // ARA structs carry their size and a host may pass a shorter one, so a member's presence is
  // tested before it is read.
  if (NV_ARA_HAS_MEMBER(selection, ARAViewSelection, playbackRegionRefs) &&
      selection->playbackRegionRefs != nullptr)
    selected.assign(selection->playbackRegionRefs,
                    selection->playbackRegionRefs + selection->playbackRegionRefsCount);
  std::optional<ARAContentTimeRange> range;
  if (NV_ARA_HAS_MEMBER(selection, ARAViewSelection, timeRange) && selection->timeRange != nullptr)
    range = *selection->timeRange;
  std::string sources;
  bool followed = false;
  {
    std::lock_guard lock(controller.objects_mutex);
    // Worked out here for the trace and again inside follow_ara_selection; both happen under one
    // hold of the object-list lock.
    for (const HostRange& r : ara_selection_ranges(controller, selected, range))
      sources += (sources.empty() ? "" : ", ") + std::to_string(r.source);
    followed = follow_ara_selection(controller, selected, range);
  }
  ara_trace(trace_text("selection regions=", selected.size(), " sources=[", sources,
                       "] followed=", followed));
}

}  // namespace nv::ara
