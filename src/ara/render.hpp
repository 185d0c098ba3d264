#pragma once
// Region rendering: the edited notes of a document's sources rendered (only
// what changed), resampled to each bound instance's host rate, and published
// to every binding as an immutable snapshot its audio thread plays.
//
// Threads: the document's worker renders and publishes with resampling; host
// threads publish without resampling (region and rate changes, end of
// editing, host audio read); a requester renders on its own thread only when
// no worker takes the job. Never the audio thread.
//
// Publishing locks, in order: publish lock, object-list lock, rendered-audio
// map (released at once), binding list, a binding's region list (released at
// once), ProjectState (released at once), resample cache, a binding's cell.

#include "ara/document_state.hpp"

namespace nv::ara {

// Sets the render-requested flag and posts a Render job; when no worker
// takes it, renders and publishes at once on the calling thread.
void request_ara_render(AraDocumentController& controller);

// render_ara_sources, then publish_region_snapshots with resampling allowed.
void render_and_publish(AraDocumentController& controller);

// Renders every renderable source and updates the rendering maps.
void render_ara_sources(AraDocumentState& state);

// One new snapshot per binding of the document.
void publish_region_snapshots(AraDocumentController& controller, bool allow_resampling);

// Removes a region from every binding's lists; called before the region is freed.
void drop_region_from_bindings(AraDocumentState& state, ARAPlaybackRegionRef region);

}  // namespace nv::ara
