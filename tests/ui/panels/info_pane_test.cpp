// The info pane through the seam: the tabs, the track inspector (the track
// it shows, its name field, sliders and switches), the project browser, the
// transfer folder rows and files, and the File Browser over a folder of real
// WAV files down to the imported source.
#include "ui/panels/info_pane.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/storage/audio_file.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

namespace fs = std::filesystem;

// A folder under /tmp, removed with everything in it.
struct TempFolder {
  fs::path path;
  // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array. If it
  // fails, path stays empty, which the tests assert against before writing files.
  TempFolder() {
    char pattern[] = "/tmp/nv-info-pane-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec; the throwing one could end the
    // process from inside a destructor.
    fs::remove_all(path, ec);
  }
  // One byte of text, not audio: enough where only the file's name matters. The temporary stream
  // closes at the end of the statement, so the file is complete when touch returns.
  void touch(const char* name) const { std::ofstream(path / name) << "x"; }
  void wav(const char* name) const {
    // A tenth of a second of mono audio: 4800 samples at 48 kHz. The loop fills it with a square
    // wave of 96 samples per period, 500 Hz.
    AudioBuffer b = audio_buffer_silence(48000, 1, 4800);
    for (std::size_t i = 0; i < b.channels[0].size(); ++i)
      b.channels[0][i] = static_cast<float>((i % 96) < 48 ? 0.25 : -0.25);
    // A failed ASSERT returns from this helper only; the test calling it carries on, marked as
    // failed.
    ASSERT_TRUE(write_wav(path / name, b, SampleFormat::Int16).has_value()) << name;
  }
};

// Gives the track one clip per source id. The ids aren't checked, so a test can also point a clip
// at a source that doesn't exist.
Track track(std::uint32_t id, std::string name, std::vector<std::uint32_t> sources = {}) {
  Track t;
  t.id = id;
  t.name = std::move(name);
  for (std::uint32_t s : sources) {
    Clip c;
    c.source = s;
    t.clips.push_back(c);
  }
  return t;
}

// Notes carry just their ids. The fixed rate of 48000 reappears in the project browser's row
// labels.
Source source(std::uint32_t id, std::string name, std::vector<std::uint64_t> notes) {
  Source s;
  s.id = id;
  s.name = std::move(name);
  s.sample_rate = 48000;
  for (std::uint64_t n : notes) {
    Note note;
    note.id = n;
    s.notes.push_back(note);
  }
  return s;
}

// Holds what lives longer than a frame: document, pane state, queued calls and the toolkit's own
// state. Runs therefore build on each other, and a test that counts calls twice has to clear the
// list in between.
struct PaneBench {
  ProjectState project = new_project_state(48000);
  InfoPaneState state;
  std::vector<CommandCall> calls;
  Headless h;

  // Tests start with no tracks, whatever a new project brings along.
  PaneBench() { project.document.tracks.clear(); }
  void run(const Script& script) {
    h.run(script.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {380, 760}}, "info", Layout::top_down());
      info_pane_tabs(state, pane, project, h.palette(), calls);
    });
  }
  // Finds the n-th node with this label, counting from 0. The decrement stands after the && and so
  // happens for matching labels only: with n = 1 the first match lowers it to 0 and the second is
  // returned.
  const AccessNode* node(const std::string& label, std::size_t n = 0) {
    for (const AccessNode& a : h.last().access_nodes)
      if (a.label == label && n-- == 0) return &a;
    return nullptr;
  }
  Vec2 at(const std::string& label, std::size_t n = 0) {
    // Draws a frame first, so the position fits the current tab and document even when the test
    // has just changed them directly.
    run(Script{}.idle());
    const AccessNode* a = node(label, n);
    EXPECT_NE(a, nullptr) << label;
    return a ? a->rect.center() : Vec2{};
  }
  // Like at(), draws before looking, but a missing label is an answer here and not a failure.
  bool shows(const std::string& label) {
    run(Script{}.idle());
    return node(label) != nullptr;
  }
};

TEST(InfoPane, TabsSwitchTheContent) {
  struct Case {
    const char* tab;
    InfoTab expected;
    const char* shown;  // a label only that tab draws (over an empty document)
  } cases[] = {
      {"Track Inspector", InfoTab::track, "No track"},
      {"Algorithm Inspector", InfoTab::algorithm, "Import audio to begin (File > Import Audio)."},
      {"Project Browser", InfoTab::project, "Path for Transfers"},
      {"File Browser", InfoTab::files, "No audio files listed"},
      {"Note Inspector", InfoTab::note, "Volume"},
  };
  PaneBench b;
  EXPECT_EQ(b.state.tab, InfoTab::note);
  // Note Inspector comes last because the pane opens on it; by then another tab is active and the
  // click has something to switch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    b.run(Script{}.idle(5).click(b.at(c.tab)).idle());
    EXPECT_EQ(b.state.tab, c.expected);
    if (c.expected != InfoTab::note) {
      EXPECT_TRUE(b.shows(c.shown));
    }
  }
  // Tabs are state of the pane, not of the document, so switching them queues no command.
  EXPECT_TRUE(b.calls.empty());

  // The Track tab of an empty document: no rows, the mix slider, "No track".
  b.state.tab = InfoTab::track;
  EXPECT_TRUE(b.shows("Editing Mix"));
  EXPECT_FALSE(b.shows("Track name"));
}

TEST(InfoPane, TheTrackInspectorShowsTheFirstTrackThatApplies) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> drawer;
    std::vector<std::uint64_t> selection;
    std::uint32_t shown;
  } cases[] = {
      {"the drawer's track", 2, {301}, 2},
      {"deleted drawer track, the selected note's track", 9, {301}, 3},
      {"no selection, the first track", 9, {}, 1},
      {"a selection no source holds, the first track", std::nullopt, {999}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneBench b;
    // Note 301 lies in source 30, whose clip is on track 3, so the selection leads to "Three".
    // Track 2 has no clips and can be reached only through the drawer, and 9 is the id of no
    // track. In the first row drawer and selection disagree, and the drawer wins.
    b.project.document.sources = {source(10, "a.wav", {101}), source(30, "c.wav", {301})};
    b.project.document.tracks = {track(1, "One", {10}), track(2, "Two"), track(3, "Three", {30})};
    b.project.document.selection = c.selection;
    b.state.tab = InfoTab::track;
    b.state.tracks.selected = c.drawer;
    // The track id in the Mute command is what reveals which track the inspector shows.
    const Vec2 mute = b.at("Mute");
    b.run(Script{}.click(mute).idle());
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0], (CommandCall{"track.set",
                                       json::Value::parse(R"({"track":)" + std::to_string(c.shown) +
                                                          R"(,"muted":true})")}));
  }
}

TEST(InfoPane, TrackInspectorEditsAreOneCommandEach) {
  PaneBench b;
  Track t = track(3, "Lead");
  // Starting with solo on makes the click prove that the switch sends the opposite of the track's
  // state and not a constant true.
  t.solo = true;
  b.project.document.tracks = {t};
  b.state.tab = InfoTab::track;

  // Mute sends only "muted"; Solo, already on, sends false.
  b.run(Script{}.click(b.at("Mute")).idle());
  b.run(Script{}.idle(5).click(b.at("Solo")).idle());
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0],
            (CommandCall{"track.set", json::Value::parse(R"({"track":3,"muted":true})")}));
  EXPECT_EQ(b.calls[1],
            (CommandCall{"track.set", json::Value::parse(R"({"track":3,"solo":false})")}));

  // A slider dragged for 60 frames is one "track.set".
  for (const char* slider : {"Volume dB", "Pan", "Formants ct"}) {
    SCOPED_TRACE(slider);
    b.calls.clear();
    const Vec2 at = b.at(slider);
    // The drag runs from 60 units left of the slider's centre to 40 right of it. The idle frames
    // after it give the release time to take effect before the calls are counted.
    b.run(Script{}.drag({at.x - 60, at.y}, {at.x + 40, at.y}, 60).idle(3));
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].name, "track.set");
    // Two arguments: the track and the one value that the slider changes.
    EXPECT_EQ(b.calls[0].args.size(), 2u);
    EXPECT_EQ(b.calls[0].args["track"], json::Value(3));
  }
}

TEST(InfoPane, TheTrackNameFieldRenamesWhenLeft) {
  struct Case {
    const char* name;
    const char* typed;  // after selecting all; nullptr: clear the field
    std::optional<std::string> renamed;
  } cases[] = {
      {"a new name", "Bass", "Bass"},
      {"the same name", "Lead", std::nullopt},
      {"cleared", nullptr, ""},
      {"blanks kept as typed", " Lead ", " Lead "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneBench b;
    b.project.document.tracks = {track(3, "Lead")};
    b.state.tab = InfoTab::track;
    // The label and the field share the text "Track name", hence index 1.
    const Vec2 field = b.at("Track name", 1);  // the field, after its label
    Script s;
    // Selecting everything first makes the typed text replace "Lead" instead of being added to it.
    // The row without typed text stops at the Backspace and leaves the field empty, which still
    // counts as a rename.
    s.click(field).idle().key(Key::A, {.ctrl = true}).key(Key::Backspace);
    if (c.typed) s.text(c.typed);
    s.idle(2);
    b.run(s);
    EXPECT_TRUE(b.calls.empty()) << "nothing while the field has focus";
    // A click near the bottom right corner of the 380 by 760 pane takes the focus from the field,
    // and that is the moment the rename is sent.
    b.run(Script{}.click({370, 750}).idle(2));
    if (!c.renamed) {
      EXPECT_TRUE(b.calls.empty());
      continue;
    }
    ASSERT_EQ(b.calls.size(), 1u);
    // Built by assignment instead of from JSON text, so the name needs no quoting.
    json::Value a = json::Value::object();
    a["track"] = 3;
    a["name"] = *c.renamed;
    EXPECT_EQ(b.calls[0], (CommandCall{"track.rename", a}));
  }
}

TEST(InfoPane, ProjectBrowserRowsSelectTheirSourcesNotes) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> notes;
    const char* select;
  } cases[] = {
      {"three notes", {7, 9, 12}, "ids:7,9,12"},
      {"no notes", {}, "ids:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneBench b;
    b.project.document.sources = {source(5, "vocal.wav", c.notes)};
    b.project.document.tracks = {track(1, "Voice", {5, 77})};  // 77: no such source
    b.state.tab = InfoTab::project;
    // The row label is made of the source's name, note count and rate, so it changes with each
    // case: "vocal.wav (3 notes, 48000 Hz)" for the first.
    const std::string row = "vocal.wav (" + std::to_string(c.notes.size()) + " notes, 48000 Hz)";
    EXPECT_TRUE(b.shows("Voice"));
    b.run(Script{}.click(b.at(row)).idle());
    ASSERT_EQ(b.calls.size(), 1u);
    json::Value a = json::Value::object();
    // A source without notes still answers the click, with an id list that has nothing after the
    // colon.
    a["select"] = c.select;
    EXPECT_EQ(b.calls[0], (CommandCall{"selection.set", a}));
  }

  // A missing source: red, " missing" appended, not clickable.
  PaneBench b;
  b.project.document.sources = {source(5, "vocal.wav", {1, 2})};
  b.project.document.sources[0].audio_unavailable = true;
  b.project.document.tracks = {track(1, "Voice", {5})};
  b.state.tab = InfoTab::project;
  const char* missing = "vocal.wav (2 notes, 48000 Hz) missing";
  // The position is found under the label with the suffix, so the click does land on the row and
  // the empty call list shows that it was ignored.
  b.run(Script{}.click(b.at(missing)).idle());
  EXPECT_TRUE(b.calls.empty());
  const Shape* red = b.h.last().shapes->find_text(missing);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->fill, Color::hex(0xE65A50FF));
}

TEST(InfoPane, TransferPathButtons) {
  struct Case {
    const char* name;
    std::string text;
    const char* button;
    const char* args;  // nullptr: nothing sent
    std::string text_after;
  } cases[] = {
      {"blanks", "   ", "Set Path for Transfers", nullptr, "   "},
      {"trimmed", "  D:\\Audio\\In  ", "Set Path for Transfers", R"({"path":"D:\\Audio\\In"})",
       "  D:\\Audio\\In  "},
      {"default", "D:\\x", "Use Default Transfer Folder", "{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    // The buttons work on this string by reference, and the draw function captures it, so both
    // runs below share it along with the call list.
    std::string text = c.text;
    std::vector<CommandCall> calls;
    auto draw = [&](Ui& ui) { transfer_path_buttons(ui, text, calls); };
    // The first run only lays the buttons out; their positions are needed to script the click.
    h.run(Script{}.idle().frames(), draw);
    const AccessNode* n = h.last().node(c.button);
    ASSERT_NE(n, nullptr);
    h.run(Script{}.click(n->rect.center()).idle().frames(), draw);
    // Trimming applies to the path sent, not to the field: "  D:\\Audio\\In  " keeps its blanks
    // there. Only the default button empties the field.
    EXPECT_EQ(text, c.text_after);
    if (!c.args) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (CommandCall{"options.set_transfer_path", json::Value::parse(c.args)}));
  }
}

TEST(InfoPane, TheProjectTabShowsTheTransferFolderAndItsFiles) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  dir.wav("transfer-1.wav");
  PaneBench b;
  b.state.tab = InfoTab::project;
  EXPECT_TRUE(
      b.shows("Transfers go to the default folder (%LOCALAPPDATA%\\Norvane - Vantone\\Transfers)"));

  // Set directly in the document, as no command is executed in this bench; the next frame picks it
  // up.
  b.project.document.prefs.transfer_path = dir.path.string();
  EXPECT_TRUE(b.shows("Transfers go to " + dir.path.string()));
  EXPECT_EQ(b.state.transfer_path_text, dir.path.string());  // refilled while empty
  EXPECT_TRUE(b.shows("Transfer Files"));
  // The project has no sources, so nothing uses the file in the folder and its row is the grey
  // one.
  const Shape* grey = b.h.last().shapes->find_text("transfer-1.wav (unused)");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->fill, Color::hex(0xA0A0A0FF));

  // A text the user typed is kept.
  b.state.transfer_path_text = "elsewhere";
  b.run(Script{}.idle());
  EXPECT_EQ(b.state.transfer_path_text, "elsewhere");
}

TEST(InfoPane, AudioFilesOfAFolder) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  // Upper and mixed case extensions, here .WAV and .Mp3, must be recognised like lower case ones.
  dir.wav("Take1.WAV");
  dir.touch("b.Mp3");
  dir.touch("notes.txt");
  dir.touch("take3.ogg");
  dir.touch("d");
  dir.wav("song.wav");
  dir.touch("song.wav.norvane-vantone-analysis");
  dir.wav("other.wav");
  // A directory under the analysis name: other.wav must still count as not analysed, since only a
  // regular file is accepted, as for song.wav.
  fs::create_directory(dir.path / "other.wav.norvane-vantone-analysis");
  // Entries are picked by extension alone, so a directory called folder.wav is listed as well.
  fs::create_directory(dir.path / "folder.wav");

  // The order is part of the check. Capitals sort before small letters, so Take1.WAV precedes
  // b.Mp3. The second value tells whether an analysis file lies beside the audio.
  const std::vector<AudioFileEntry> expected{
      {dir.path / "Take1.WAV", false},  {dir.path / "b.Mp3", false},
      {dir.path / "folder.wav", false}, {dir.path / "other.wav", false},
      {dir.path / "song.wav", true},
  };
  EXPECT_EQ(list_audio_cache_files(dir.path), expected);
  // A folder that can't be read gives an empty list and no exception.
  EXPECT_TRUE(list_audio_cache_files(dir.path / "no such folder").empty());
  EXPECT_TRUE(list_audio_cache_files("").empty());
}

TEST(InfoPane, TheFileBrowserListsOnRefreshAndImports) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  dir.wav("take.wav");
  dir.wav("voice.wav");
  dir.touch("voice.wav.norvane-vantone-analysis");

  PaneBench b;
  b.state.tab = InfoTab::files;
  b.state.folder = dir.path.string();
  EXPECT_TRUE(b.shows("No audio files listed"));  // nothing until Refresh
  b.run(Script{}.click(b.at("Refresh")).idle());
  // Two entries from three files: the analysis file shows up as a mark on voice.wav, not as a row
  // of its own.
  ASSERT_EQ(b.state.files.size(), 2u);
  EXPECT_TRUE(b.shows("take.wav"));
  EXPECT_TRUE(b.shows("-"));
  EXPECT_TRUE(b.shows("*"));

  // A file written later shows only after the next Refresh.
  dir.wav("late.wav");
  // Idle frames alone must not read the folder again.
  b.run(Script{}.idle(3));
  EXPECT_EQ(b.state.files.size(), 2u);

  // Each listed file has its own Import button, in list order, so index 1 belongs to voice.wav.
  b.run(Script{}.click(b.at("Import", 1)).idle());
  ASSERT_EQ(b.calls.size(), 1u);
  json::Value a = json::Value::object();
  a["path"] = (dir.path / "voice.wav").string();
  EXPECT_EQ(b.calls[0], (CommandCall{"source.import", a}));

  // The call imports the real file.
  ASSERT_TRUE(execute_command(b.project, b.calls[0].name, b.calls[0].args).has_value());
  ASSERT_EQ(b.project.document.sources.size(), 1u);
  EXPECT_EQ(b.project.document.sources[0].sample_rate, 48000u);
  // The same 4800 samples that wav() wrote.
  EXPECT_EQ(b.project.document.sources[0].length, 4800);

  // An unreadable folder empties the list.
  b.state.folder = (dir.path / "gone").string();
  b.run(Script{}.click(b.at("Refresh")).idle());
  EXPECT_TRUE(b.state.files.empty());
  EXPECT_TRUE(b.shows("No audio files listed"));
}

}  // namespace
}  // namespace nv::ui
