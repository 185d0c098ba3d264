#pragma once
// Selection following: the host's view selection (playback regions and an
// optional time range in playback time) turned into stretches of the
// document's sources in source seconds, and "host.select" run with them, so
// the editor can select the notes under the host's selection.
//
// Runs on the host's thread inside notifySelection. Locks: the object-list
// lock, then the project lock (only while the command runs).

#include <optional>
#include <vector>

#include "ara/document_state.hpp"

namespace nv::ara {

// The usable ranges of the selected regions, in the host's order. The caller
// holds the object-list lock.
std::vector<HostRange> ara_selection_ranges(AraDocumentController& controller,
                                            const std::vector<ARAPlaybackRegionRef>& selected,
                                            const std::optional<ARAContentTimeRange>& range);

// Runs "host.select" with the ranges; true when the editor followed. The
// caller holds the object-list lock.
bool follow_ara_selection(AraDocumentController& controller,
                          const std::vector<ARAPlaybackRegionRef>& selected,
                          const std::optional<ARAContentTimeRange>& range);

// The editor view's notifySelection for a binding bound to `controller`.
void ara_notify_selection(AraDocumentController& controller, const ARAViewSelection* selection);

}  // namespace nv::ara
