/*
 * Tries the target track first and falls through to a new track when the id is absent or
 * unmatched, so a stale target is no error; `name` is used only for a new track.
 */
#include "commands/runtime/clip_placement.hpp"

#include <utility>

#include "model/document/document.hpp"

namespace nv {

std::expected<std::uint32_t, CommandError> place_clip_on_track(ProjectState& state,
                                                               std::optional<std::uint32_t> target,
                                                               std::string name, Clip clip) {
  Document& doc = state.document;
  if (target) {
    for (Track& t : doc.tracks)
      if (t.id == *target) {
        t.clips.push_back(clip);
        return t.id;
      }
  }
  // Drawn before the track is built, so a failure leaves the track list unchanged.
  auto id = draw_track_id(doc);
  if (!id) return std::unexpected(CommandError::failed(id.error().message));
  Track track;
  track.id = *id;
  track.name = std::move(name);
  track.clips.push_back(clip);
  doc.tracks.push_back(std::move(track));
  return *id;
}

}  // namespace nv
