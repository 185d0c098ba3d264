// The track commands and the track roles over small projects: ids, names,
// clip moves and copies, the limits of "track.set", and that a failed
// command leaves the document as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/track/cmd_track.hpp"

namespace nv {
namespace {

// Runs the track commands on in-memory projects and compares the JSON answer, or the refusal text,
// with the document the command left behind. Commands expected to work go through `ok`, which
// records a failure but returns a null value instead of stopping the test, while `refusal` yields
// only the error text for the caller to compare. Two small list builders turn tracks and clips
// into plain id vectors, so that order and duplicates can be checked in one comparison. Steps
// inside a test often share one project, so later expectations depend on the commands before them.
json::Value ok(ProjectState& st, std::string_view command, std::string_view args = "{}") {
  auto r = test::run(st, command, args);
  EXPECT_TRUE(r) << command << " " << args << ": " << test::error_text(r);
  return r ? *r : json::Value();
}

// Does not itself check that the command failed; the caller's comparison with the expected text
// does that.
std::string refusal(ProjectState& st, std::string_view command, std::string_view args) {
  return test::error_text(test::run(st, command, args));
}

// Keeps the order of the track list and does not sort, so a comparison catches a moved track as
// well as a missing one.
std::vector<std::uint32_t> ids(const Document& doc) {
  std::vector<std::uint32_t> out;
  for (const Track& t : doc.tracks) out.push_back(t.id);
  return out;
}

// Gives one entry per clip, so two clips of source 1 show as {1, 1}.
std::vector<std::uint32_t> clip_sources(const Track& t) {
  std::vector<std::uint32_t> out;
  for (const Clip& c : t.clips) out.push_back(c.source);
  return out;
}

// Three tracks (ids 1, 2, 3), each playing its own source with two notes.
ProjectState three_tracks() {
  ProjectState st = new_project_state(48000);
  // Note ids run from 1 to 6 across the sources, so a note id alone tells the source: note 2
  // belongs to source 1. The last argument of the later calls is the clip's position on its track.
  test::add_source(st, {{1, 0, 100}, {2, 100, 200}});
  test::add_source(st, {{3, 0, 100}, {4, 100, 200}}, 1000);
  test::add_source(st, {{5, 0, 100}, {6, 100, 200}}, 2000);
  return st;
}

TEST(TrackCommands, NewTracksTakeTheCounterAndNamesTheirId) {
  ProjectState st = three_tracks();
  // Read before the first command, so the expected ids follow from the project and not from a
  // fixed number.
  const std::uint32_t next = st.document.next_track_id;
  EXPECT_EQ(ok(st, "track.new").at("track"), next);
  EXPECT_EQ(st.document.tracks.back().name, "Track " + std::to_string(next));
  EXPECT_TRUE(st.document.tracks.back().editable);
  EXPECT_EQ(ok(st, "track.new", R"({"name": null})").at("track"), next + 1);
  // In the array form the name comes first. An empty string is kept as the name and is not
  // replaced by the "Track N" default.
  EXPECT_EQ(ok(st, "track.new", R"([""])").at("track"), next + 2);
  EXPECT_EQ(st.document.tracks.back().name, "");
  // Ids are never reused.
  ok(st, "track.delete", json::Value{{"track", next + 2}}.dump());
  // The track with id next + 2 was just deleted, yet the counter goes on to next + 3.
  EXPECT_EQ(ok(st, "track.new", R"({"name": "Lead"})").at("track"), next + 3);
  EXPECT_EQ(ok(st, "track.rename", R"([1, "Vocals"])"),
            json::Value::parse(R"({"name": "Vocals", "track": 1})"));
  EXPECT_EQ(st.document.tracks[0].name, "Vocals");
}

TEST(TrackCommands, DuplicateCopiesSourcesWithFreshIdsAndSharesTheAudio) {
  ProjectState st = three_tracks();
  st.document.tracks[0].name = "Vocals";
  // With two clips on source 1, the test can tell a copy made per clip from one made per source.
  st.document.tracks[0].clips.push_back(st.document.tracks[0].clips[0]);  // one source, two clips
  st.document.tracks[0].gain_db = -3.0f;
  // Duplicating draws from three counters, so the test reads them before the command moves them
  // on.
  const std::uint32_t next_track = st.document.next_track_id;
  const std::uint32_t next_source = st.document.next_source_id;
  const std::uint64_t next_note = st.document.next_note_id;
  // The "name" argument has no effect here: the copy is named after the original, with " copy"
  // added.
  EXPECT_EQ(ok(st, "track.duplicate", R"({"track": 1, "name": "ignored"})").at("track"),
            next_track);
  const Track& copy = st.document.tracks.back();
  EXPECT_EQ(copy.name, "Vocals copy");
  EXPECT_EQ(copy.gain_db, -3.0f);
  // Each clip has a source of its own, with fresh note ids in list order.
  EXPECT_EQ(clip_sources(copy), (std::vector<std::uint32_t>{next_source, next_source + 1}));
  const Source* first = find_source(st.document, next_source);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->notes[0].id, next_note);
  EXPECT_EQ(first->notes[1].id, next_note + 1);
  // Two clips with two notes each take four note ids, so the second new source starts at next_note
  // + 2.
  EXPECT_EQ(find_source(st.document, next_source + 1)->notes[0].id, next_note + 2);
  EXPECT_EQ(st.source_audio.at(next_source), st.source_audio.at(1));
  // The original's notes keep their ids.
  EXPECT_EQ(st.document.sources[0].notes[0].id, 1u);
  EXPECT_EQ(refusal(st, "track.duplicate", R"({"track": 99})"), "invalid arguments: no track");
}

TEST(TrackCommands, MergeMovesClipsInTrackOrderOntoTheFirst) {
  struct Case {
    const char* name;
    const char* tracks;
    std::string result;  // the target, or the refusal
    std::vector<std::uint32_t> order;
    // The first entry also tells which track to inspect. Refused rows use {3}, which checks that
    // track 3 still holds just its own clip.
    std::vector<std::uint32_t> target_sources;
  };
  // The first id is the target and the rest are merged into it. For "[3, 2, 1]" tracks 1 and 2 are
  // visited in list order, so track 3 ends with {3, 1, 2}. A target that also appears among the
  // rest is refused as if it did not exist.
  const std::vector<Case> cases = {
      // The clips come in the order of the track list, not of the argument.
      {"into the last", "[3, 2, 1]", "3", {3}, {3, 1, 2}},
      {"one track alone", "[3]", "3", {1, 2, 3}, {3}},
      {"ids of no track are ignored", "[2, 9, 1]", "2", {2, 3}, {2, 1}},
      {"a repeated merged id is merged once", "[1, 3, 3]", "1", {1, 2}, {1, 3}},
      {"the target repeated", "[3, 3]", "invalid arguments: no track 3", {1, 2, 3}, {3}},
      {"the target among the merged", "[3, 1, 3]", "invalid arguments: no track 3", {1, 2, 3}, {3}},
      {"no target", "[9, 1]", "invalid arguments: no track 9", {1, 2, 3}, {3}},
      {"an empty list", "[]", "invalid arguments: give tracks", {1, 2, 3}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh project, because a merge removes tracks and the undo check below
    // counts from zero.
    ProjectState st = three_tracks();
    auto r = test::run(st, "track.merge", std::string(R"({"tracks": )") + c.tracks + "}");
    EXPECT_EQ(r ? r->at("track").dump() : to_string(r.error()), c.result);
    EXPECT_EQ(ids(st.document), c.order);
    const std::uint32_t target_id = c.target_sources.front();  // each track plays its own source
    const auto target = std::find_if(st.document.tracks.begin(), st.document.tracks.end(),
                                     [&](const Track& t) { return t.id == target_id; });
    // Stops the test before the iterator is dereferenced; ASSERT_NE leaves the whole test, not
    // just this row.
    ASSERT_NE(target, st.document.tracks.end());
    EXPECT_EQ(clip_sources(*target), c.target_sources);
    // A failure leaves no undo entry behind.
    EXPECT_EQ(st.undo_stack.size(), r ? 1u : 0u);
  }
}

TEST(TrackCommands, SplitsMakeTracksOfSourcesOrOfTheSelection) {
  ProjectState st = three_tracks();
  // Used only until the first split. That command appends tracks, which may invalidate the
  // reference, so later lines index the list again.
  Track& first = st.document.tracks[0];
  // Source 1 appears twice with source 2 in between, which shows that clips are grouped by source
  // and not by neighbourhood. Source 1 stays, while sources 2 and 3 get a track each.
  first.clips = {Clip{1, 0, 0, 100}, Clip{2, 500, 0, 100}, Clip{1, 900, 0, 100}, Clip{3, 0, 0, 9}};
  first.pan = 0.5f;
  first.muted = true;
  const std::uint32_t next = st.document.next_track_id;
  EXPECT_EQ(ok(st, "track.split_by_source", R"({"track": 1})"),
            json::Value({{"created", {next, next + 1}}}));
  EXPECT_EQ(clip_sources(st.document.tracks[0]), (std::vector<std::uint32_t>{1, 1}));
  // The new tracks follow the three existing ones, so index 3 is the first one made, holding
  // source 2. It takes pan and mute from the track it was split from.
  const Track& made = st.document.tracks[3];
  EXPECT_EQ(made.name, "take 2");
  EXPECT_EQ(clip_sources(made), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(made.pan, 0.5f);
  EXPECT_TRUE(made.muted);
  // Only source 1 is left on the track, so there is nothing to split off: the answer is an empty
  // list and not a refusal.
  EXPECT_EQ(ok(st, "track.split_by_source", R"({"track": 1})"),
            json::Value({{"created", json::Value::array()}}));
  EXPECT_EQ(refusal(st, "track.split_by_source", R"([77])"), "invalid arguments: no track");

  // By selection: every clip of the selected notes' sources, from every track.
  ProjectState sel = three_tracks();
  sel.document.tracks[2].clips.push_back(Clip{1, 5000, 0, 100});
  // Note 2 selects source 1, which now has clips on tracks 1 and 3. No note has id 999, and it is
  // skipped.
  sel.document.selection = {2, 999};
  const std::uint32_t id = sel.document.next_track_id;
  EXPECT_EQ(ok(sel, "track.split_by_selection", R"({"any": 1})").at("track"), id);
  // A track that loses its last clip stays in the list, empty.
  EXPECT_TRUE(sel.document.tracks[0].clips.empty());
  EXPECT_EQ(clip_sources(sel.document.tracks[2]), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(clip_sources(sel.document.tracks.back()), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(sel.document.tracks.back().name, "Track " + std::to_string(id));
  sel.document.selection = {999};
  EXPECT_EQ(refusal(sel, "track.split_by_selection", "{}"), "nothing selected");
  sel.document.selection.clear();
  EXPECT_EQ(refusal(sel, "track.split_by_selection", "null"), "nothing selected");
}

TEST(TrackCommands, SetHoldsItsValuesAndReorderAndListShowTheTracks) {
  ProjectState st = three_tracks();
  // Out-of-range numbers are held to the nearest limit instead of being refused: 30 becomes 24, -3
  // becomes -1 and 5000 becomes 2400.
  ok(st, "track.set",
     R"({"track": 2, "gain_db": 30, "pan": -3, "formant_cents": 5000, "editing_mix_db": 50, "solo": true})");
  // Read again after the second "track.set", so the test relies on that command changing the track
  // in place.
  const Track& t = st.document.tracks[1];
  EXPECT_EQ(t.gain_db, 24.0f);
  EXPECT_EQ(t.pan, -1.0f);
  EXPECT_EQ(t.formant_cents, 2400.0f);
  EXPECT_EQ(t.editing_mix_db, 50.0f);
  EXPECT_TRUE(t.solo);
  ok(st, "track.set", R"([2, -100, null, true])");
  EXPECT_EQ(t.gain_db, -96.0f);
  EXPECT_EQ(t.pan, -1.0f);  // null leaves it
  EXPECT_TRUE(t.muted);
  EXPECT_EQ(refusal(st, "track.set", R"({"track": 8, "pan": 0})"), "invalid arguments: no track 8");

  struct Case {
    const char* args;
    std::vector<std::uint32_t> order;
  };
  // The rows build on each other. The index counts after the track is taken out: from {1, 2, 3},
  // taking out 1 leaves {2, 3}, and index 1 gives {2, 1, 3}. An index past the end puts the track
  // last.
  const Case cases[] = {{R"({"track": 3, "index": 0})", {3, 1, 2}},
                        {R"({"track": 3, "index": 99})", {1, 2, 3}},
                        {R"({"track": 1, "index": 1})", {2, 1, 3}},
                        {R"([2, 18446744073709551615])", {1, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const json::Value r = ok(st, "track.reorder", c.args);
    EXPECT_EQ(r.at("order").get<std::vector<std::uint32_t>>(), c.order);
    EXPECT_EQ(ids(st.document), c.order);
  }
  EXPECT_EQ(refusal(st, "track.reorder", R"({"track": 7, "index": 0})"),
            "invalid arguments: no track");
  EXPECT_EQ(refusal(st, "track.reorder", R"({"track": 1, "index": -1})"),
            "invalid arguments: track.reorder: invalid value: integer `-1`, expected usize");

  const json::Value list = ok(st, "track.list");
  ASSERT_EQ(list.size(), 3u);
  // The last reorder left {1, 3, 2}, so entry 2 is the track with id 2.
  EXPECT_EQ(list[2].at("id"), 2);
  EXPECT_EQ(list[2].at("gain_db"), -96.0);
  EXPECT_EQ(list[0].at("clips")[0],
            json::Value::parse(R"({"length": 480000, "offset": 0, "position": 0, "source": 1})"));
  EXPECT_EQ(refusal(st, "track.list", "[1]"),
            "invalid arguments: track.list: invalid length 1, expected fewer elements in array");
  ProjectState empty = new_project_state(48000);
  EXPECT_EQ(ok(empty, "track.list"), json::Value::array());
}

TEST(TrackRoles, EditMakesOneTrackEditableAndTheOthersReferences) {
  ProjectState st = three_tracks();
  // Without "add" the named track becomes the only editable one; with it, as in the next call, the
  // earlier editable tracks stay.
  EXPECT_EQ(ok(st, "track.edit", R"({"track": 2})"), json::Value({{"editable", {2}}}));
  EXPECT_FALSE(st.document.tracks[0].editable);
  EXPECT_EQ(ok(st, "track.edit", R"([3, true])"), json::Value({{"editable", {2, 3}}}));
  EXPECT_EQ(refusal(st, "track.edit", R"({"track": 9})"), "invalid arguments: no track 9");
  EXPECT_EQ(ids(st.document), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(st.document.tracks[0].editable);
  // Here null is refused, whereas "track.new" accepts a null name.
  EXPECT_EQ(refusal(st, "track.edit", R"({"track": 2, "add": null})"),
            "invalid arguments: track.edit: invalid type: unit value, expected a boolean");
  // 4294967296 is 2^32, one more than a u32 holds, so reading the arguments already fails. The 9
  // below reads well and is refused because no such track exists.
  EXPECT_EQ(refusal(st, "track.delete", R"({"track": 4294967296})"),
            "invalid arguments: track.delete: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(refusal(st, "track.delete", R"({"track": 9})"), "invalid arguments: no track 9");
  ok(st, "track.delete", R"({"track": 2})");
  EXPECT_EQ(ids(st.document), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(st.document.sources.size(), 3u);  // the sources stay
}

}  // namespace
}  // namespace nv
