// The canvas's numbers: the mapping, the tuner's dial, the time grid, the
// row classes, blob geometry and the canvas's drawing order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "canvas_fixture.hpp"
#include "ui/canvas/assignment.hpp"
#include "ui/canvas/blobs.hpp"
#include "ui/canvas/gestures.hpp"
#include "ui/canvas/grid.hpp"
#include "ui/canvas/tuner_dial.hpp"

namespace nv::ui {
namespace {

using test::canvas_project;

TEST(CanvasMapping, ConvertsBothWaysAndNeverDividesByZero) {
  ProjectState p = canvas_project();
  CanvasMapping m = test::canvas_mapping(p);
  EXPECT_FLOAT_EQ(m.x(10000), 100);
  EXPECT_FLOAT_EQ(m.y(6500), 250);
  EXPECT_FLOAT_EQ(m.y(7000), 0);  // higher pitch is higher on screen
  EXPECT_DOUBLE_EQ(m.time(250), 25000);
  EXPECT_DOUBLE_EQ(m.pitch(100), 6800);
  EXPECT_DOUBLE_EQ(m.semitone_height(), 50);
  p.view.length = 0.5;
  p.view.pitch_range = -3;
  m = test::canvas_mapping(p);
  EXPECT_EQ(m.view_length, 1);
  EXPECT_EQ(m.pitch_range, 1);
  EXPECT_TRUE(std::isfinite(m.x(1e12)));
}

TEST(TunerDial, ArcPointsInTheDesignBox) {
  auto pts = paint_tuner_dial({{0, 0}, {232, 104}}, -60, 60);
  EXPECT_NEAR(pts[0].x, 36.33, 0.01);
  EXPECT_NEAR(pts[0].y, 72, 0.01);
  EXPECT_NEAR(pts[28].x, 195.67, 0.01);
  EXPECT_NEAR(pts[28].y, 72, 0.01);
  EXPECT_NEAR(pts[14].x, 116, 1e-4);
  EXPECT_NEAR(pts[14].y, 26, 1e-4);
  auto wide = paint_tuner_dial({{10, 5}, {474, 109}}, -60, 60);
  for (int i = 0; i < 29; ++i) {
    EXPECT_NEAR(wide[i].x - 10, 2 * pts[i].x, 1e-3);
    EXPECT_NEAR(wide[i].y - 5, pts[i].y, 1e-4);
  }
  auto same = paint_tuner_dial({{0, 0}, {232, 104}}, 20, 20);
  for (auto q : same) EXPECT_EQ(q, same[0]);
}

TEST(TimeGrid, StepGrowsWithDensityAndBarsFollowTheNumerator) {
  ProjectState p = canvas_project();
  const TempoMap& tempo = p.document.tempo;  // 120 bpm: a beat is 24 000 samples
  std::vector<GridLine> lines;
  struct Case {
    double view_start, view_length;
    int step;
  } cases[] = {
      {0, 240000, 1},              // beats 100 points apart
      {0, 24000.0 * 1000 / 3, 3},  // 3 points a beat: every third beat
  };
  for (const auto& c : cases) {
    p.view.start = c.view_start;
    p.view.length = c.view_length;
    CanvasMapping m = test::canvas_mapping(p);
    grid_lines(m, 4, tempo, lines);
    ASSERT_GE(lines.size(), 2u);
    double beat_px = 24000.0 / m.samples_per_point();
    double gap = lines[1].x - lines[0].x;
    EXPECT_NEAR(gap, beat_px * c.step, 1e-2 * beat_px * c.step) << c.step;
    EXPECT_LE(lines.size(), 4002u);
  }
  // 100 000 beats on a canvas wide enough that the count rule, not the
  // 8-point rule, sets the step: every 25th beat.
  CanvasMapping wide{0, 0, 40000, 500, 0, 24000.0 * 100000, 0, 1000};
  grid_lines(wide, 4, tempo, lines);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NEAR(wide.time(lines[1].x) - wide.time(lines[0].x), 25 * 24000.0, 1e3);
  EXPECT_LE(lines.size(), 4002u);
  // Before beat 0 the indices are negative; bars on multiples of 3 and 4.
  p.view.start = -24000.0 * 24;
  p.view.length = 24000.0 * 1000 / 3;
  CanvasMapping m = test::canvas_mapping(p);
  grid_lines(m, 4, tempo, lines);
  for (const auto& g : lines) {
    double beat = std::round(m.time(g.x) / 24000.0);
    EXPECT_EQ(std::fmod(std::fabs(beat), 3.0), 0.0);
    EXPECT_EQ(g.bar, std::fmod(std::fabs(beat), 12.0) == 0.0) << beat;
  }
}

TEST(PitchRows, KeyboardScaleAndChordClasses) {
  ProjectState p = canvas_project();
  p.view.pitch_background = "keyboard";
  std::string rows;
  for (int n = 60; n < 72; ++n) rows += std::to_string(pitch_row_class(p, n, false, 0));
  EXPECT_EQ(rows, "101011010101");
  // "chord" without chord spans falls back to the document scale (chromatic: all 1).
  p.view.pitch_background = "chord";
  for (int n = 60; n < 72; ++n) EXPECT_EQ(pitch_row_class(p, n, true, 0), 1);
  p.document.scale = key_scale(KeySpan{0, 8, 2, KeyMode::major});  // D major
  p.view.pitch_background = "key";
  rows.clear();
  for (int n = 60; n < 72; ++n) rows += std::to_string(pitch_row_class(p, n, false, 0));
  EXPECT_EQ(rows, "011010110101");  // C# D E F# G A B
}

TEST(Blobs, EnvelopeGainAndTrackColours) {
  ProjectState p = canvas_project();
  p.view.show_separations = false;
  p.view.show_sibilants = false;
  CanvasPalette pal = canvas_palette(true);
  CanvasMapping m = test::canvas_mapping(p);
  const Note& n = p.document.sources[0].notes[0];  // 200 points wide
  auto det = p.document.sources[0].detection.get();
  struct Case {
    float level, gain_db, factor;
  } cases[] = {{0.0f, 0.0f, 0.12f},    // the floor thickness
               {0.5f, 0.0f, 1.0f},     // the loudest note
               {0.5f, 20.0f, 1.6f},    // gain capped at 1.6
               {0.5f, -20.0f, 0.3f}};  // and floored at 0.3
  for (const auto& c : cases) {
    DetectionData d = *det;
    d.rms.assign(d.rms.size(), c.level);
    Note note = n;
    note.edits.gain_db = c.gain_db;
    BlobScratch s;
    BlobRecord rec;
    rec.note = &note;
    rec.detection = &d;
    rec.max_peak = 0.5f;
    rec.colour = track_colour(0, true);
    auto shape = blob_shape(s, m, p.view, rec, pal);
    ASSERT_TRUE(shape);
    EXPECT_EQ(s.vertices.size(), 2u * 101);  // 100 segments, 101 points
    EXPECT_EQ(s.indices.size(), 6u * 100);
    const float hv = 50 * 0.46f;
    EXPECT_NEAR(s.vertices[2].pos.y, 250 - c.factor * hv, 1e-3) << c.gain_db;
    EXPECT_EQ(shape->first, (Rect{{100, 250 - hv}, {300, 250 + hv}}));
  }
  EXPECT_EQ(track_colour(0, true), (Color{0x4a, 0x90, 0xe2, 255}));
  EXPECT_EQ(track_colour(7, false), (Color{104, 65, 25, 115}));  // index 1 at 45 %
}

TEST(Blobs, TailCutNarrowBlobsAndMutedOutline) {
  ProjectState p = canvas_project();
  p.view.show_tails = false;
  Note& n = p.document.sources[0].notes[0];
  n.analysed.tail = 10400;  // 2 % into the note: the blob keeps 5 %
  CanvasMapping m = test::canvas_mapping(p);
  CanvasPalette pal = canvas_palette(true);
  BlobScratch s;
  BlobRecord rec;
  rec.note = &n;
  rec.detection = p.document.sources[0].detection.get();
  rec.colour = track_colour(0, true);
  auto shape = blob_shape(s, m, p.view, rec, pal);
  ASSERT_TRUE(shape);
  EXPECT_NEAR(shape->first.width(), 10, 1e-3);
  Note tiny = test::make_note(9, 0, 40, 6500);  // 0.4 points
  rec.note = &tiny;
  EXPECT_FALSE(blob_shape(s, m, p.view, rec, pal));

  // A muted note has a transparent body and its outline in the clip colour;
  // selected, the amber halo and outline instead.
  p.view.show_tails = true;
  n.edits.muted = true;
  for (bool selected : {false, true}) {
    BlobScratch t;
    rec.note = &n;
    rec.selected = selected;
    blob_shape(t, m, p.view, rec, pal);
    EXPECT_TRUE(t.vertices.front().color.is_transparent());
    std::vector<Color> closed;
    for (const auto& d : t.shapes) {
      if (d.kind == BlobScratch::Deferred::Kind::closed_path) closed.push_back(d.stroke.color);
    }
    if (selected) {
      EXPECT_EQ(closed, (std::vector<Color>{pal[9].gamma_multiply(0.22f), pal[9]}));
    } else {
      EXPECT_EQ(closed, (std::vector<Color>{rec.colour}));
    }
  }
}

// A note zoomed far wider than the canvas costs what the canvas shows: its
// envelope, curve and hatching stop a little beyond the canvas's edges,
// with the points in view where the whole note would put them.
TEST(Blobs, ANoteZoomedFarWiderThanTheCanvasCostsOnlyWhatIsInView) {
  ProjectState p = canvas_project();
  p.view.start = 15000;
  p.view.length = 20;  // 0.02 samples per point: note 1 is a million points wide
  Note& n = p.document.sources[0].notes[0];
  n.analysed.curve.assign(20000, 6510.0f);
  n.analysed.sibilants = {{10000, 30000}};
  CanvasMapping m = test::canvas_mapping(p);
  BlobScratch s;
  BlobRecord rec;
  rec.note = &n;
  rec.detection = p.document.sources[0].detection.get();
  rec.max_peak = 0.5f;
  rec.colour = track_colour(0, true);
  auto shape = blob_shape(s, m, p.view, rec, canvas_palette(true));
  ASSERT_TRUE(shape);
  EXPECT_NEAR(shape->first.width(), 1e6, 1);
  EXPECT_LT(s.vertices.size(), 2u * 540);
  float lo = 1e9f, hi = -1e9f;
  for (const auto& v : s.vertices) lo = std::min(lo, v.pos.x), hi = std::max(hi, v.pos.x);
  EXPECT_LE(lo, 0.0f);
  EXPECT_GE(hi, 1000.0f);
  // Every envelope point lies on the note's own 2-point grid from its start.
  for (const auto& v : s.vertices) {
    double i = (v.pos.x - shape->first.min.x) / (1e6 / 500000.0);
    EXPECT_NEAR(i, std::round(i), 0.3);
  }
  EXPECT_LT(s.points.size(), 4000u);
}

TEST(NoteCanvas, PaintsInOrderCullsAndChangesNothing) {
  ProjectState p = canvas_project();
  const ProjectState before = p;
  Headless h;
  CanvasState st;
  test::run_canvas(h, st, p, Script{});
  const ShapeList& shapes = *h.last().shapes;
  ASSERT_GT(shapes.size(), 0u);
  // The background is the first shape, in entry 0.
  EXPECT_EQ(shapes[0].kind, ShapeKind::Rect);
  EXPECT_EQ(shapes[0].fill, st.palette[0]);
  EXPECT_EQ(st.blob_hits.size(), 3u);
  EXPECT_EQ(shapes.of_kind(ShapeKind::Mesh).size(), 1u);
  EXPECT_EQ(p.document.selection, before.document.selection);

  // Assignment mode: entry 1; a scrolled view culls the notes out of it.
  p.document.assignment_mode = true;
  p.view.start = 45000;
  test::run_canvas(h, st, p, Script{});
  EXPECT_EQ((*h.last().shapes)[0].fill, st.palette[1]);
  ASSERT_EQ(st.blob_hits.size(), 1u);
  EXPECT_EQ(st.blob_hits[0].note, 3u);

  // Two tracks spread as unison lanes: no pitch rows, lanes 14 points apart.
  p = canvas_project();
  Track second = p.document.tracks[0];
  second.id = 2;
  p.document.tracks.push_back(second);
  p.view.spread_unison = true;
  test::run_canvas(h, st, p, Script{});
  int bands = 0;
  for (const Shape* s : h.last().shapes->of_kind(ShapeKind::Rect)) {
    bands += s->fill == st.palette[2] || s->fill == st.palette[3] ? 1 : 0;
  }
  EXPECT_EQ(bands, 0);
  ASSERT_EQ(st.blob_hits.size(), 6u);
  EXPECT_FLOAT_EQ(st.blob_hits[0].centre_y, 243);
  EXPECT_FLOAT_EQ(st.blob_hits[3].centre_y, 257);
}

TEST(NoteCanvas, SelectedBlobsFollowTheDragOnItsLockedAxisOnly) {
  ProjectState p = canvas_project();
  p.document.selection = {1};
  Headless h;
  CanvasState st;
  std::vector<CommandCall> calls;
  std::vector<float> centre;
  Script s;
  s.move({200, 250}).press({200, 250});
  for (float y : {240.0f, 230.0f, 220.0f}) s.move({203, y});
  h.run(s.frames(), [&](Ui& ui) {
    Ui area = ui.child(test::canvas_rect, "canvas", Layout::top_down());
    draw_note_canvas(area, st, p, calls);
    if (!st.blob_hits.empty()) centre.push_back(st.blob_hits[0].centre_y);
  });
  // The last frame draws note 1 30 points up and not moved sideways.
  EXPECT_FLOAT_EQ(centre.back(), 220);
  EXPECT_FLOAT_EQ(st.blob_hits[0].rect.min.x, 100);
  EXPECT_FLOAT_EQ(st.blob_hits[1].centre_y, 100);  // unselected notes stay
  EXPECT_TRUE(calls.empty());                      // nothing until the release
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(AssignmentOverlay, CandidateMarkersByStrengthAndStartingPoints) {
  ProjectState p = test::canvas_project();
  auto det = std::make_shared<DetectionData>(*p.document.sources[0].detection);
  det->flux.assign(200, 0.0f);
  // Peaks inside note 1 (source samples 10 000..30 000, frames 21..62).
  det->flux[25] = 1.0f;  // the largest: strength 1
  det->flux[30] = 0.6f;
  det->flux[40] = 0.8f;
  det->flux[50] = 0.4f;
  p.document.sources[0].detection = det;
  Note& n = p.document.sources[0].notes[0];
  n.analysed.start_point = n.span.start;  // equal to the span start: no marker
  CanvasMapping m = test::canvas_mapping(p);
  std::vector<StartMarker> markers;
  collect_start_markers(p, m, markers);
  std::vector<std::pair<std::int64_t, StartMarkerKind>> of_note1;
  for (const auto& mk : markers) {
    if (mk.note == 1) of_note1.emplace_back(mk.position, mk.kind);
  }
  using K = StartMarkerKind;
  EXPECT_EQ(of_note1,
            (std::vector<std::pair<std::int64_t, StartMarkerKind>>{{10000, K::onset},
                                                                   {12000, K::strong_candidate},
                                                                   {14400, K::candidate},
                                                                   {19200, K::strong_candidate}}));
  n.edits.assignment.starting_point = 16000;
  collect_start_markers(p, m, markers);
  EXPECT_EQ(std::count_if(markers.begin(), markers.end(),
                          [](const StartMarker& mk) {
                            return mk.kind == StartMarkerKind::starting_point && mk.x == 160;
                          }),
            1);
  // The starting-point snap takes the nearest non-onset marker within 8 points.
  EXPECT_FLOAT_EQ(snap_start_point(markers, 1, 155, false), 160);
  EXPECT_FLOAT_EQ(snap_start_point(markers, 1, 155, true), 155);
  EXPECT_FLOAT_EQ(snap_start_point(markers, 1, 101, false), 101);  // only the onset is near
}

TEST(AssignmentOverlay, ActivationRatiosFindPotentialNotesWithinTolerance) {
  ProjectState p = test::canvas_project();
  Note near = test::make_note(20, 15000, 25000, 6500 + 1200 - 49);
  near.kind = NoteKind::potential;
  Note far = test::make_note(21, 15000, 25000, 6500 - 1200 + 51);
  far.kind = NoteKind::potential;
  p.document.sources[0].potential_notes = {near, far};
  AssignmentOverlaySettings s;
  auto c = activation_candidates(p, 1, s);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_TRUE(c[0].found);
  EXPECT_EQ(c[0].note, 20u);
  EXPECT_FALSE(c[3].found);
  EXPECT_TRUE(activation_candidates(p, 99, s).empty());
  p.view.pitch_low = 4000;
  p.view.pitch_range = 6000;
  Headless h;
  std::vector<ActivationLabel> labels;
  h.run(Script{}.frames(), [&](Ui& ui) {
    labels = draw_activation_overlay(ui.painter(), test::canvas_mapping(p), p, 1, s,
                                     canvas_palette(true));
  });
  std::string texts;
  for (const char* t : {"x2", "x3", "x4", "/2", "/3"}) {
    texts += h.last().shapes->find_text(t) != nullptr ? t : "-";
  }
  EXPECT_EQ(texts, "x2x3x4/2/3");
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_TRUE(labels[0].found);
  EXPECT_FALSE(labels[3].found);
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(NoteCanvas, ClipModeTrackHoverBlobInfoAndRepeatedClips) {
  // A second source on a second track; both tracks editable.
  ProjectState p = test::canvas_project();
  Source other = p.document.sources[0];
  other.id = 2;
  other.notes = {test::make_note(10, 80000, 95000, 6600)};
  p.document.sources.push_back(other);
  Track t2;
  t2.id = 2;
  t2.clips.push_back(Clip{2, 0, 0, 96000});
  p.document.tracks.push_back(t2);
  Headless h;
  CanvasState st;
  // Clip mode focused on source 1: the other source's notes are grey, neither
  // hit-testable nor track blobs.
  p.view.clip_mode = true;
  p.view.clip_source = 1;
  test::run_canvas(h, st, p, Script{});
  EXPECT_EQ(st.blob_hits.size(), 3u);
  EXPECT_TRUE(st.track_blobs.empty());
  bool grey = false;
  for (const Shape* s : h.last().shapes->of_kind(ShapeKind::Rect)) {
    grey = grey || (s->stroke.color == st.palette[18] && s->stroke_kind == StrokeKind::Outside);
  }
  EXPECT_TRUE(grey);
  // A source placed by two clips is drawn twice, once per clip.
  p.view.clip_mode = false;
  p.document.tracks[0].clips.push_back(Clip{1, 100000, 0, 96000});
  p.view.length = 200000;
  test::run_canvas(h, st, p, Script{});
  EXPECT_EQ(std::count_if(st.blob_hits.begin(), st.blob_hits.end(),
                          [](const BlobHit& b) { return b.note == 1; }),
            2);
  // Track affiliation: pointing at note 10 greys every other track.
  p.view.highlight_track_affiliation = true;
  p.view.show_blob_info = true;
  test::run_canvas(h, st, p, Script{});
  const BlobHit* ten = nullptr;
  for (const auto& b : st.blob_hits) ten = b.note == 10 ? &b : ten;
  ASSERT_NE(ten, nullptr);
  test::run_canvas(h, st, p, Script{}.move(ten->rect.center()));
  EXPECT_EQ(st.hovered_track, 2u);
  p.view.highlight_track_affiliation = false;
  test::run_canvas(h, st, p, Script{}.move(ten->rect.center()));
  EXPECT_FALSE(st.hovered_track);
  // Blob info on blobs wider than 36 points: name and signed cents.
  const ShapeList& s = *h.last().shapes;
  EXPECT_NE(s.find_text("F4 +0"), nullptr);   // 6500 cents
  EXPECT_EQ(s.find_text("G#4 +0"), nullptr);  // note 2 is 7.5 points wide at this zoom
}

}  // namespace
}  // namespace nv::ui
