// The shell's rules that need no drawing: the layout's geometry, the header's
// texts and width gates, the dock's live macro preview, the audio cache, the
// follow-playhead rule, the command phase of the frame and the background
// detections.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"
#include "ui/shell/audio_cache.hpp"
#include "ui/shell/background_detection.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/shell/follow_playhead.hpp"
#include "ui/shell/header_bar.hpp"
#include "ui/shell/layout_geometry.hpp"
#include "ui/shell/macro_panels.hpp"
#include "ui/shell/walks.hpp"

namespace nv::ui {
namespace {

Rect window(float w, float h) {
  return Rect{{0, 0}, {w, h}};
}

// ---- layout geometry -------------------------------------------------------

TEST(LayoutGeometry, DefaultsPlaceTheCanvasAndMainArea) {
  // The sums at the right spell out the stacking from the window's bottom edge. The dock is 148
  // high above a margin of 12, so it starts at 480, and the main area ends another 12 higher, at
  // 468, which is 640 - 172.
  const auto g = compute_layout(window(1000, 640), LayoutMetrics{}, LayoutFlags{}, LayoutSizes{});
  EXPECT_FLOAT_EQ(g.canvas.left(), 146);
  EXPECT_FLOAT_EQ(g.canvas.right(), 1000 - 18);
  EXPECT_FLOAT_EQ(g.main.top(), 124);
  EXPECT_FLOAT_EQ(g.main.bottom(), 640 - 172);
  EXPECT_FLOAT_EQ(g.dock.top(), 640 - 12 - 148);
  EXPECT_FLOAT_EQ(g.top_bar.height(), 56);
  EXPECT_FLOAT_EQ(g.navigator.height(), 18);
  EXPECT_FLOAT_EQ(g.bar_ruler.left(), g.canvas.left());
}

// Each flag is compared with a layout computed without it, so these checks pin how far a region
// moves and not where it stands. A change to a default metric that shifts both layouts alike
// leaves most of them passing.
TEST(LayoutGeometry, RegionsMoveAsTheFlagsSay) {
  const LayoutMetrics m;
  const auto base = compute_layout(window(1280, 800), m, {}, {});
  LayoutFlags tabs;
  tabs.tabs = true;
  const auto t = compute_layout(window(1280, 800), m, tabs, {});
  EXPECT_FLOAT_EQ(t.rail.top() - base.rail.top(), 36);
  EXPECT_FLOAT_EQ(t.header.top() - base.header.top(), 36);
  EXPECT_FLOAT_EQ(t.main.top() - base.main.top(), 36);
  // The dock hangs from the window's bottom edge, so the tab row takes its 36 from the main area
  // and pushes down only what is placed from the top.
  EXPECT_FLOAT_EQ(t.dock.top(), base.dock.top());

  LayoutFlags status;
  status.status = true;
  EXPECT_FLOAT_EQ(
      base.main.bottom() - compute_layout(window(1280, 800), m, status, {}).main.bottom(), 26);
  // The status flag set above stays on, so the loss measured next is the sum of both rows, 238,
  // and not the sound editor's 212 alone.
  status.sound_editor = true;
  EXPECT_FLOAT_EQ(
      base.main.bottom() - compute_layout(window(1280, 800), m, status, {}).main.bottom(),
      26 + 212);
  // The main area never ends above the header's bottom + 120.
  const auto small = compute_layout(window(1000, 400), m, status, {});
  // Counted from the bottom edge, the main area would end at 400 - 172 - 238 = -10, above the
  // window itself. The floor under the header takes over, so the area keeps a positive height even
  // when the window is too short for its rows.
  EXPECT_FLOAT_EQ(small.main.bottom(), small.header.bottom() + 120);

  LayoutFlags tempo;
  tempo.tempo_editor = true;
  LayoutSizes tall;
  tall.tempo_pane_height = 5000;
  const auto tp = compute_layout(window(1280, 800), m, tempo, tall);
  // A stored pane height may exceed the window. The pane is cut so that 40 of canvas stay visible
  // below the bar ruler.
  EXPECT_FLOAT_EQ(tp.canvas.bottom(), tp.bar_ruler.bottom() + 40);

  LayoutFlags all;
  all.inspector = all.tracks_drawer = all.reference_ruler = true;
  LayoutSizes cols;
  cols.reference_ruler_width = 30;
  cols.scale_ruler_width = 40;
  cols.scale_ruler_count = 2;
  const auto a = compute_layout(window(1280, 800), m, all, cols);
  EXPECT_FLOAT_EQ(a.inspector->width(), 264);
  EXPECT_FLOAT_EQ(a.header.right(), 1280 - 12 - 264 - 12);
  // The ruler columns add up to the left of the canvas: 30 for the reference ruler and 2 * 40 = 80
  // for the scale rulers. The scale width counts once for each ruler, so changing the count moves
  // the canvas too.
  EXPECT_FLOAT_EQ(a.canvas.left(), a.inner.left() + 30 + 52 + 80);
}

TEST(LayoutGeometry, ProjectChipCutsLongNames) {
  EXPECT_EQ(chip_project_name("abcdefghijklmnopqr"), "abcdefghijklmnopqr");    // 18
  // The cut keeps the first 16 characters and adds three dots. The limit of 18 decides whether to
  // cut; it is not the length of the result, which is 19 here.
  EXPECT_EQ(chip_project_name("abcdefghijklmnopqrs"), "abcdefghijklmnop...");  // 19
  // In UTF-8 the first letter takes two bytes, so this name is 19 bytes long. Counting bytes would
  // cut it, and could even split a letter in the middle.
  EXPECT_EQ(chip_project_name("äbcdefghijklmnopqr"), "äbcdefghijklmnopqr");    // 18 characters
}

// ---- header ----------------------------------------------------------------

TEST(HeaderBar, WidthGates) {
  // The table brackets each gate with the widths around it. The first gate includes its bound, as
  // 120 already shows the algorithm, while 220 still hides the key and 221 shows it. Chips are
  // added in a fixed order, so a wider header keeps those that a narrower one had.
  struct Case {
    float w;
    HeaderChips want;
  } cases[] = {{119, {}},
               {120, {true, false, false, false}},
               {220, {true, false, false, false}},
               {221, {true, true, false, false}},
               {331, {true, true, true, false}},
               {421, {true, true, true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    auto got = header_chips_for_width(c.w);
    EXPECT_EQ(got.algorithm, c.want.algorithm);
    EXPECT_EQ(got.key, c.want.key);
    EXPECT_EQ(got.tempo, c.want.tempo);
    EXPECT_EQ(got.meter, c.want.meter);
  }
}

// The fault the chip mends: it shows the selected note's source, and its
// menu's command must change that source, not the document's first one.
TEST(HeaderBar, AlgorithmChipActsOnTheSourceItShows) {
  test::TempFolder dir;
  ProjectState p = new_project_state(48000);
  // Two sources with different algorithms are needed: with one source, or with equal labels,
  // acting on the first source would look the same as acting on the selected note's.
  for (const char* algorithm : {"melodic", "poly_decay"})
    ASSERT_TRUE(execute_command(
        p, "source.import",
        {{"path", test::write_phrase(dir / (std::string(algorithm) + ".wav"), 48000)},
         {"algorithm", algorithm}}));
  ASSERT_EQ(p.document.sources.size(), 2u);
  const std::uint32_t second = p.document.sources[1].id;
  // The selection below takes the front note, which is undefined on an empty vector, so the test
  // must stop here if detection found nothing.
  ASSERT_FALSE(p.document.sources[1].notes.empty());
  // With nothing selected the chip falls back to the document's first source.
  EXPECT_EQ(current_algorithm_label(p), "Melodic");
  p.document.selection = {p.document.sources[1].notes.front().id};
  EXPECT_EQ(current_algorithm_label(p), "Polyphonic Decay");
  // The arguments name the source by its id, taken from the same selection as the label. This
  // keeps the chip's text and its command on one source.
  const json::Value args = algorithm_menu_args(p, kAlgorithmRows[1]);
  EXPECT_EQ(args, (json::Value{{"algorithm", "percussive"}, {"source", second}}));
  ASSERT_TRUE(execute_command(p, "source.set_algorithm", args));
  EXPECT_EQ(find_source(p.document, second)->algorithm, Algorithm::percussive);
  EXPECT_EQ(p.document.sources[0].algorithm, Algorithm::melodic);

  ProjectState empty = new_project_state(48000);
  EXPECT_EQ(current_algorithm_label(empty), "None");
  // Without a source there is no id to give, so the key is left out altogether and not sent as
  // zero or null.
  EXPECT_EQ(algorithm_menu_args(empty, kAlgorithmRows[0]),
            (json::Value{{"algorithm", "universal"}}));
}

TEST(HeaderBar, KeyTempoAndMeterTexts) {
  ProjectState p = new_project_state(48000);
  EXPECT_EQ(header_key_text(p, 0), "No key");
  // A span holds its first beat, its end beat, the tonic in semitones above C, and the mode: 6
  // reads as F# and 1 as C#.
  p.document.keys.push_back({8, 16, 6, KeyMode::minor});
  p.document.keys.push_back({16, 32, 1, KeyMode::mixolydian});
  // 120 bpm at 48 kHz: 24000 samples a beat. Beat 0 lies in no span: the first one.
  EXPECT_EQ(header_key_text(p, -5), "F# minor");
  // Sample 480000 is beat 20, inside the second span, which runs from 16 to 32. The header
  // functions take samples while the spans are in beats, so the tempo map stands between them.
  EXPECT_EQ(header_key_text(p, 24000 * 20), "C# mixolydian");
  EXPECT_EQ(header_meter_text(p, -100), "4/4");
  auto t = header_tempo_texts(p, 0);
  EXPECT_EQ(t.hover, "Song tempo 120.00 BPM");

  // Two segments, the second a little faster: the song tempo is the upper
  // median, the playhead stands in the first segment.
  for (double second : {120.004, 120.006}) {
    // Points pair a beat with a sample. Four beats over 96000 samples make 120 bpm, and the second
    // segment's length is worked back from its tempo, about 95995 samples for 120.006.
    p.document.tempo.points = {{0, 0}, {4, 96000}, {8, 96000 + 4 * 60 * 48000 / second}};
    t = header_tempo_texts(p, 10);
    // The hover text gains a second line when the two tempos differ as shown. At two decimals
    // 120.004 reads 120.00, the same as the playhead's segment, while 120.006 reads 120.01.
    EXPECT_EQ(t.hover.find('\n') != std::string::npos, second > 120.005) << t.hover;
  }
}

// ---- dock: live macro preview ------------------------------------------------

struct StepCase {
  const char* name;
  // The preview's state from the frame before: the arguments it last ran with, whether it is live,
  // and the serial of its undo step.
  MacroPreview before;
  bool zero;
  // Serial of the newest undo step in the project. A take-back is allowed just when it equals the
  // serial in the state above.
  std::uint64_t newest;
  std::vector<std::string> queued;  // names; "undo#S" for a take-back of serial S
  bool live_after;
};

TEST(MacroPreview, LiveStepTable) {
  const json::Value args = {{"intensity_pct", 40}};
  const json::Value other = {{"intensity_pct", 30}};
  // The rows rest on one comparison. While serial 7 is both the preview's and the newest, a change
  // queues an undo and then, unless the knobs are at zero, a new run. Once the newest is 8 or 9,
  // another step lies on top, so the preview is let go with nothing queued: an undo there would
  // remove somebody else's work.
  const StepCase cases[] = {
      {"idle at zero", {}, true, 0, {}, false},
      {"first change", {}, false, 0, {"macro.correct_pitch"}, true},
      {"same args again", {args, true, 7}, false, 7, {}, true},
      {"new args while newest",
       {other, true, 7},
       false,
       7,
       {"undo#7", "macro.correct_pitch"},
       true},
      {"back to zero while newest", {other, true, 7}, true, 7, {"undo#7"}, false},
      {"someone else's step is newest", {other, true, 7}, false, 9, {}, false},
      {"a user's own run of the same macro", {other, true, 7}, true, 8, {}, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The step writes to its state, so each form gets its own copy of the starting state and the
    // two results can be compared.
    MacroPreview p = c.before;
    CommandList q;
    CallMarks marks;
    live_macro_step(p, c.zero, "macro.correct_pitch", args, c.newest, MacroPanel::correct_pitch, q,
                    marks);
    std::vector<std::string> names;
    for (const auto& call : q) names.push_back(call.name);
    // A mark ties a position in the queue to the serial its undo must remove. Writing the serial
    // into the name lets one list of strings check the order of the calls and their targets
    // together.
    for (const auto& m : marks)
      if (m.take_back) names[m.index] = "undo#" + std::to_string(m.take_back);
    EXPECT_EQ(names, c.queued);
    EXPECT_EQ(p.live, c.live_after);

    // The keyed form does the same, and makes the arguments only when it
    // queues or keeps them: never for a settled panel.
    MacroPreview k = c.before;
    auto key_of = [](const json::Value& a) { return a["intensity_pct"].get<std::uint64_t>(); };
    // The table gives arguments but no key. Without filling it in here, the keyed form would
    // compare with an unset key and could take unchanged arguments for new ones.
    if (k.last_args) k.last_key = key_of(*k.last_args);
    CommandList kq;
    CallMarks kmarks;
    int built = 0;
    live_macro_step(
        k, c.zero, "macro.correct_pitch", key_of(args),
        [&] {
          ++built;
          return args;
        },
        c.newest, MacroPanel::correct_pitch, kq, kmarks);
    // Stops the test on a length mismatch, since the loop below indexes both queues by the first
    // one's size.
    ASSERT_EQ(kq.size(), q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(kq[i].name, q[i].name);
      EXPECT_EQ(kq[i].args, q[i].args);
    }
    EXPECT_EQ(k.live, p.live);
    EXPECT_EQ(k.last_args, p.last_args);
    // These two rows need no arguments at all. The other five build them, including the rows that
    // queue nothing or just an undo, because the step still has to remember what it last saw.
    const bool settled =
        std::string_view(c.name) == "idle at zero" || std::string_view(c.name) == "same args again";
    EXPECT_EQ(built == 0, settled);
  }
}

// A project with one note a quarter tone off, so the macro has work to do.
ProjectState one_note_project() {
  ProjectState p = new_project_state(48000);
  Track t;
  t.id = 1;
  Clip clip;
  // Refers to the source by id, so it has to match the id given to the source below.
  clip.source = 1;
  clip.length = 48000;
  t.clips.push_back(clip);
  p.document.tracks.push_back(t);
  Source s;
  s.id = 1;
  s.length = 48000;
  Note n;
  n.id = 1;
  n.span = {0, 24000};
  // In cents, 100 to a semitone: 6950 lies halfway between 6900 and 7000, so the distance to the
  // nearest semitone is 50, which the measures test relies on.
  n.analysed.centre_cents = 6950;
  n.analysed.energy = 0.5f;
  s.notes.push_back(n);
  p.document.sources.push_back(s);
  // The note above took id 1 by hand, so the counter is moved past it. Otherwise the next note
  // created could get the same id.
  p.document.next_note_id = 2;
  return p;
}

// The fault the take-back mends: a user's edit queued before the dock's
// take-back in the same frame must survive, and the preview must go.
TEST(MacroPreview, TakeBackUndoesOnlyThePreview) {
  ProjectState p = one_note_project();
  EditorApp app;
  FakeHost host;
  // A reference, because the command phase writes the serial of the preview's undo step back into
  // this state. A copy would keep the old one.
  DockState& dock = app.dock;

  // Frame 1: the knob moves from 0 to 40; the preview runs.
  dock.pitch_center = 40;
  CommandList q;
  live_macro_step(dock.correct, false, "macro.correct_pitch", correct_pitch_args(dock),
                  newest_undo_serial(p), MacroPanel::correct_pitch, q, app.call_marks);
  run_frame_commands(app, p, host, q);
  ASSERT_TRUE(dock.correct.live);
  ASSERT_NE(dock.correct.serial, 0u);
  // This equality is what permits the take-back in the next frame. Without it the step would treat
  // the preview as buried under another edit.
  ASSERT_EQ(dock.correct.serial, newest_undo_serial(p));

  // Frame 2: the canvas queues a user's gain edit first, then the knob moves to 60.
  q.push_back(command_call("note.set_gain", {{"select", "all"}, {"value", -3.0}}));
  dock.pitch_center = 60;
  live_macro_step(dock.correct, false, "macro.correct_pitch", correct_pitch_args(dock),
                  newest_undo_serial(p), MacroPanel::correct_pitch, q, app.call_marks);
  // In order: the gain edit, the take-back and the new run. When the undo's turn comes, the newest
  // step is already the gain edit, so a plain undo would remove that. The mark's serial directs it
  // to the preview below.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1].name, "edit.undo");
  run_frame_commands(app, p, host, q);
  EXPECT_EQ(app.status, "");

  // The user's edit is there, the first preview is gone, the second applied once.
  EXPECT_FLOAT_EQ(p.document.sources[0].notes[0].edits.gain_db, -3.0f);
  // Labels run from oldest to newest. A single macro entry shows that the second run replaced the
  // first preview and did not pile up on it.
  EXPECT_EQ(project_state_undo_labels(p),
            (std::vector<std::string>{"note.set_gain", "macro.correct_pitch"}));
  ASSERT_TRUE(p.document.applied_macros.correct_pitch);
  EXPECT_EQ(p.document.applied_macros.correct_pitch->intensity_pct, 60);

  // A user's own run of the same macro afterwards is never taken back.
  ASSERT_TRUE(
      execute_command(p, "macro.correct_pitch",
                      {{"intensity_pct", 100}, {"drift_pct", 0}, {"snap_to_chord_scale", false}}));
  dock.pitch_center = 0;
  live_macro_step(dock.correct, true, "macro.correct_pitch", correct_pitch_args(dock),
                  newest_undo_serial(p), MacroPanel::correct_pitch, q, app.call_marks);
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(dock.correct.live);
}

TEST(MacroPreview, MeasuresAndGrid) {
  ProjectState p = one_note_project();
  EXPECT_DOUBLE_EQ(*average_pitch_error(p), 50.0);
  // A range needs two notes to be above zero, so a single note gives 0 and not an empty result.
  // The note also starts on beat 0, hence no timing error against a grid of one beat.
  EXPECT_DOUBLE_EQ(*note_level_range(p), 0.0);
  EXPECT_DOUBLE_EQ(*max_timing_error(p, 1.0), 0.0);
  p.document.selection = {99};  // selects nothing eligible
  // A selection that matches nothing yields no value. It does not fall back to measuring all
  // notes, as the empty selection above does.
  EXPECT_FALSE(average_pitch_error(p));
  auto [ref, step] = quantize_grid(1, true);
  EXPECT_EQ(ref, "1/8T");
  // The step is in beats: an eighth is half a beat, and a triplet takes two thirds of it, so 1/2 *
  // 2/3 = 1/3.
  EXPECT_DOUBLE_EQ(step, 1.0 / 3.0);
  EXPECT_EQ(quantize_grid(9, false).first, "1/16");
}

// ---- follow playhead ---------------------------------------------------------

TEST(FollowPlayhead, PagesOnlyWhenItShould) {
  ProjectState p = new_project_state(48000);
  p.view.start = 0;
  p.view.length = 10000;
  FakeHost host;
  host.playing = true;
  host.playhead_sample = 9499;
  EXPECT_FALSE(follow_playhead_scroll(p, host, false, 0.95f, 0.05f));
  // The trigger is at 95 % of the view, 0.95 * 10000 = 9500, and includes that sample; 9499 one
  // step earlier does nothing.
  host.playhead_sample = 9500;
  auto call = follow_playhead_scroll(p, host, false, 0.95f, 0.05f);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "view.scroll");
  // The scroll is a distance, not a target. It brings the playhead to 5 % of the view, 500 samples
  // from the left edge, so 9500 - 500 - 0 = 9000. The tolerance absorbs the float fractions.
  EXPECT_NEAR(call->args["samples"].get<double>(), 9000, 0.01);
  EXPECT_FALSE(follow_playhead_scroll(p, host, true, 0.95f, 0.05f));  // pointer over canvas
  host.playing = false;
  EXPECT_FALSE(follow_playhead_scroll(p, host, false, 0.95f, 0.05f));
  host.playing = true;
  // A playhead left of the view pages as well, here after a jump back. The same sum gives 0 - 500
  // - 1 = -501, so the view may start before sample 0.
  p.view.start = 1;
  host.playhead_sample = 0;
  EXPECT_NEAR(follow_playhead_scroll(p, host, false, 0.95f, 0.05f)->args["samples"].get<double>(),
              -1 - 500, 1e-3);
}

// ---- audio cache -------------------------------------------------------------

TEST(AudioCache, SummaryCommandsAndTexts) {
  test::TempFolder dir;
  test::write_bytes(dir / "a.wav.norvane-vantone-analysis", std::string(1023, 'x'));
  test::write_bytes(dir / "c.wav.norvane-vantone-analysis", std::string(1, 'x'));
  // The second entry has no analysis file next to it, so it takes no part in the count, the bytes
  // or the clear commands. The audio files themselves are not created: the entries are built from
  // their paths.
  auto entries = audio_cache_entries({{1, dir / "a.wav"}, {2, dir / "b.wav"}, {3, dir / "c.wav"}});
  auto s = audio_cache_summary(entries);
  EXPECT_EQ(s.files, 2u);
  // 1023 + 1 bytes land exactly on the first KiB, the point where the text changes its unit.
  EXPECT_EQ(s.bytes, 1024u);
  EXPECT_EQ(s.folders.size(), 1u);
  EXPECT_EQ(cache_count_text(s), "Audio cache of the open project: 2 files, 1.0 KiB");
  auto cmds = clear_audio_cache_commands(entries);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].args, (json::Value{{"source", 1}}));
  EXPECT_EQ(cmds[1].args, (json::Value{{"source", 3}}));
  EXPECT_EQ(cache_size_text(1023), "1023 bytes");
  EXPECT_EQ(cache_size_text(1536), "1.5 KiB");
  // GiB is the largest unit, so 5 TiB stays 5 * 1024 of them. The cast widens the 5 before the
  // shift, as shifting a 32-bit int by 40 is undefined.
  EXPECT_EQ(cache_size_text(std::uint64_t{5} << 40), "5120.0 GiB");
  EXPECT_EQ(cache_count_text(audio_cache_summary({})),
            "Audio cache of the open project: 0 files, 0 bytes");
}

// The tab is drawn every frame while open: the files are examined again only
// when the entries change, on the timer, or when asked.
TEST(AudioCache, ViewRefreshesOnChangeOrTimerNotEveryFrame) {
  test::TempFolder dir;
  auto entries = audio_cache_entries({{1, dir / "a.wav"}});
  AudioCacheView view;
  // The caller passes the time in seconds, so the test needs no waiting. Thirty frames cover just
  // under one second and cost a single look at the disk.
  for (int frame = 0; frame < 30; ++frame) view.summary(entries, frame / 30.0);
  EXPECT_EQ(view.refreshes(), 1u);
  test::write_bytes(dir / "a.wav.norvane-vantone-analysis", "x");
  EXPECT_EQ(view.summary(entries, 1.5).files, 0u);  // still the cached summary
  EXPECT_EQ(view.summary(entries, 2.1).files, 1u);  // the timer
  auto more = audio_cache_entries({{1, dir / "a.wav"}, {2, dir / "b.wav"}});
  // Only 0.1 s after the timer's refresh, so the changed entries alone cause this one. The count
  // so far is the first look, the timer and the change.
  view.summary(more, 2.2);
  EXPECT_EQ(view.refreshes(), 3u);  // the change
  view.invalidate();
  view.summary(more, 2.3);
  EXPECT_EQ(view.refreshes(), 4u);
}

// ---- the command phase -------------------------------------------------------

TEST(CommandPhase, FileActionsAndDocumentChanges) {
  struct Case {
    const char* name;
    // Set on the fake host; it is what tells the standalone rows from the plug-in row.
    bool confirms;
    CommandCall call;
    bool switched;
    bool changed;
  } cases[] = {
      {"file.close in a plug-in does nothing", false, command_call("file.close"), false, false},
      {"file.close in the standalone closes", true, command_call("file.close"), true, false},
      {"file.new in the standalone", true, command_call("file.new"), true, false},
      {"a view option the registry calls view-only", true,
       command_call("view.set_option", {{"name", "auto_scroll"}, {"value", false}}), false, false},
      {"options by prefix", true, command_call("options.compare", {{"on", true}}), false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = new_project_state(48000);
    EditorApp app;
    FakeHost host;
    host.confirms = c.confirms;
    CommandList q{c.call};
    // The result separates two events: the project was replaced, or the present one was edited.
    // The file rows report a switch and no change, and a view-only option reports neither.
    auto phase = run_frame_commands(app, p, host, q);
    EXPECT_EQ(phase.switched, c.switched);
    EXPECT_EQ(phase.changed, c.changed);
    // The queue is emptied even when the call did nothing. Otherwise the same call would run again
    // in the next frame.
    EXPECT_TRUE(q.empty());
  }
}

TEST(CommandPhase, StatusRecentFilesAndReferencePitch) {
  test::TempFolder dir;
  ProjectState p = new_project_state(48000);
  EditorApp app;
  app.preferences_path = dir.path() / "preferences.json";
  FakeHost host;
  CommandList q{command_call("note.nonsense"), command_call("edit.undo")};
  run_frame_commands(app, p, host, q);
  // Both calls fail. The first failure does not stop the queue, and the status line keeps the
  // message of the last one.
  EXPECT_EQ(app.status, "edit.undo: nothing to undo");

  // Saving records the path; the same path again moves to the front only once.
  const std::string path = dir / "song.norvane-vantone";
  // A limit of zero still leaves room for the path just saved, as the checks below show in memory
  // and on disk.
  app.preferences.recent_files_max = 0;
  q = {command_call("file.save", {{"path", path}})};
  run_frame_commands(app, p, host, q);
  EXPECT_EQ(app.preferences.recent_files, std::vector<std::string>{path});
  EXPECT_EQ(load_preferences(*app.preferences_path).recent_files, std::vector<std::string>{path});
  EXPECT_EQ(project_display_name(p, 0), "song");
  // The second argument is an index from zero, shown from one. It matters just for a project
  // without a path.
  EXPECT_EQ(project_display_name(new_project_state(48000), 2), "Untitled 3");

  // The same default reference pitch again writes nothing.
  std::filesystem::remove(*app.preferences_path);
  q = {command_call("scale.set_default_reference_pitch", {{"hz", 440.0}})};
  run_frame_commands(app, p, host, q);
  EXPECT_FALSE(std::filesystem::exists(*app.preferences_path));
  q = {command_call("scale.set_default_reference_pitch", {{"hz", 442.0}})};
  run_frame_commands(app, p, host, q);
  EXPECT_DOUBLE_EQ(load_preferences(*app.preferences_path).default_tuning_hz, 442.0);
}

// ---- background detection ----------------------------------------------------

bool wait_until_ended(std::vector<BackgroundDetection>& jobs) {
  // Waits at most 600 * 50 ms, about 30 seconds, so a stuck worker makes the test fail and not
  // hang. An empty list counts as ended at once.
  for (int i = 0; i < 600; ++i) {
    bool all = true;
    for (auto& j : jobs) all = all && j.shared->ended.load();
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(BackgroundDetection, ImportDetectsOnItsOwnThreadWithOneUndoStep) {
  test::TempFolder dir;
  const std::string wav = test::write_phrase(dir / "take.wav", 48000);
  std::mutex m;
  ProjectState p = new_project_state(48000);
  EditorApp app;
  FakeHost host;
  host.background = true;
  CommandList q{command_call("source.import", {{"path", wav}})};
  {
    // Holds the project's mutex for the frame alone. The block ends before the poll below, which
    // is handed the same mutex; a std::mutex must not be locked twice by one thread.
    std::lock_guard lock(m);
    auto phase = run_frame_commands(app, p, host, q);
    EXPECT_TRUE(phase.changed);
  }
  ASSERT_EQ(app.jobs.size(), 1u);
  EXPECT_EQ(app.jobs[0].label, "take.wav");
  // The import itself is complete at this point, with the source in the document but without
  // notes. They arrive with the poll, so the worker does not edit the document on its own.
  EXPECT_TRUE(p.document.sources.at(0).notes.empty());
  // Only the beginning is compared, since the rest depends on how far the worker has come.
  EXPECT_EQ(detection_progress_label(app.jobs[0]).rfind("Detecting take.wav: ", 0), 0u);
  ASSERT_TRUE(wait_until_ended(app.jobs));
  auto out = poll_background_detections(app.jobs, m, p);
  EXPECT_TRUE(out.applied);
  EXPECT_TRUE(app.jobs.empty());
  EXPECT_FALSE(p.document.sources.at(0).notes.empty());
  EXPECT_EQ(project_state_undo_labels(p).back(), "source.detect");

  // "no_detect" never starts a job.
  q = {command_call("source.import", {{"path", wav}, {"no_detect", true}})};
  run_frame_commands(app, p, host, q);
  EXPECT_TRUE(app.jobs.empty());
}

TEST(BackgroundDetection, CancelledOrLateResultsChangeNothing) {
  test::TempFolder dir;
  const std::string wav = test::write_phrase(dir / "take.wav", 48000);
  std::mutex m;
  ProjectState p = new_project_state(48000);
  // Leaves a source without notes and exactly one undo step, the baseline for the checks at the
  // end.
  ASSERT_TRUE(execute_command(p, "source.import", {{"path", wav}, {"no_detect", true}}));
  auto job = cmd_source::detection_job_for_source(p, p.document.sources[0].id, std::nullopt);
  ASSERT_TRUE(job);
  std::vector<BackgroundDetection> jobs;
  jobs.push_back(start_background_detection(*job, ""));
  // The worker may be running already, so the flag lives in the state shared with it and is
  // atomic.
  jobs[0].shared->cancel.store(true);
  ASSERT_TRUE(wait_until_ended(jobs));
  auto out = poll_background_detections(jobs, m, p);
  EXPECT_FALSE(out.applied);
  // A cancelled job leaves the list without a message, as its end is not a failure to report.
  EXPECT_TRUE(out.messages.empty());
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(p.document.sources[0].notes.empty());
  EXPECT_TRUE(project_state_undo_labels(p).size() == 1);  // the import alone
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(Walks, GridBarPeakNoteAndFolderRules) {
  const TempoMap tempo;  // 120 bpm at 48 kHz
  // 100 units of width cover 480000 samples, which is 20 beats at this tempo, so the lines and
  // bars asked for below all fall inside the span.
  const ScreenSpan span{0, 100, 0, 48000.0 * 10};
  for (std::int64_t major : {4, 1, 0}) {
    SCOPED_TRACE(major);
    GridLineWalk g{span, &tempo, 2, major, 0, 8, false};
    std::vector<bool> majors;
    while (auto line = next_grid_index(g)) majors.push_back(line->major);
    // The walk visits 0, 2, 4, 6 and 8. With 4 as the major interval, 0, 4 and 8 are major. An
    // interval of 1 makes each line major, and 0 has to give the same result without taking a
    // remainder by zero.
    const std::vector<bool> want =
        major == 4 ? std::vector<bool>{true, false, true, false, true} : std::vector<bool>(5, true);
    EXPECT_EQ(majors, want);
  }

  TimeSignatureMap sigs;
  sigs.changes = {TimeSignature{0, 4, 4}, TimeSignature{3, 3, 4}};
  BarLineWalk bars{span, &tempo, &sigs, 4, 1, 9, false};
  std::vector<std::int32_t> got;
  while (auto b = next_bar_line(bars)) got.push_back(b->first);
  // From bar 1 to 9 in steps of 4 come bars 4 and 8. Bar 3 is off that grid but carries a
  // signature change, so it is kept.
  EXPECT_EQ(got, (std::vector<std::int32_t>{3, 4, 8}));

  const float curve[] = {0, 1, 3, 3, 1, 0, 2, 0};
  auto peaks = curve_peak_walk(curve, 10, 0, 80, 3);
  std::vector<std::int64_t> at;
  while (auto p = next_curve_peak(peaks)) at.push_back(p->first);
  // A position is the frame times 10. Frame 2 is not a peak because its right neighbour is equal;
  // frame 3 is followed by a fall, so a plateau counts once.
  EXPECT_EQ(at, (std::vector<std::int64_t>{30, 60}));  // the plateau's second frame, then 6

  ProjectState p = one_note_project();
  SelectedNoteWalk none{&p.document};
  // For this walk an empty selection means no notes, unlike the measures, which then take them
  // all.
  EXPECT_FALSE(next_activated_selected_note(none));
  p.document.selection = {1};
  SelectedNoteWalk one{&p.document};
  EXPECT_TRUE(next_activated_selected_note(one));
  EXPECT_FALSE(next_activated_selected_note(one));

  test::TempFolder dir;
  for (const char* name : {"a.WAV", "b.Flac", "c.txt", "d.ogg", "e.aiff"})
    test::write_bytes(dir / name, "x");
  test::write_bytes(dir / "b.Flac.norvane-vantone-analysis", "x");
  AudioFileWalk files(dir.path());
  std::vector<std::pair<std::string, bool>> found;
  while (auto f = next_audio_file(files))
    found.emplace_back(f->first.filename().string(), f->second);
  std::sort(found.begin(), found.end());
  // Extensions match in any letter case, and .txt and .ogg are passed over. The analysis file is
  // not listed itself but sets the flag of the audio file it belongs to. The sort above is needed
  // because a directory is read in no fixed order.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{
                       {"a.WAV", false}, {"b.Flac", true}, {"e.aiff", false}}));

  const PaintedBlob blobs[] = {{4, 10}, {7, 20}, {7, 30}};
  // When a key occurs twice the first entry wins, so 20 and not 30. A key between two entries
  // gives no value instead of the nearest one.
  EXPECT_EQ(blob_position_lookup(blobs, 7), 20);
  EXPECT_FALSE(blob_position_lookup(blobs, 5));
}

}  // namespace
}  // namespace nv::ui
