#pragma once
// The note canvas's records: the mapping between screen points and music
// (timeline samples, cents), the canvas colours, the hit lists of the painted
// blobs, the gesture in progress and everything else the canvas keeps
// between frames. Plain values; the canvas and its gestures run on the GUI
// thread while the caller holds the project lock.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "model/music/tempo_map.hpp"
#include "ui/toolkit/geometry.hpp"
#include "ui/toolkit/shapes.hpp"

namespace nv {
struct ViewState;
}

namespace nv::ui {

// Screen <-> music for one frame. A view length or pitch range of 1 or less
// is read as 1, so nothing divides by zero.
struct CanvasMapping {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  double view_start = 0;
  double view_length = 1;
  double pitch_low = 0;
  double pitch_range = 1;

  static CanvasMapping make(const Rect& rect, const ViewState& view);
  Rect rect() const { return {{min_x, min_y}, {max_x, max_y}}; }
  float x(double sample) const;
  float y(double cents) const;
  double time(float x) const;
  double pitch(float y) const;
  // Points per semitone.
  double semitone_height() const;
  // Samples per point, with the width raised to at least one point.
  double samples_per_point() const;
};

// 26 colours (premultiplied RGBA) and the blob height factor and the top and
// bottom shades of blob bodies.
struct CanvasPalette {
  std::array<Color, 26> colours{};
  float blob_height = 0.46f;
  float top_shade = 0.95f;
  float bottom_shade = 0.7f;
  Color operator[](std::size_t i) const { return colours[i]; }
};
CanvasPalette canvas_palette(bool dark);

struct BlobHit {
  Rect rect;
  std::uint64_t note = 0;
  float centre_y = 0;
};

struct TrackBlob {
  std::uint32_t track = 0;
  Rect rect;
  std::uint64_t note = 0;
  float centre_y = 0;
};

enum class GestureKind : std::uint8_t { none = 0, lasso, note_drag, scroll_drag, paint_select };
enum class DragZone : std::uint8_t { body = 0, start_edge, end_edge };
enum class DragAxis : std::uint8_t { horizontal = 0, vertical, undecided };

struct CanvasGesture {
  GestureKind kind = GestureKind::none;
  DragZone zone = DragZone::body;
  DragAxis axis = DragAxis::undecided;
  Vec2 press;
  std::uint64_t note = 0;                // note drag
  double view_start = 0, pitch_low = 0;  // scroll drag, at the press
  std::vector<std::uint64_t> painted;    // paint select
};

struct GestureTuning {
  float axis_lock = 4.0f;
  float edge_zone = 5.0f;
  float unit_factor = 1.0f;       // modulation, drift, sibilant balance, attack speed
  float formant_factor = 5.0f;    // per point of vertical travel
  float amplitude_factor = 0.2f;  // dB per point
};

enum class StartMarkerKind : std::uint8_t {
  candidate = 0,
  strong_candidate,
  onset,
  starting_point
};

struct StartMarker {
  std::uint64_t note = 0;
  std::int64_t position = 0;  // source samples
  float x = 0;
  StartMarkerKind kind = StartMarkerKind::candidate;
};

struct ActivationCandidate {
  bool found = false;
  std::uint64_t note = 0;
  std::uint32_t numerator = 1, denominator = 1;
  double target = 0;  // cents
};

struct ActivationLabel {
  bool found = false;
  std::uint64_t candidate = 0;
  std::uint64_t note = 0;
  std::uint32_t numerator = 1, denominator = 1;
  Rect rect;
};

struct AssignmentOverlaySettings {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ratios{
      {2, 1}, {3, 1}, {4, 1}, {1, 2}, {1, 3}};
  float snap_radius = 8.0f;
  float activation_tolerance = 50.0f;  // cents
  float marker_half_width = 5.0f;
};

// A drag preview request for the host: start auditioning a note, its pitch
// relative to the note, stop.
struct DragPreviewEvent {
  enum class Kind : std::uint8_t { start = 0, pitch = 1, stop = 2 };
  Kind kind = Kind::start;
  std::uint64_t note = 0;
  double cents = 0;
  bool operator==(const DragPreviewEvent&) const = default;
};

// One line of the time grid.
struct GridLine {
  float x = 0;
  bool bar = false;
};

// Scratch of the blob painter, reused every frame so a steady frame does not
// allocate.
struct BlobScratch {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  struct Deferred {
    enum class Kind : std::uint8_t { path, closed_path, line, rect } kind = Kind::path;
    std::uint32_t first = 0, count = 0;  // points
    Stroke stroke;
    Rect rect;
    float radius = 0;
  };
  std::vector<Deferred> shapes;
  std::vector<Vec2> points;
  std::vector<Vec2> pending;
  std::vector<Vec2> top, bottom;
  std::vector<std::uint64_t> selection;  // sorted copy of the document selection
  std::vector<GridLine> grid;
  void clear() {
    vertices.clear();
    indices.clear();
    shapes.clear();
    points.clear();
    pending.clear();
  }
};

struct CanvasState {
  std::optional<std::int64_t> playhead;
  std::optional<std::uint64_t> anchor;
  std::optional<double> preview_pitch;
  std::vector<BlobHit> blob_hits;
  std::vector<TrackBlob> track_blobs;
  AssignmentOverlaySettings overlay;
  std::vector<StartMarker> start_markers;
  std::vector<ActivationLabel> activation_labels;
  std::vector<DragPreviewEvent> preview_queue;
  std::optional<TempoMap> view_tempo_map;
  std::optional<float> start_point_line;
  std::optional<std::uint32_t> hovered_track;
  CanvasGesture gesture;
  GestureTuning tuning;
  float lane_spacing = 14.0f;
  Rect canvas_rect = Rect::nothing();
  CanvasPalette palette = canvas_palette(true);
  bool preview_active = false;
  bool swallow_click = false;  // the release of a double click's second press
  BlobScratch scratch;
};

// Rounding of the gestures: half away from zero, saturating at the signed
// 64-bit range, NaN giving 0.
std::int64_t round_saturating(double v);
std::int32_t round_saturating_i32(double v);
std::int64_t floor_saturating(double v);
std::int64_t ceil_saturating(double v);

}  // namespace nv::ui
