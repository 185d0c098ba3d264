#pragma once
// Note blobs: every note of every clip drawn as a band at its pitch whose
// thickness follows its level, shaped by fades and gain, coloured by its
// track, with pitch curve, separation mark, sibilant hatching and the
// outlines of selection, muting and activation. All bodies go into one mesh;
// the rest is one list of shapes added after it. Notes outside the view are
// skipped before any geometry is made.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/toolkit/painter.hpp"

namespace nv {
struct ProjectState;
struct Note;
struct DetectionData;
}  // namespace nv

namespace nv::ui {

// Track colour by index: the opaque colour for an editable track, 45 % for
// a reference track.
Color track_colour(std::size_t index, bool editable);

struct BlobFrame {
  std::optional<std::int64_t> playhead;
  std::optional<std::uint32_t> hovered_track;
  float dx = 0, dy = 0;  // drag offset of the selected blobs of active tracks
  float lane_spacing = 14.0f;
};

struct BlobRecord {
  std::int64_t shift = 0;  // clip position - clip offset
  float dx = 0, dy = 0;
  const Note* note = nullptr;
  const DetectionData* detection = nullptr;
  float max_peak = 1e-6f;
  Color colour;
  bool selected = false;
  bool playing = false;
  bool inactive = false;
  bool offline = false;
};

// One note's geometry: the body into the scratch mesh, everything else into
// the scratch shape list. Returns the blob rect and centre y, or none for a
// blob narrower than half a point.
std::optional<std::pair<Rect, float>> blob_shape(BlobScratch& s, const CanvasMapping& m,
                                                 const ViewState& view, const BlobRecord& rec,
                                                 const CanvasPalette& pal);

// Paints every blob of the frame and fills the hit lists (in paint order).
void paint_blobs(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                 const CanvasPalette& pal, const BlobFrame& frame, BlobScratch& scratch,
                 std::vector<BlobHit>& hits, std::vector<TrackBlob>& track_blobs);

}  // namespace nv::ui
