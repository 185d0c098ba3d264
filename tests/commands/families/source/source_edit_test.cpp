// The source commands that change a detected source without importing it:
// the Algorithm Inspector's parameters, the traced shift, analysis sidecars
// and relinking.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/families/source/sidecar_writing.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/audio_hash.hpp"

namespace nv {
namespace {

using test::run;

// The folder is declared before the state, and members are destroyed in reverse order, so the
// audio file outlives the state that refers to it.
struct Project {
  test::TempFolder dir;
  ProjectState state = new_project_state(48000);
  std::string audio;
  std::uint32_t source = 0;

  // Goes through the real import command, so the source, its notes and its hash are what a user's
  // import gives. A constructor cannot use the ASSERT macros, as they return a value-less result,
  // so a failed import is recorded with EXPECT and leaves `source` at 0. With `detect` false the
  // source comes in without detection data.
  explicit Project(bool detect = true) {
    audio = test::write_phrase(dir / "take.wav", 22050);
    json::Value a{{"path", audio}, {"no_detect", !detect}};
    auto r = run(state, "source.import", a.dump());
    EXPECT_TRUE(r) << test::error_text(r);
    if (r) source = (*r)["source"].get<std::uint32_t>();
  }
  Source& src() { return state.document.sources.at(0); }
  // Returns a copy, so a list taken before a command can still be compared after the command has
  // changed or replaced the notes.
  std::vector<std::uint64_t> revisions() {
    std::vector<std::uint64_t> out;
    for (const Note& n : src().notes) out.push_back(n.revision);
    return out;
  }
};

std::vector<std::uint64_t> plus_one(std::vector<std::uint64_t> v) {
  for (auto& x : v) ++x;
  return v;
}

// Parameters split into two kinds: those the detection reads, where a new value runs it again, and
// those used later, where the value is stored and the notes are marked as changed. Each case gets
// its own project, so a new detection in one cannot affect the next.
TEST(SourceSetParams, DetectsAgainOnlyForTheDetectionsOwnParameters) {
  struct Case {
    const char* params;
    bool redetected;
  };
  // Params that are not an object (null, an array) count as no parameters, and an unknown field is
  // passed over without an error. A detection parameter sent with its present value, 50, does not
  // detect again; 60 does.
  const Case cases[] = {
      {"{}", false},
      {"null", false},
      {"[1, 2]", false},
      {R"({"formant_center_hz": 800, "not_a_field": 1})", false},
      {R"({"transients_pct": 50})", false},  // the value it has
      {R"({"transients_pct": 60})", true},
      {R"({"robust_pitch_curve": true})", true},
      {R"({"sibilant_handling": false})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Project p;
    const AlgorithmParams before = p.src().detection->params;
    ASSERT_EQ(before.transients_pct, 50.0f);
    const auto revisions = p.revisions();
    // With this second owner alive, a command that wrote into the record in place would show its
    // change through `held` as well.
    const std::shared_ptr<DetectionData> held = p.src().detection;  // as an undo snapshot would
    auto r = run(p.state, "source.set_params", std::string(R"({"params": )") + c.params + "}");
    ASSERT_TRUE(r) << test::error_text(r);
    // The answer has two shapes. After a new detection it is the detection's own answer, with
    // "algorithm" and no "redetected" member; otherwise it is just the flag and the source id.
    if (c.redetected) {
      EXPECT_FALSE(r->contains("redetected"));
      EXPECT_TRUE(r->contains("algorithm"));
    } else {
      EXPECT_EQ(*r, json::Value::parse(R"({"redetected": false, "source": 1})"));
      // Revisions go up by exactly one even where nothing was changed, as for `{}` and null, so a
      // caller cannot read a new revision as proof of a new value.
      EXPECT_EQ(p.revisions(), plus_one(revisions));
      EXPECT_EQ(held->params, before);  // the shared record was copied, not changed
    }
  }
  // The loop shows that a render-only value causes no detection; this shows that the value is
  // nevertheless stored.
  Project p;
  ASSERT_TRUE(run(p.state, "source.set_params", R"({"params": {"formant_center_hz": 800}})"));
  EXPECT_EQ(p.src().detection->params.formant_center_hz, 800.0f);
}

TEST(SourceSetParams, RefusalsChangeNothing) {
  Project p;
  const AlgorithmParams before = p.src().detection->params;
  struct Case {
    const char* args;
    const char* error;
  };
  // One refusal for an unknown enum value, one for a wrong type and one for an unknown source. The
  // texts are compared whole, so rewording a message in the command breaks this test.
  const Case cases[] = {
      {R"({"params": {"engine": "fast"}})",
       "invalid arguments: unknown variant `fast`, expected one of `auto`, `psola`, `harmonic`, "
       "`resample`"},
      {R"({"params": {"transients_pct": "x"}})",
       "invalid arguments: invalid type: string \"x\", expected f32"},
      {R"({"source": 7, "params": {}})", "invalid arguments: no source"},
  };
  // The cases share one project, which works because a refused call must leave the parameters as
  // they were; the comparison after each call checks that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = run(p.state, "source.set_params", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.error);
    EXPECT_EQ(p.src().detection->params, before);
  }
  // Without detection data a render-only parameter is not kept.
  Project bare(false);
  auto r = run(bare.state, "source.set_params", R"({"params": {"synth_volume_db": -6}})");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_FALSE(bare.src().detection);
  // A detection parameter does run a detection here, and that creates the record the source
  // lacked, with the new value in it.
  r = run(bare.state, "source.set_params", R"({"params": {"robust_pitch_curve": true}})");
  ASSERT_TRUE(r) << test::error_text(r);
  ASSERT_TRUE(bare.src().detection);
  EXPECT_TRUE(bare.src().detection->params.robust_pitch_curve);
}

// The cases run in order on one source, and an accepted curve replaces the one before it. "clear"
// comes last so that there is a curve to take away.
TEST(SourceTracedShift, PointsMaskFileAndClear) {
  struct Case {
    const char* name;
    std::string args;
    const char* error;  // empty: accepted
    // The counts expected in the answer. They are not looked at for a refused case, so the zeros
    // there are fillers.
    std::size_t points, spans;
  };
  Project p(false);
  const std::string file = p.dir / "shift.json";
  const std::string no_member = p.dir / "no_member.json";
  const std::string trailing = p.dir / "trailing.json";
  // Two points and two spans, while the "from a file" case also passes a single point in its
  // arguments. An answer of 2 therefore shows that the file's curve is the one used.
  test::write_bytes(file, R"({"traced_shift": [[0, 10], [2, 30]], "mask": [[1, 0.5], [0, 3]]})");
  test::write_bytes(no_member, R"({"mask": [[0, 1]]})");
  // The stray `x` is the 28th character: the object closes at column 26 and a space follows. The
  // expected message names that column, so editing this text means editing the message too.
  test::write_bytes(trailing, R"({"traced_shift": [[0, 1]]} x)");
  const std::string latin1 = p.dir / "latin1.json";
  // An ordinary string instead of a raw one, because the byte 0xE9 needs an escape. In UTF-8 it
  // would open a three-byte sequence, but a quote follows it, so the text is not valid.
  test::write_bytes(latin1, "{\"note\": \"caf\xe9\", \"traced_shift\": [[0, 1]]}");
  // Without a mask the points give one span. Equal times pass, as time must merely not go back. A
  // given mask is neither sorted nor merged: three spans out of order and overlapping stay three.
  // "clear" wins over the points sent with it, which go back in time and would otherwise be
  // refused.
  const Case cases[] = {
      {"two points, no mask", R"({"traced_shift": [[0.5, 100], [1.5, -50]]})", "", 2, 1},
      {"one point", R"({"traced_shift": [[0.5, 100]]})", "", 1, 1},
      {"equal times", R"({"traced_shift": [[1, 0], [1, 20]]})", "", 2, 1},
      {"time goes back", R"({"traced_shift": [[2, 0], [1, 0]]})",
       "traced_shift points must be finite and in increasing time", 0, 0},
      {"no points", "{}", "traced_shift has no points", 0, 0},
      {"a mask kept as given", R"({"traced_shift": [[0, 1]], "mask": [[3, 1], [0, 5], [4, 9]]})",
       "", 1, 3},
      {"from a file", R"({"traced_shift": [[9, 9]], "path": ")" + file + R"("})", "", 2, 2},
      {"a file without the curve", R"({"path": ")" + no_member + R"("})",
       "invalid arguments: invalid type: unit value, expected a sequence", 0, 0},
      {"text after the value", R"({"path": ")" + trailing + R"("})",
       "invalid arguments: trailing characters at line 1 column 28", 0, 0},
      {"not UTF-8", R"({"path": ")" + latin1 + R"("})",
       "invalid arguments: invalid unicode code point at line 1 column 11", 0, 0},
      {"a bad file and an unknown source",
       R"({"source": 9, "path": ")" + (p.dir / "none.json") + R"("})", "", 0, 0},
      {"an unknown source", R"({"source": 9, "traced_shift": [[0, 1]]})",
       "invalid arguments: no source 9", 0, 0},
      {"clear", R"({"clear": true, "traced_shift": [[2, 0], [1, 0]]})", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto revisions = p.revisions();
    auto r = run(p.state, "source.set_traced_shift", c.args);
    // Picked out by name because its message starts with a path in the temporary folder, which the
    // fixed `error` text of the table cannot hold. Its empty `error` would otherwise read as
    // accepted.
    if (std::string(c.name) == "a bad file and an unknown source") {
      ASSERT_FALSE(r);  // the file is read before the source is looked up
      EXPECT_TRUE(r.error().message.starts_with(p.dir / "none.json")) << r.error().message;
      continue;
    }
    // Tests the first character, so an empty text means the call is expected to succeed.
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(to_string(r.error()), c.error);
      continue;
    }
    ASSERT_TRUE(r) << test::error_text(r);
    EXPECT_EQ((*r)["points"], c.points);
    EXPECT_EQ((*r)["spans"], c.spans);
    // Setting and clearing both raise the revision of the source's notes by one, although the
    // notes themselves stay the same.
    EXPECT_EQ(p.revisions(), plus_one(revisions));
    EXPECT_EQ(p.src().traced_shift.has_value(), c.points > 0);
  }
  // The span of an unmasked curve runs from its first point to its last, so a single point at 0.5
  // gives the zero-length span 0.5 to 0.5 and not an empty list.
  ASSERT_TRUE(run(p.state, "source.set_traced_shift", R"({"traced_shift": [[0.5, 100]]})"));
  EXPECT_EQ(p.src().traced_shift->spans, (std::vector<std::pair<double, double>>{{0.5, 0.5}}));
}

// --- sidecars -------------------------------------------------------------------------

TEST(SourceSidecar, SavedAndLoadedBackWithIdsOfThisDocument) {
  Project p;
  // An array is taken as no arguments, so the sidecar goes to its default place: the audio path
  // with the suffix added.
  auto saved = run(p.state, "source.save_assignment", "[]");
  ASSERT_TRUE(saved) << test::error_text(saved);
  const std::string sidecar = p.audio + ".norvane-vantone-analysis";
  EXPECT_EQ(*saved, (json::Value{{"path", sidecar}}));
  // The look inside the archive needs an outside tool and is skipped where that is not installed;
  // the load further down runs either way.
  if (test::have_tool("unzip")) {
    const std::string listing = test::shell("unzip -l '" + sidecar + "'");
    const auto header = listing.find("sidecar.json");
    const auto detection = listing.find("detection.bin");
    // Positions in the listing stand for the order of the entries: the header comes ahead of the
    // detection data.
    EXPECT_NE(header, std::string::npos) << listing;
    EXPECT_LT(header, detection) << listing;
    const json::Value head =
        json::Value::parse(test::shell("unzip -p '" + sidecar + "' sidecar.json"));
    EXPECT_EQ(head["sha256"], p.src().sha256);
    EXPECT_EQ(head["format"], "norvane-vantone-analysis-1");
  }

  // A copy, because the load replaces the source's notes and the old spans are needed for the
  // comparison.
  const std::vector<Note> notes = p.src().notes.to_vector();
  const std::size_t count = notes.size();
  ASSERT_GT(count, 0u);
  // Another source holds notes with the ids the sidecar carries.
  test::add_source(p.state, {{.id = notes.front().id, .start = 0, .end = 100}});
  // Read after the other source was added and before the load, as loaded notes are numbered from
  // here. With a counter of 10 and three notes they become 10, 11 and 12, and the counter ends at
  // 13.
  const std::uint64_t next = p.state.document.next_note_id;
  auto loaded = run(p.state, "source.load_assignment", "{}");
  ASSERT_TRUE(loaded) << test::error_text(loaded);
  EXPECT_EQ(*loaded, (json::Value{{"notes", count}, {"source", p.source}}));
  const Source& s = p.src();
  ASSERT_EQ(s.notes.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    // The ids in the sidecar are dropped even though they came from this very document, since
    // another note may hold them by now. The order and the spans are kept.
    EXPECT_EQ(s.notes[i].id, next + i);
    EXPECT_EQ(s.notes[i].span, notes[i].span);
  }
  EXPECT_EQ(p.state.document.next_note_id, next + count);
  EXPECT_EQ(find_note(p.state.document, notes.front().id)->span.end, 100);  // the other source's
  ASSERT_TRUE(s.detection);
  EXPECT_EQ(s.detection->version, 2u);
}

TEST(SourceSidecar, OutOfDateAnalysisIsDetectedAgain) {
  Project p;
  ASSERT_TRUE(run(p.state, "source.save_assignment", "{}"));
  const std::string sidecar = p.audio + ".norvane-vantone-analysis";

  // Other detection settings in force.
  p.state.detect.segment.min_note_seconds += 0.01;
  // The load does not fail on a mismatch. It runs a detection with the settings now in force and
  // gives the reason beside that detection's normal answer.
  auto r = run(p.state, "source.load_assignment", "{}");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_EQ((*r)["detected_again"],
            "the sidecar's analysis was made with other detection settings");
  EXPECT_TRUE(r->contains("algorithm"));

  // A version 1 analysis in a rule set 7 document; the same loads under rule set 6.
  Source copy = p.src();
  // Copying a Source copies the pointer to its detection, not the data. Without a record of its
  // own, the next two lines would change the project's source too.
  copy.detection = std::make_shared<DetectionData>(*copy.detection);
  copy.detection->version = 1;
  copy.detection->settings_hash.clear();
  test::write_bytes(sidecar, *write_sidecar(copy));
  r = run(p.state, "source.load_assignment", "{}");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_EQ((*r)["detected_again"],
            "the sidecar holds a version 1 analysis, made with the settings of rule set 6");
  // The same file is accepted now. The altered segment setting is still in force, but this
  // analysis carries no settings hash and is not turned away for it.
  p.state.document.rules = 6;
  r = run(p.state, "source.load_assignment", "{}");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_FALSE(r->contains("detected_again"));

  // Without detection data it loads under any rule set and clears the source's.
  p.state.document.rules = 7;
  // Makes a sidecar of a source that was never detected: no record and no notes. The source in the
  // project still has its detection from the load before, so the load has something to clear.
  copy.detection.reset();
  copy.notes.clear();
  test::write_bytes(sidecar, *write_sidecar(copy));
  // Set below the first usable id. The load raises the counter to 1 even though it has no notes to
  // number, so 0 is not given out later.
  p.state.document.next_note_id = 0;
  r = run(p.state, "source.load_assignment", "{}");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_EQ((*r)["notes"], 0);
  EXPECT_FALSE(p.src().detection);
  EXPECT_EQ(p.state.document.next_note_id, 1u);
}

// A sidecar written on its own thread while later commands detect the
// source again and save the project holds the source as it was at the start,
// the same bytes the command writes.
TEST(SourceSidecar, WrittenBesideLaterCommandsHoldsTheSourceAsItWasAtTheStart) {
  Project p;
  const std::string by_command = p.dir / "by-command.analysis";
  ASSERT_TRUE(run(p.state, "source.save_assignment", json::Value{{"path", by_command}}.dump()));
  const std::string beside = p.dir / "beside.analysis";
  // From here on the writing works on what it took at the start, so the commands below may change
  // the source without waiting for it.
  auto writing = cmd_source::SidecarWriting::start(p.state, p.source, beside);
  ASSERT_TRUE(writing) << to_string(writing.error());
  // The value was 50, so this detects again and gives the source a new record while the sidecar
  // may still be in the making.
  auto redetected = run(p.state, "source.set_params", R"({"params": {"transients_pct": 60}})");
  ASSERT_TRUE(redetected) << test::error_text(redetected);
  // `file.save` is called without a path and takes the one held in the state.
  p.state.project_path = p.dir / "take.norvane-vantone";
  auto saved = run(p.state, "file.save", "{}");
  ASSERT_TRUE(saved) << test::error_text(saved);
  auto written = (*writing)->finish();
  ASSERT_TRUE(written) << to_string(written.error());
  EXPECT_EQ(*written, beside);
  EXPECT_EQ(test::read_bytes(beside), test::read_bytes(by_command));
  // The detection did change: a sidecar of the source now differs.
  ASSERT_TRUE(run(p.state, "source.save_assignment", json::Value{{"path", by_command}}.dump()));
  EXPECT_NE(test::read_bytes(beside), test::read_bytes(by_command));
}

// Once its bytes are made the writing holds nothing of the source: the
// caller's copies of the detection are the last, and letting the whole state
// go meanwhile leaves the file the command writes.
TEST(SourceSidecar, OnceMadeTheWritingLeavesTheCallersCopiesTheLast) {
  Project p;
  const std::string by_command = p.dir / "by-command.analysis";
  ASSERT_TRUE(run(p.state, "source.save_assignment", json::Value{{"path", by_command}}.dump()));
  // A null pointer has a use count of 0, so without this check the count below would fail for a
  // misleading reason.
  ASSERT_TRUE(p.src().detection);
  const std::string beside = p.dir / "beside.analysis";
  auto writing = cmd_source::SidecarWriting::start(p.state, p.source, beside);
  ASSERT_TRUE(writing) << to_string(writing.error());
  (*writing)->wait_until_made();
  // One owner is left, the source in the project. The count means something only after
  // `wait_until_made`, as until then the writing may still hold its copy.
  EXPECT_EQ(p.src().detection.use_count(), 1);
  { const ProjectState gone = std::move(p.state); }
  // The state was moved into a block of its own and destroyed there, so finishing must not reach
  // back into it. Nothing below may use `p.src()` either.
  auto written = (*writing)->finish();
  ASSERT_TRUE(written) << to_string(written.error());
  EXPECT_EQ(test::read_bytes(beside), test::read_bytes(by_command));
}

// A held writing takes its name only when placed: placed, the file is the
// command's; let go unplaced (answered or dropped), the target keeps what it
// held, or stays absent, and no temporary file is left beside it.
TEST(SourceSidecar, AHeldWritingTakesItsNameOnlyWhenPlaced) {
  Project p;
  // The reference for the placed cases. The source does not change in this test, so one file
  // serves them all.
  const std::string by_command = p.dir / "by-command.analysis";
  ASSERT_TRUE(run(p.state, "source.save_assignment", json::Value{{"path", by_command}}.dump()));
  enum class End { place, finish_unplaced, drop_unplaced };
  struct Case {
    const char* name;
    End end;
    bool old_file;  // a file at the target before
  };
  const Case cases[] = {
      {"placed", End::place, false},
      {"placed over an older file", End::place, true},
      {"answered unplaced", End::finish_unplaced, false},
      {"answered unplaced, an older file there", End::finish_unplaced, true},
      {"dropped unplaced", End::drop_unplaced, false},
      {"dropped unplaced, an older file there", End::drop_unplaced, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that the entries counted at the end are this case's alone.
    test::TempFolder folder;
    const std::string target = folder / "take.analysis";
    if (c.old_file) test::write_bytes(target, "an older sidecar");
    {
      // The inner block ends the life of the writing before the target is checked. For a dropped
      // writing the destructor is what tidies up, so checking inside the block would be too early.
      auto writing = cmd_source::SidecarWriting::start(p.state, p.source, target,
                                                       cmd_source::SidecarWriting::Placing::held);
      ASSERT_TRUE(writing) << to_string(writing.error());
      (*writing)->wait_until_made();
      // Placing comes before finishing: `finish` on a held writing that was not placed answers an
      // error, as the next branch shows.
      if (c.end == End::place) {
        (*writing)->place();
        auto written = (*writing)->finish();
        ASSERT_TRUE(written) << to_string(written.error());
        EXPECT_EQ(*written, target);
      } else if (c.end == End::finish_unplaced) {
        EXPECT_FALSE((*writing)->finish());
      }
    }
    if (c.end == End::place) {
      EXPECT_EQ(test::read_bytes(target), test::read_bytes(by_command));
    } else if (c.old_file) {
      EXPECT_EQ(test::read_bytes(target), "an older sidecar");
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    // A temporary file left behind would show up as an entry with another name and raise the
    // count. One file is right after placing or where an older one stood, otherwise none.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_EQ(entry.path(), target);
      ++files;
    }
    EXPECT_EQ(files, c.end == End::place || c.old_file ? 1u : 0u);
  }
}

// What cannot be written is an error value: no such source at the start, a
// folder that is not there at the end (the thread joined either way).
TEST(SourceSidecar, WritingBesideAnswersFailuresAsValues) {
  Project p;
  // An unknown source is known at once, so `start` itself answers the error and there is no
  // writing to finish.
  EXPECT_FALSE(cmd_source::SidecarWriting::start(p.state, p.source + 1, std::nullopt));
  // A missing folder is not noticed by `start`, which succeeds; the error comes from `finish`.
  // Leaving out the source id is accepted in a document with one source.
  auto writing =
      cmd_source::SidecarWriting::start(p.state, std::nullopt, p.dir / "missing/take.analysis");
  ASSERT_TRUE(writing);
  EXPECT_FALSE((*writing)->finish());
  // Left without waiting: the destructor joins.
  auto left = cmd_source::SidecarWriting::start(p.state, std::nullopt, std::nullopt);
  ASSERT_TRUE(left);
}

// A held writing opens its temporary file before the sidecar is made: a
// writing that fails there (the target a folder, its folder missing) or
// after it (a detection that cannot be written) still lets its copy of the
// source go, so that no caller waits for the making, answers the failure,
// keeps what the target held and leaves no temporary file.
TEST(SourceSidecar, AHeldWritingThatFailsLetsTheSourceGoAndKeepsTheTarget) {
  struct Case {
    const char* name;
    bool target_is_folder;
    bool folder_missing;
    bool unwritable_detection;
  };
  const Case cases[] = {
      {"the target a folder", true, false, false},
      {"the target's folder missing", false, true, false},
      {"the detection unwritable, an older file there", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    if (c.unwritable_detection) {
      // A changed copy takes the place of the record, made unwritable by removing one entry from
      // one of its frame arrays.
      auto changed = std::make_shared<DetectionData>(*p.src().detection);
      changed->flux.pop_back();  // frame arrays differ in length
      // Moved, not copied: a second owner left in this block would hold the use count at 2 until
      // the block ends, and the check below is for exactly 1.
      p.src().detection = std::move(changed);
    }
    test::TempFolder folder;
    const std::filesystem::path target = c.folder_missing
                                             ? folder.path() / "missing" / "take.analysis"
                                             : folder.path() / "take.analysis";
    if (c.target_is_folder) std::filesystem::create_directory(target);
    if (c.unwritable_detection) test::write_bytes(target, "an older sidecar");
    auto writing = cmd_source::SidecarWriting::start(p.state, p.source, target.string(),
                                                     cmd_source::SidecarWriting::Placing::held);
    ASSERT_TRUE(writing) << to_string(writing.error());
    (*writing)->wait_until_made();
    // The failure has already happened in these cases, and the copy of the source must be gone all
    // the same. A writing that kept it would make later edits of the detection pay for a copy.
    EXPECT_EQ(p.src().detection.use_count(), 1);
    (*writing)->place();
    // Placing a writing that has failed is allowed and changes nothing; the error still comes out
    // here.
    EXPECT_FALSE((*writing)->finish());
    if (c.unwritable_detection) EXPECT_EQ(test::read_bytes(target), "an older sidecar");
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      left.push_back(entry.path());
    // What stood at the target, a folder or an older file, is the single entry allowed. Where the
    // folder was missing the list is empty, so the writing must not create that folder either.
    const std::vector<std::filesystem::path> expected =
        c.folder_missing ? std::vector<std::filesystem::path>{} : std::vector{target};
    EXPECT_EQ(left, expected);
  }
}

// The same audio in a project at another rate: the sidecar's positions are
// samples of its own rate, so its notes would land in the wrong places.
TEST(SourceSidecar, AnAnalysisMadeAtAnotherRateIsDetectedAgain) {
  Project p;  // the first import made the project 22050 Hz
  ASSERT_EQ(p.state.document.sample_rate, 22050u);
  ASSERT_TRUE(run(p.state, "source.save_assignment", "{}"));
  // Both rule sets, because they differ in which analyses they accept as up to date; the rate is
  // checked under each.
  for (const std::uint32_t rules : {7u, 6u}) {
    SCOPED_TRACE(rules);
    ProjectState st = new_project_state(48000);
    st.document.rules = rules;
    // A document that already has a track keeps its rate on import. Without the track the first
    // import would bring the project to 22050 Hz and the rates would agree.
    st.document.tracks.push_back(Track{.id = 5, .name = "keeps 48 kHz"});
    ASSERT_TRUE(
        run(st, "source.import", json::Value{{"path", p.audio}, {"no_detect", true}}.dump()));
    auto r = run(st, "source.load_assignment", "{}");
    ASSERT_TRUE(r) << test::error_text(r);
    EXPECT_EQ((*r)["detected_again"],
              "the sidecar's analysis was made at 22050 Hz, the project runs at 48000 Hz");
    const Source& s = st.document.sources.at(0);
    ASSERT_TRUE(s.detection);
    EXPECT_EQ(s.detection->sample_rate, 48000u);
    // Guards `back()` below. The rates are 48000 / 22050, about 2.18 apart, so a note ending at 1
    // s moves from sample 22050 to about 48000, past the doubled 44100. The factor 2 leaves room
    // for small differences between the two detections.
    ASSERT_FALSE(s.notes.empty());
    // The notes of a detection at 48 kHz reach as far into the audio as the
    // ones found at 22050 Hz, in samples of the new rate.
    EXPECT_GT(s.notes.back().span.end, p.src().notes.back().span.end * 2);
  }
}

TEST(SourceSidecar, RefusalsAndRemoval) {
  Project p;
  Source other = p.src();
  // As long as a real SHA-256 in hex but not this audio's, so the sidecar is well formed and fails
  // on the comparison alone.
  other.sha256 = std::string(64, 'a');
  const std::string foreign = p.dir / "foreign.analysis";
  test::write_bytes(foreign, *write_sidecar(other));
  test::write_bytes(p.dir / "junk.analysis", "not a zip");
  // Made by python3's zipfile: a header that inflates far past its size.
  const std::string bomb = p.dir / "bomb.analysis";
  // 40 << 20 is 41,943,040 spaces. Deflate shrinks such a run about a thousandfold, well past the
  // limit of 500 that the expected message names.
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + bomb +
                         "', 'w', zipfile.ZIP_DEFLATED); z.writestr('sidecar.json', ' ' * (40 "
                         "<< 20)); z.close()\"")
                            .c_str()),
            0);
  const std::size_t notes = p.src().notes.size();
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The errors are compared by their beginnings, as some go on with details. The load with `{}`
  // expects no sidecar beside the audio, so these cases must run before the save further down.
  const Case cases[] = {
      {"source.load_assignment", R"({"path": ")" + foreign + R"("})",
       "the sidecar belongs to different audio (hash mismatch)"},
      {"source.load_assignment", "{}", p.audio + ".norvane-vantone-analysis: "},
      {"source.load_assignment", R"({"path": ")" + (p.dir / "junk.analysis") + R"("})", "zip: "},
      {"source.load_assignment", R"({"path": ")" + bomb + R"("})",
       "malformed: sidecar.json inflates more than 500 times its compressed size"},
      {"source.save_assignment", R"({"source": 4})", "invalid arguments: no source"},
      {"source.remove_assignment", R"({"source": 4})", "invalid arguments: no source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args));
    auto r = run(p.state, c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(to_string(r.error()).starts_with(c.error)) << to_string(r.error());
    EXPECT_EQ(p.src().notes.size(), notes);
  }
  // Removing needs no sidecar; `path` is not what is removed.
  const std::string beside = p.audio + ".norvane-vantone-analysis";
  // Succeeds with nothing to remove, and answers the default path rather than the one it was
  // given.
  auto r = run(p.state, "source.remove_assignment", R"({"path": ")" + foreign + R"("})");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_EQ(*r, (json::Value{{"removed", beside}}));
  ASSERT_TRUE(run(p.state, "source.save_assignment", "{}"));
  ASSERT_TRUE(std::filesystem::exists(beside));
  ASSERT_TRUE(run(p.state, "source.remove_assignment", "{}"));
  EXPECT_FALSE(std::filesystem::exists(beside));
  EXPECT_TRUE(std::filesystem::exists(foreign));

  // Without any source the three commands give the same answer, and null arguments get as far as
  // that check.
  ProjectState empty = new_project_state(48000);
  for (const char* command :
       {"source.save_assignment", "source.load_assignment", "source.remove_assignment"}) {
    auto none = run(empty, command, "null");
    ASSERT_FALSE(none);
    EXPECT_EQ(to_string(none.error()), "no source in the document");
  }
}

// --- relinking ------------------------------------------------------------------------

TEST(SourceRelink, AcceptsTheSameContentUnderAnyName) {
  Project p;
  const std::vector<Note> notes = p.src().notes.to_vector();
  // The new name has no audio extension, so acceptance can rest on the content only.
  const std::string moved = p.dir / "elsewhere.bin";
  std::filesystem::copy_file(p.audio, moved);
  std::string changed = test::read_bytes(p.audio);
  // Flips one bit in the last byte: the length and the header stay as they were, and the hash
  // differs.
  changed.back() ^= 1;
  test::write_bytes(p.dir / "changed.wav", changed);
  // Puts the source in the state of one whose file was not found: the flag is set and its samples
  // are gone from the state.
  p.src().audio_unavailable = true;
  p.state.source_audio.erase(p.source);
  // Opening a FIFO to read would normally block until a writer comes, and `/dev/zero` never ends,
  // so the kind of file has to be checked before its content is read. A command that read first
  // would hang here.
  ASSERT_EQ(::mkfifo((p.dir / "pipe.wav").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  // The two cases with source 9 show the order of the checks: with a missing file the error is
  // about the file, and with a good one it is about the source.
  const Case cases[] = {
      {"one byte differs", R"({"source": 1, "path": ")" + (p.dir / "changed.wav") + R"("})",
       "the file's content differs from the source (hash mismatch)"},
      {"unknown source, no file", R"({"source": 9, "path": ")" + (p.dir / "none.wav") + R"("})",
       p.dir / "none.wav"},
      {"unknown source", R"({"source": 9, "path": ")" + moved + R"("})",
       "invalid arguments: no source 9"},
      {"a FIFO", R"({"source": 1, "path": ")" + (p.dir / "pipe.wav") + R"("})",
       p.dir / "pipe.wav" + ": not a regular file"},
      {"a device", R"({"source": 1, "path": "/dev/zero"})", "/dev/zero: not a regular file"},
      {"a folder", R"({"source": 1, "path": ")" + p.dir.path().string() + R"("})",
       p.dir.path().string() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(p.state, "source.relink", c.args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(to_string(r.error()).starts_with(c.error)) << to_string(r.error());
    // A refusal leaves the source as it was, still unavailable and under its old path, so the next
    // case and the relink that succeeds start from the same state.
    EXPECT_TRUE(p.src().audio_unavailable);
    EXPECT_EQ(p.src().path, p.audio);
  }
  auto r = run(p.state, "source.relink", R"({"source": 1, "path": ")" + moved + R"("})");
  ASSERT_TRUE(r) << test::error_text(r);
  EXPECT_EQ(*r, (json::Value{{"path", moved}, {"source", 1}}));
  EXPECT_FALSE(p.src().audio_unavailable);
  EXPECT_EQ(p.src().path, moved);
  // Relinking also loads the samples again, which were erased above; clearing the flag alone would
  // leave the source without audio.
  ASSERT_TRUE(p.state.source_audio.contains(p.source));
  // Brought to the project rate (the first import set 22050 Hz here).
  EXPECT_EQ(p.state.source_audio.at(p.source)->sample_rate, p.state.document.sample_rate);
  // The notes and their ids stay: the content is the same, so the analysis still fits and nothing
  // is detected again.
  EXPECT_EQ(p.src().notes.size(), notes.size());
  EXPECT_EQ(p.src().notes.front().id, notes.front().id);
}

}  // namespace
}  // namespace nv
