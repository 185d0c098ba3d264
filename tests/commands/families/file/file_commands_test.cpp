// The file commands: a new project, saving with and without the audio
// copied into the project's folder, opening and finding audio by hash,
// reverting, refused project files, and the rule-set upgrade.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "model/storage/project_archive.hpp"

namespace nv {
namespace fs = std::filesystem;
namespace {

using test::answer;
using test::run;

std::string path_arg(const std::string& path, const char* key = "path") {
  return json::Value{{key, path}}.dump();
}

std::uint32_t import(ProjectState& st, const std::string& path, bool detect = false) {
  auto r = answer(st, "source.import", json::Value{{"path", path}, {"no_detect", !detect}}.dump());
  return r.is_object() ? r["source"].get<std::uint32_t>() : 0;
}

TEST(FileNew, KeepsTheOverlaysAndTheCallersFileAccessAndRefusesRateZero) {
  ProjectState st = new_project_state(44100, settings_derivation());
  st.file_access = FileAccess::confined_to({"/tmp"});
  st.separate_import_beats = false;
  st.overlays.push_back(json::Value::parse(R"({"detect": {}})"));
  test::add_source(st, {{.id = 1, .start = 0, .end = 10}});
  st.project_path = "/tmp/x.norvane-vantone";
  EXPECT_EQ(answer(st, "file.new", "null"), json::Value::parse(R"({"sample_rate": 48000})"));
  EXPECT_EQ(st.document.sample_rate, 48000u);
  EXPECT_TRUE(st.document.sources.empty());
  EXPECT_FALSE(st.project_path);
  EXPECT_EQ(st.overlays.size(), 1u);
  EXPECT_TRUE(st.file_access.confined);
  EXPECT_FALSE(st.separate_import_beats);
  EXPECT_EQ(answer(st, "file.new", "[44100]")["sample_rate"], 44100);

  auto zero = run(st, "file.new", R"({"sample_rate": 0})");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, CommandErrorKind::invalid_arguments);
  EXPECT_EQ(st.document.sample_rate, 44100u);
}

TEST(FileSaveOpen, RoundTripFindsTheAudioByHashAndMarksTheRestMissing) {
  test::TempFolder dir;
  fs::create_directories(dir.path() / "takes");
  fs::create_directories(dir.path() / "project");
  const std::string a = test::write_phrase(dir / "takes/a.wav", 44100);
  const std::string b = test::write_phrase(dir / "takes/b.wav", 22050);
  const std::string c = test::write_phrase(dir / "takes/c.wav", 16000);
  const std::string d = test::write_phrase(dir / "takes/d.wav", 32000);
  ProjectState st = new_project_state(48000, settings_derivation());
  import(st, a, true);
  import(st, b);
  import(st, c);
  import(st, d);
  const std::string project = dir / "project/song.norvane-vantone";
  auto saved = answer(st, "file.save", path_arg(project));
  EXPECT_EQ(saved["path"], project);
  EXPECT_EQ(saved["bytes"], fs::file_size(project));
  EXPECT_EQ(*st.project_path, project);
  EXPECT_FALSE(st.modified);
  if (test::have_tool("unzip")) {
    const std::string listing = test::shell("unzip -Z1 '" + project + "'");
    const auto doc = listing.find("project.json"), notes = listing.find("notes/"),
               detection = listing.find("detection/");
    EXPECT_EQ(doc, 0u) << listing;
    EXPECT_LT(doc, notes) << listing;
    EXPECT_LT(notes, detection) << listing;
  }

  // a stays; b moves beside the project (found by name), c into its audio
  // folder, d is replaced by other content under its name.
  fs::rename(b, dir / "project/b.wav");
  fs::create_directories(dir.path() / "project/audio");
  fs::rename(c, dir / "project/audio/c.wav");
  test::write_phrase(d, 8000);
  const std::size_t notes_before = st.document.sources.at(0).notes.size();

  ProjectState opened = new_project_state(48000, settings_derivation());
  auto r = answer(opened, "file.open", path_arg(project));
  EXPECT_EQ(r, (json::Value{{"missing", {4}}, {"path", project}, {"sources", 4}}));
  EXPECT_EQ(opened.document.sample_rate, 44100u);
  EXPECT_EQ(opened.source_audio.size(), 3u);
  EXPECT_EQ(opened.source_audio.at(2)->sample_rate, 44100u);
  EXPECT_TRUE(opened.document.sources.at(3).audio_unavailable);
  EXPECT_FALSE(opened.document.sources.at(1).audio_unavailable);
  EXPECT_EQ(opened.document.sources.at(1).path, b);  // the stored path is kept
  EXPECT_EQ(opened.document.sources.at(0).notes.size(), notes_before);
  EXPECT_TRUE(opened.undo_stack.empty());

  // Saving without a path writes back to the opened file; revert reopens it.
  answer(opened, "file.save");
  opened.document.sources.clear();
  EXPECT_EQ(answer(opened, "file.revert")["sources"], 4);
  EXPECT_EQ(opened.document.sources.size(), 4u);
}

// The save tells its caller once the project's bytes are in the file, before
// the file takes the project's name; a save that fails before it writes does
// not. The bytes are the project's whether or not its entries were shared.
TEST(FileSave, TellsItsCallerOnceTheBytesAreWrittenAndBeforeTheyTakeTheName) {
  test::TempFolder dir;
  const std::string audio = test::write_phrase(dir / "a.wav", 44100);
  ProjectState st = new_project_state(48000, settings_derivation());
  import(st, audio, true);
  st.notes_share = std::make_shared<NotesEntryShare>();
  const std::string project = dir / "song.norvane-vantone";
  int called = 0;
  std::vector<std::uintmax_t> sizes_then;
  bool named_then = true;
  st.save_written = [&] {
    ++called;
    named_then = fs::exists(project);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "a.wav") sizes_then.push_back(fs::file_size(e.path()));
  };
  auto saved = answer(st, "file.save", path_arg(project));
  EXPECT_EQ(called, 1);
  EXPECT_FALSE(named_then);
  EXPECT_EQ(sizes_then, std::vector<std::uintmax_t>{fs::file_size(project)});
  EXPECT_EQ(saved["bytes"], fs::file_size(project));
  EXPECT_TRUE(test::read_bytes(project) == write_project(st.document).value());
  answer(st, "file.save", path_arg(project));
  EXPECT_EQ(called, 2);
  EXPECT_TRUE(test::read_bytes(project) == write_project(st.document).value());

  ASSERT_FALSE(run(st, "file.save", path_arg(dir / "no such folder/song.norvane-vantone")));
  EXPECT_EQ(called, 2);
}

// A file prepared for the save's path takes the project, with the save's
// word to its caller as before; one prepared for another path is let go
// (its temporary file removed) and the save writes its own. Either way the
// bytes are the project's and no temporary file is left.
TEST(FileSave, WritesIntoAFilePreparedForItsPathAndLetsGoOfAnother) {
  for (const bool same_path : {true, false}) {
    SCOPED_TRACE(same_path ? "prepared for the save's path" : "prepared for another path");
    test::TempFolder dir;
    const std::string audio = test::write_phrase(dir / "a.wav", 44100);
    ProjectState st = new_project_state(48000, settings_derivation());
    import(st, audio, true);
    const std::string project = dir / "song.norvane-vantone";
    auto prepared = PreparedFile::prepare(same_path ? project : dir / "other.norvane-vantone");
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    (*prepared)->take_pages_ahead(1000);
    st.prepared_save = std::move(*prepared);
    int called = 0;
    st.save_written = [&] { ++called; };
    auto saved = answer(st, "file.save", path_arg(project));
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(st.prepared_save);
    EXPECT_EQ(saved["bytes"], fs::file_size(project));
    EXPECT_TRUE(test::read_bytes(project) == write_project(st.document).value());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
      left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.wav", "song.norvane-vantone"}));
  }
}

TEST(FileOpen, ARightHashThatDoesNotDecodeIsMissingAndTheProjectOpens) {
  test::TempFolder dir;
  const std::string good = test::write_phrase(dir / "good.wav", 22050);
  const std::string junk = dir / "junk.wav";
  test::write_bytes(junk, "RIFF but not a wave file at all");
  ProjectState st = new_project_state(48000);
  import(st, good);
  Source fake = st.document.sources.at(0);
  fake.id = 2;
  fake.path = junk;
  fake.sha256 = *sha256_file_hex(junk);
  st.document.sources.push_back(fake);
  // Paths that name no regular file are passed over without reading them
  // (a FIFO would block, a device never ends).
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  for (const std::string& odd : {dir / "pipe.wav", std::string("/dev/zero"), dir.path().string()}) {
    fake.id += 1;
    fake.path = odd;
    st.document.sources.push_back(fake);
  }
  const std::string project = dir / "p.norvane-vantone";
  answer(st, "file.save", path_arg(project));
  ProjectState opened = new_project_state(48000);
  EXPECT_EQ(answer(opened, "file.open", path_arg(project))["missing"], json::Value({2, 3, 4, 5}));
  EXPECT_TRUE(opened.source_audio.contains(1));
}

// The opened document's rule set picks the defaults; the overlays in force
// before the open are laid over them.
TEST(FileOpen, DerivesTheSettingsOfTheOpenedRuleSetWithTheOverlaysKept) {
  test::TempFolder dir;
  ProjectState old = new_project_state(48000, settings_derivation());
  old.document.rules = 6;
  const std::string project = dir / "six.nv";
  answer(old, "file.save", path_arg(project));

  ProjectState st = new_project_state(48000, settings_derivation());
  answer(st, "settings.set", R"({"path": "macros.level_dead_zone_db", "value": 5.0})");
  answer(st, "file.open", path_arg(project));
  EXPECT_EQ(st.document.rules, 6u);
  EXPECT_EQ(st.settings_rules, 6u);
  EXPECT_FALSE(st.detect.tempo_on_import);  // rule set 6's default
  EXPECT_EQ(st.macros.level_dead_zone_db, 5.0);
  EXPECT_EQ(st.overlays.size(), 1u);
  // Moved to rule set 7: the overlay's value stays, the rest takes 7's defaults.
  answer(st, "file.upgrade_rules");
  EXPECT_TRUE(st.detect.tempo_on_import);
  EXPECT_EQ(st.macros.level_dead_zone_db, 5.0);
}

TEST(FileOpen, RefusedProjectFilesLeaveTheOpenProjectAlone) {
  test::TempFolder dir;
  test::write_bytes(dir / "text.nv", "not a zip");
  // Made by python3's zipfile: a project.json that inflates far past its
  // compressed size, and one whose schema version is from the future.
  ProjectState plain = new_project_state(48000);
  test::write_bytes(dir / "plain.nv", *write_project(plain.document));
  const std::string script =
      "import sys, zipfile, json\n"
      "d = sys.argv[1]\n"
      "with zipfile.ZipFile(d + '/bomb.nv', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('project.json', ' ' * (40 << 20))\n"
      "src = zipfile.ZipFile(d + '/plain.nv')\n"
      "with zipfile.ZipFile(d + '/future.nv', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in src.namelist():\n"
      "        data = src.read(n)\n"
      "        if n == 'project.json':\n"
      "            doc = json.loads(data)\n"
      "            doc['schema_version'] = 99\n"
      "            data = json.dumps(doc)\n"
      "        z.writestr(n, data)\n";
  test::write_bytes(dir / "make.py", script);
  ASSERT_EQ(
      std::system(
          ("/usr/bin/python3 '" + (dir / "make.py") + "' '" + dir.path().string() + "'").c_str()),
      0);
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"no such file", dir / "none.nv", dir / "none.nv" + ": "},
      {"a folder", dir.path().string(), dir.path().string() + ": not a regular file"},
      {"not a zip", dir / "text.nv", dir / "text.nv" + ": zip"},
      {"a zip bomb", dir / "bomb.nv", dir / "bomb.nv" + ": "},
      {"an unknown schema version", dir / "future.nv",
       dir / "future.nv" + ": unsupported schema version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(44100);
    test::add_source(st, {{.id = 1, .start = 0, .end = 10}});
    st.project_path = "kept";
    auto r = run(st, "file.open", path_arg(c.path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    EXPECT_EQ(st.document.sources.size(), 1u);
    EXPECT_EQ(*st.project_path, "kept");
    EXPECT_EQ(st.document.sample_rate, 44100u);
  }
  ProjectState fresh = new_project_state(48000);
  auto never = run(fresh, "file.revert", "{}");
  ASSERT_FALSE(never);
  EXPECT_EQ(to_string(never.error()), "the document was never saved");
  auto no_path = run(fresh, "file.save", "null");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(to_string(no_path.error()), "invalid arguments: no project path; give `path`");
}

// --- copying the audio ------------------------------------------------------------------

TEST(FileSaveCopyAudio, OneNamePerContentNoCopyOntoItselfPathsOnlyAfterEveryCopy) {
  test::TempFolder dir;
  for (const char* f : {"one", "two", "project", "project/audio"})
    fs::create_directories(dir.path() / f);
  const std::string take1 = test::write_phrase(dir / "one/take.wav", 22050);
  const std::string take2 = test::write_phrase(dir / "two/take.wav", 16000);
  // A file of another project already in the audio folder under a third name.
  const std::string foreign = test::write_phrase(dir / "project/audio/solo.wav", 8000);
  const std::string solo = test::write_phrase(dir / "one/solo.wav", 11025);
  const std::string foreign_bytes = test::read_bytes(foreign);

  ProjectState st = new_project_state(48000);
  import(st, take1);
  import(st, take2);
  import(st, solo);
  import(st, take1);  // the same file twice
  const std::string project = dir / "project/song.nv";
  ASSERT_TRUE(run(st, "file.save", json::Value{{"path", project}, {"copy_audio", true}}.dump()));
  std::vector<std::string> paths;
  for (const Source& s : st.document.sources) paths.push_back(s.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"audio/take.wav", "audio/take (2).wav",
                                             "audio/solo (2).wav", "audio/take.wav"}));
  EXPECT_EQ(test::read_bytes(dir / "project/audio/take.wav"), test::read_bytes(take1));
  EXPECT_EQ(test::read_bytes(dir / "project/audio/take (2).wav"), test::read_bytes(take2));
  EXPECT_EQ(test::read_bytes(foreign), foreign_bytes);  // not replaced
  if (test::have_tool("sha256sum")) {
    for (const Source& s : st.document.sources)
      EXPECT_EQ(test::shell("sha256sum '" + (dir / ("project/" + s.path)) + "'").substr(0, 64),
                s.sha256);
  }

  // Saved again: each source is already in its place (the same file, named
  // through another spelling of the folder) and nothing is copied onto itself.
  const auto stamp = fs::last_write_time(dir / "project/audio/take.wav");
  ASSERT_TRUE(run(
      st, "file.save",
      json::Value{{"path", dir / "project/../project/./song.nv"}, {"copy_audio", true}}.dump()));
  EXPECT_EQ(fs::last_write_time(dir / "project/audio/take.wav"), stamp);
  EXPECT_EQ(st.document.sources.at(1).path, "audio/take (2).wav");

  // A copy that fails (the file changed since it was accepted) changes no path.
  ProjectState other = new_project_state(48000);
  const std::string fine = test::write_phrase(dir / "one/fine.wav", 22050);
  const std::string changed = test::write_phrase(dir / "two/changed.wav", 22050);
  import(other, fine);
  import(other, changed);
  test::write_phrase(changed, 16000);
  fs::create_directories(dir.path() / "second");
  auto r = run(other, "file.save",
               json::Value{{"path", dir / "second/p.nv"}, {"copy_audio", true}}.dump());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("hash mismatch"), std::string::npos) << r.error().message;
  EXPECT_EQ(other.document.sources.at(0).path, fine);
  EXPECT_EQ(other.document.sources.at(1).path, changed);
  EXPECT_FALSE(fs::exists(dir / "second/audio/changed.wav"));
  EXPECT_FALSE(fs::exists(dir / "second/p.nv"));

  // A source whose file is gone still gets its place in the folder.
  fs::remove(fine);
  other.source_files.clear();
  const std::uint32_t dropped = other.document.sources.back().id;
  other.document.sources.pop_back();
  for (Track& t : other.document.tracks)  // no clip of a source the project no longer holds
    std::erase_if(t.clips, [&](const Clip& c) { return c.source == dropped; });
  ASSERT_TRUE(run(other, "file.save",
                  json::Value{{"path", dir / "second/p.nv"}, {"copy_audio", true}}.dump()));
  EXPECT_EQ(other.document.sources.at(0).path, "audio/fine.wav");
}

TEST(FileSaveCopyAudio, CopiesTheFileTheOpenAcceptedNotWhatLiesAtTheStoredPath) {
  test::TempFolder dir;
  for (const char* f : {"takes", "project", "copy"}) fs::create_directories(dir.path() / f);
  const std::string take = test::write_phrase(dir / "takes/take.wav", 22050);
  const std::string accepted = test::read_bytes(take);
  ProjectState st = new_project_state(48000);
  import(st, take);
  const std::string project = dir / "project/p.nv";
  answer(st, "file.save", path_arg(project));
  // The take moves beside the project; another file takes its old place.
  fs::rename(take, dir / "project/take.wav");
  test::write_phrase(take, 16000);

  ProjectState opened = new_project_state(48000);
  ASSERT_EQ(answer(opened, "file.open", path_arg(project))["missing"], json::Value::array());
  ASSERT_TRUE(run(opened, "file.save",
                  json::Value{{"path", dir / "copy/p.nv"}, {"copy_audio", true}}.dump()));
  EXPECT_EQ(opened.document.sources.at(0).path, "audio/take.wav");
  EXPECT_EQ(test::read_bytes(dir / "copy/audio/take.wav"), accepted);
  if (test::have_tool("sha256sum")) {
    EXPECT_EQ(test::shell("sha256sum '" + (dir / "copy/audio/take.wav") + "'").substr(0, 64),
              opened.document.sources.at(0).sha256);
  }
  ProjectState again = new_project_state(48000);
  EXPECT_EQ(answer(again, "file.open", path_arg(dir / "copy/p.nv"))["missing"],
            json::Value::array());
}

// --- the rule-set upgrade ---------------------------------------------------------------

TEST(FileUpgradeRules, RaisesRevisionsSetsNamingAndFailsWithoutSettings) {
  ProjectState st = new_project_state(48000, settings_derivation());
  EXPECT_EQ(answer(st, "file.upgrade_rules"),
            json::Value::parse(R"({"rules": 7, "upgraded": false})"));

  st.document.rules = 6;
  st.document.prefs.pitch_naming = PitchNaming::floor;
  test::add_source(st, {{.id = 1, .start = 0, .end = 4800}});
  test::add_source(st, {{.id = 2, .start = 0, .end = 4800}});
  Source& with_data = st.document.sources.at(1);
  auto d = std::make_shared<DetectionData>();
  d->hop = 480;
  d->sample_rate = 48000;
  d->pitch.assign(20, 261.63f);
  d->confidence.assign(20, 0.9f);
  d->rms.assign(20, 0.1f);
  with_data.detection = d;
  with_data.notes.at(0).analysed.curve.assign(10, 0.0f);
  auto r = answer(st, "file.upgrade_rules");
  EXPECT_EQ(r["from"], 6);
  EXPECT_EQ(r["rules"], 7);
  EXPECT_TRUE(r["upgraded"].get<bool>());
  EXPECT_TRUE(r["changed_notes"].is_array());
  EXPECT_EQ(st.document.rules, 7u);
  EXPECT_EQ(st.document.prefs.pitch_naming, PitchNaming::offset);
  EXPECT_EQ(st.document.sources.at(0).notes.at(0).revision, 0u);  // no detection data
  EXPECT_EQ(st.document.sources.at(1).notes.at(0).revision, 1u);

  // Settings that cannot be derived for rule set 7: nothing changes.
  ProjectState broken = new_project_state(48000, settings_derivation());
  broken.document.rules = 6;
  broken.settings_rules = 6;
  broken.overlays.push_back(json::Value::parse(R"({"no_such_section": 1})"));
  auto failed = run(broken, "file.upgrade_rules");
  ASSERT_FALSE(failed);
  EXPECT_EQ(broken.document.rules, 6u);
  EXPECT_TRUE(broken.undo_stack.empty());
}

// A note over ten frames of a track held at exactly 440 Hz (6900 cents):
// the rebuilt note renders at 6900 on every frame, so the old note's curve
// at frame 4 alone decides how far its render moves. Values are exact in
// 32-bit floats, so the 1-cent limit itself is met exactly.
TEST(FileUpgradeRules, ListsANoteOnlyWhenAVoicedFrameMovesByMoreThanOneCent) {
  struct Case {
    const char* name;
    float old_cents_at_4;  // the old curve at frame 4 (0 elsewhere)
    float track_hz_at_4;   // the stored track there
    bool listed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"exactly one cent", -1.0f, 440.0f, false},
      {"just over one cent", -1.01f, 440.0f, true},
      {"over one cent upwards", 1.01f, 440.0f, true},
      {"unvoiced in the old curve", nan, 440.0f, false},
      {"unvoiced in the rebuilt curve", -5.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000, settings_derivation());
    st.document.rules = 6;
    test::add_source(st, {{.id = 1, .start = 0, .end = 4800, .centre_cents = 6900.0f}});
    Source& s = st.document.sources.at(0);
    auto d = std::make_shared<DetectionData>();
    d->hop = 480;
    d->sample_rate = 48000;
    d->pitch.assign(10, 440.0f);
    d->pitch[4] = c.track_hz_at_4;
    d->confidence.assign(10, 0.9f);
    d->rms.assign(10, 0.1f);
    s.detection = d;
    Note& n = s.notes.at(0);
    n.analysed.curve.assign(10, 0.0f);
    n.analysed.curve[4] = c.old_cents_at_4;
    const auto r = answer(st, "file.upgrade_rules");
    EXPECT_EQ(r["changed_notes"], c.listed ? json::Value({1}) : json::Value::array()) << r.dump();
    EXPECT_EQ(st.document.sources.at(0).notes.at(0).revision, 1u);
  }
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// --- Save and Replace Audio ------------------------------------------------------------

struct Replaced {
  std::string format;  // soxi's encoding and size, "" without soxi
  std::uint32_t rate = 0;
};

Replaced judge(const std::string& path) {
  Replaced r;
  if (!test::have_tool("soxi")) return r;
  r.format = test::shell("soxi -e '" + path + "' 2>/dev/null") + "/" +
             test::shell("soxi -b '" + path + "' 2>/dev/null");
  r.rate = static_cast<std::uint32_t>(std::atoi(test::shell("soxi -r '" + path + "'").c_str()));
  return r;
}

TEST(FileReplaceAudio, WritesEachDetectedSourceInItsOwnFormatAndKeepsTheFirstBackup) {
  test::TempFolder dir;
  const std::string s16 = test::write_phrase(dir / "s16.wav", 44100, SampleFormat::Int16);
  const std::string f32 = test::write_phrase(dir / "f32.wav", 22050, SampleFormat::Float32);
  const std::string aiff = dir / "voice.aiff";
  ASSERT_TRUE(write_aiff(aiff, test::phrase(22050), SampleFormat::Int16));
  const std::string undetected = test::write_phrase(dir / "plain.wav", 22050);

  ProjectState st = new_project_state(48000);
  st.document.tracks.push_back(Track{.id = 50, .name = "keeps the rate at 48 kHz"});
  import(st, s16, true);
  import(st, f32, true);
  import(st, aiff, true);
  import(st, undetected, false);
  for (Source& s : st.document.sources)
    for (Note& n : s.notes) n.edits.pitch_offset_cents = 200;
  const std::string original16 = test::read_bytes(s16);

  auto r = answer(st, "file.replace_audio");
  ASSERT_EQ(r["replaced"].size(), 3u) << r.dump();
  EXPECT_EQ(r["replaced"][0], (json::Value{{"original", dir / "s16.orig.wav"}, {"path", s16}}));
  EXPECT_EQ(r["replaced"][2]["original"], dir / "voice.orig.aiff");
  EXPECT_EQ(test::read_bytes(dir / "s16.orig.wav"), original16);
  EXPECT_FALSE(fs::exists(dir / "plain.orig.wav"));
  if (test::have_tool("soxi")) {
    EXPECT_EQ(judge(s16).format, "Signed Integer PCM\n/16\n");
    EXPECT_EQ(judge(s16).rate, 48000u);
    EXPECT_EQ(judge(f32).format, "Floating Point PCM\n/32\n");
    EXPECT_EQ(judge(aiff).format, "Signed Integer PCM\n/24\n");
  }
  if (test::have_tool("ffprobe")) {
    EXPECT_NE(
        test::shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + aiff + "'")
            .find("pcm_s24be"),
        std::string::npos);
  }

  // The replaced files are the sources' audio now: a saved project finds them.
  const std::string project = dir / "p.nv";
  answer(st, "file.save", path_arg(project));
  ProjectState opened = new_project_state(48000);
  EXPECT_EQ(answer(opened, "file.open", path_arg(project))["missing"], json::Value::array());

  // Again: the first backup stays as it was.
  answer(st, "file.replace_audio");
  EXPECT_EQ(test::read_bytes(dir / "s16.orig.wav"), original16);
  EXPECT_FALSE(fs::exists(dir / "s16.orig (2).wav"));

  // A file of someone else's under the backup's name is not written over.
  ProjectState other = new_project_state(48000);
  const std::string take = test::write_phrase(dir / "take.wav", 22050);
  test::write_bytes(dir / "take.orig.wav", "someone else's file");
  import(other, take, true);
  const std::string before = test::read_bytes(take);
  r = answer(other, "file.replace_audio");
  EXPECT_EQ(r["replaced"][0]["original"], dir / "take.orig (2).wav");
  EXPECT_EQ(test::read_bytes(dir / "take.orig.wav"), "someone else's file");
  EXPECT_EQ(test::read_bytes(dir / "take.orig (2).wav"), before);

  ProjectState none = new_project_state(48000);
  EXPECT_EQ(answer(none, "file.replace_audio"), json::Value::parse(R"({"replaced": []})"));
}

// Two sources that play one file: replacing it for one would leave the other
// with audio it never had and a hash that no longer finds the file. Nothing
// is written, whichever name the second source reached the file by.
TEST(FileReplaceAudio, RefusesAFileThatAnotherSourcePlaysToo) {
  struct Case {
    const char* name;
    bool through_link;     // the second source names the file by a symbolic link
    bool second_detected;  // the second source would be replaced too
  };
  const Case cases[] = {
      {"the same path twice, both detected", false, true},
      {"the same path twice, the second not detected", false, false},
      {"a link to the file, both detected", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const std::string take = test::write_phrase(dir / "take.wav", 22050);
    std::string second = take;
    if (c.through_link) {
      second = dir / "alias.wav";
      fs::create_symlink(take, second);
    }
    ProjectState st = new_project_state(48000);
    const std::uint32_t first = import(st, take, true);
    const std::uint32_t other = import(st, second, c.second_detected);
    ASSERT_NE(first, other);
    for (Source& s : st.document.sources)
      for (Note& n : s.notes) n.edits.pitch_offset_cents = 200;
    const std::string before = test::read_bytes(take);
    std::vector<std::string> hashes;
    for (const Source& s : st.document.sources) hashes.push_back(s.sha256);

    const auto r = run(st, "file.replace_audio");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    EXPECT_NE(r.error().message.find("sources " + std::to_string(first) + " and " +
                                     std::to_string(other) + " play this file"),
              std::string::npos)
        << r.error().message;
    EXPECT_EQ(test::read_bytes(take), before);
    EXPECT_FALSE(fs::exists(dir / "take.orig.wav"));
    EXPECT_FALSE(fs::exists(dir / "alias.orig.wav"));
    for (std::size_t i = 0; i < hashes.size(); ++i)
      EXPECT_EQ(st.document.sources.at(i).sha256, hashes[i]);
  }
}

}  // namespace
}  // namespace nv
