// The open projects in tabs: opening by extension, switching and closing
// tabs, the deferred file actions with their unsaved-changes question, and
// the tabs' labels.

#include "ui/projects/projects.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "commands/runtime/command_registry.hpp"

namespace nv::ui {
namespace {

using Kind = FileAction::Kind;

// A project told apart by its sample rate.
ProjectState project(std::uint32_t rate, bool modified = false) {
  ProjectState p = new_project_state(rate);
  // Written even when false, so a test's starting flag does not depend on what new_project_state
  // leaves there.
  p.modified = modified;
  return p;
}

// Tabs of projects at the given rates, the first one live and active.
struct Tabs {
  // At least one rate is needed, because front() on an empty list is undefined. The first project
  // starts in live, and each further one is added as a tab. Adding a tab makes it the active one,
  // so the last step switches back to tab 0. With {1000, 2000, 3000}, live ends up holding 1000
  // while slots 1 and 2 hold the other two.
  explicit Tabs(std::vector<std::uint32_t> rates) : live(project(rates.front())) {
    for (std::size_t i = 1; i < rates.size(); ++i) add_project_tab(tabs, live, project(rates[i]));
    switch_project_tab(tabs, live, 0);
  }
  // Lists the projects in tab order. The active tab's project is in live and its slot is empty, so
  // that index must be read from live; dereferencing the empty slot would be undefined.
  std::vector<std::uint32_t> rates() const {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < tabs.slots.size(); ++i)
      out.push_back(i == tabs.active ? live.document.sample_rate
                                     : tabs.slots[i]->document.sample_rate);
    return out;
  }
  // Appends to whatever already waits in the queue, then runs it. An empty list therefore still
  // carries out what an earlier answer left to be done, which is how the question's answers are
  // tested below.
  FileActionOutcome run(std::vector<FileAction> actions) {
    for (FileAction& a : actions) tabs.queue.push_back(std::move(a));
    return run_deferred_file_actions(tabs, live);
  }
  ProjectTabs tabs;
  ProjectState live;
};

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nv-projects-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // Runs also when a failed ASSERT returns early from a test, so the folder and its files do not
  // pile up.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(ProjectFiles, TheExtensionChoosesOpeningOrImporting) {
  // None of these paths exist, so each load fails, and the command name at the front of the error
  // shows which way was chosen. Letter case does not matter, and only the last extension counts:
  // "a.norvane-vantone.bak" is imported.
  struct Case {
    const char* path;
    const char* command;
  };
  const Case cases[] = {
      {"/no/such/a.norvane-vantone", "file.open: "},
      {"/no/such/a.NORVANE-VANTONE", "file.open: "},
      {"/no/such/take.wav", "source.import: "},
      {"/no/such/a.norvane-vantone.bak", "source.import: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = load_project_from_path(c.path);
    ASSERT_FALSE(opened.has_value());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(opened.error().rfind(c.command, 0), 0u) << opened.error();
  }
  TempFolder dir;
  ProjectState saved = project(44100);
  const std::string path = dir.file("song.norvane-vantone");
  ASSERT_TRUE(execute_command(saved, "file.save", {{"path", path}}).has_value());
  const auto opened = load_project_from_path(path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->project_path, path);
}

TEST(ProjectTabs, ClosingATabMakesItsNeighbourActive) {
  struct Case {
    const char* name;
    std::size_t active, closed;
    std::vector<std::uint32_t> rates;
    std::size_t active_after;
  };
  // The right neighbour slides into the closed tab's index, so closing 1 of three leaves 1 active,
  // now the 3000 project. Closing the last tab has no right neighbour and falls back to index 1.
  // Closing tab 0 while 2 is active keeps the same project active, but its index drops to 1.
  const Case cases[] = {
      {"active last of three", 2, 2, {1000, 2000}, 1},
      {"active first of three", 0, 0, {2000, 3000}, 0},
      {"active middle of three", 1, 1, {1000, 3000}, 1},
      {"another tab before the active", 2, 0, {2000, 3000}, 1},
      {"another tab after the active", 0, 2, {1000, 2000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tabs t({1000, 2000, 3000});
    switch_project_tab(t.tabs, t.live, c.active);
    ASSERT_TRUE(close_project_tab(t.tabs, t.live, c.closed));
    EXPECT_EQ(t.rates(), c.rates);
    EXPECT_EQ(t.tabs.active, c.active_after);
    // The active tab's slot must stay empty, since its project is held in live alone.
    EXPECT_FALSE(t.tabs.slots[t.tabs.active].has_value());
  }
  // Closing the only tab leaves one tab with a fresh project at the same sample rate. The missing
  // path is what tells it from the closed one.
  Tabs one({44100});
  one.live.project_path = "/x.norvane-vantone";
  ASSERT_TRUE(close_project_tab(one.tabs, one.live, 0));
  EXPECT_EQ(one.tabs.count(), 1u);
  EXPECT_EQ(one.live.document.sample_rate, 44100u);
  EXPECT_FALSE(one.live.project_path.has_value());
  EXPECT_FALSE(close_project_tab(one.tabs, one.live, 1));
}

TEST(ProjectTabs, SwitchingSkipsTheActiveTabAndStaleIndices) {
  Tabs t({1000, 2000});
  EXPECT_FALSE(switch_project_tab(t.tabs, t.live, 0));
  EXPECT_FALSE(switch_project_tab(t.tabs, t.live, 5));
  EXPECT_TRUE(switch_project_tab(t.tabs, t.live, 1));
  EXPECT_EQ(t.live.document.sample_rate, 2000u);
  // The project left behind is parked in its own slot, so switching keeps the tab order.
  EXPECT_EQ(t.rates(), (std::vector<std::uint32_t>{1000, 2000}));
}

// The fault this guards: "Close" from a tab or the File menu dropped a
// project with unsaved changes without asking.
TEST(FileActions, CloseAsksFirstForUnsavedWorkWhereverItComesFrom) {
  {
    Tabs t({1000, 2000});
    t.live.modified = true;
    const auto out = t.run({{Kind::Close, {}, 0}});
    EXPECT_EQ(t.tabs.count(), 2u);
    EXPECT_EQ(t.tabs.pending_close, 0u);
    // The asked tab was already active, so nothing has changed yet.
    EXPECT_FALSE(out.changed);
  }
  {
    // A tab's close button on a parked tab with unsaved work: that tab
    // becomes active and the question names it.
    Tabs t({1000, 2000, 3000});
    t.tabs.slots[2]->modified = true;
    const auto out = t.run({{Kind::CloseProject, {}, 2}});
    EXPECT_EQ(t.tabs.count(), 3u);
    EXPECT_EQ(t.tabs.active, 2u);
    EXPECT_EQ(t.live.document.sample_rate, 3000u);
    EXPECT_EQ(t.tabs.pending_close, 2u);
    EXPECT_TRUE(out.changed);
  }
  {
    // Without unsaved work it closes at once.
    Tabs t({1000, 2000});
    // The first action removes the parked 2000 tab, and the second then closes the last one left.
    t.run({{Kind::CloseProject, {}, 1}, {Kind::Close, {}, 0}});
    EXPECT_EQ(t.tabs.count(), 1u);
    EXPECT_FALSE(t.tabs.pending_close.has_value());
    EXPECT_EQ(t.live.document.sample_rate, 1000u);  // the only tab left is a fresh one
  }
}

TEST(FileActions, TheQuestionsAnswers) {
  TempFolder dir;
  {
    Tabs t({1000, 2000});
    t.live.modified = true;
    t.run({{Kind::Close, {}, 0}});
    // Cancelling drops the question and leaves nothing queued, but does not touch the project's
    // unsaved flag.
    answer_cancel(t.tabs);
    EXPECT_FALSE(t.tabs.pending_close.has_value());
    EXPECT_TRUE(t.tabs.queue.empty());
    EXPECT_TRUE(t.live.modified);  // still open, active and changed; a later close asks again
    t.run({{Kind::Close, {}, 0}});
    EXPECT_EQ(t.tabs.pending_close, 0u);
    answer_discard(t.tabs);
    // Adds no action of its own; it lets the discard answer take effect, this time without asking
    // again.
    t.run({});
    EXPECT_EQ(t.rates(), (std::vector<std::uint32_t>{2000}));
  }
  {
    // Save of a project that has no path fails: it stays open and active.
    Tabs t({1000, 2000});
    t.live.modified = true;
    t.run({{Kind::Close, {}, 0}});
    answer_save(t.tabs);
    const auto out = t.run({});
    ASSERT_TRUE(out.status.has_value());
    EXPECT_EQ(out.status->rfind("file.save: ", 0), 0u) << *out.status;
    EXPECT_EQ(t.tabs.count(), 2u);
    EXPECT_EQ(t.live.document.sample_rate, 1000u);
    EXPECT_FALSE(t.tabs.pending_close.has_value());  // not asked again
  }
  {
    // Save of a project with a path writes it, then closes it.
    Tabs t({1000, 2000});
    const std::string path = dir.file("keep.norvane-vantone");
    ASSERT_TRUE(execute_command(t.live, "file.save", {{"path", path}}).has_value());
    // Set after the save, so that the project has a path and still counts as unsaved when Close
    // runs.
    t.live.modified = true;
    t.run({{Kind::Close, {}, 0}});
    answer_save(t.tabs);
    const auto out = t.run({});
    EXPECT_FALSE(out.status.has_value()) << *out.status;
    EXPECT_EQ(t.rates(), (std::vector<std::uint32_t>{2000}));
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

TEST(FileActions, NewAndABrokenOpenInOneRun) {
  Tabs t({44100});
  // The failed import does not undo the tab that New added before it: that tab stays active, and
  // the outcome reports both the creation and the error.
  const auto out = t.run({{Kind::New, {}, 0}, {Kind::Open, "/no/such/take.wav", 0}});
  EXPECT_EQ(t.rates(), (std::vector<std::uint32_t>{44100, 44100}));
  EXPECT_EQ(t.tabs.active, 1u);
  EXPECT_TRUE(out.created);
  EXPECT_TRUE(out.changed);
  ASSERT_TRUE(out.status.has_value());
  EXPECT_EQ(out.status->rfind("source.import: ", 0), 0u);
  EXPECT_TRUE(out.opened.empty());
}

TEST(FileActions, OpeningAProjectAddsATabAndReportsItsPath) {
  TempFolder dir;
  ProjectState saved = project(44100);
  const std::string path = dir.file("Song.NORVANE-VANTONE");
  ASSERT_TRUE(execute_command(saved, "file.save", {{"path", path}}).has_value());
  Tabs t({1000});
  const auto out = t.run({{Kind::Open, path, 0}});
  EXPECT_EQ(out.opened, (std::vector<std::string>{path}));
  EXPECT_EQ(t.tabs.count(), 2u);
  EXPECT_EQ(t.live.project_path, path);
  const auto entries = project_tab_entries(t.tabs, t.live);
  ASSERT_EQ(entries.size(), 2u);
  // Untitled numbers are the tab index plus one. A saved project's label is its whole file name,
  // extension included.
  EXPECT_EQ(entries[0].label, "Untitled 1");
  EXPECT_EQ(entries[1].label, "Song.NORVANE-VANTONE");
}

TEST(FileActions, StaleIndicesDoNothing) {
  Tabs t({1000, 2000});
  // With two tabs, index 7 is out of range for every kind here that names a tab; each is passed
  // over without a status message.
  const auto out = t.run({{Kind::SwitchTo, {}, 7},
                          {Kind::CloseProject, {}, 7},
                          {Kind::Discard, {}, 7},
                          {Kind::SaveAndClose, {}, 7}});
  EXPECT_EQ(t.rates(), (std::vector<std::uint32_t>{1000, 2000}));
  EXPECT_FALSE(out.changed);
  EXPECT_FALSE(out.status.has_value());
}

TEST(ProjectNames, TheQuestionNamesTheStemOrTheUntitledNumber) {
  ProjectState p = project(48000);
  EXPECT_EQ(project_display_name(p, 1), "Untitled 2");
  p.project_path = "/songs/take.final.norvane-vantone";
  // Only the last extension is removed, so the inner dot stays. Unlike the tab label, this name
  // leaves the extension out.
  EXPECT_EQ(project_display_name(p, 1), "take.final");
  Tabs t({1000, 2000});
  t.tabs.slots[1]->modified = true;
  const auto entries = project_tab_entries(t.tabs, t.live);
  EXPECT_EQ(entries[1].label, "Untitled 2");
  EXPECT_TRUE(entries[1].unsaved);
  EXPECT_FALSE(entries[0].unsaved);
}

}  // namespace
}  // namespace nv::ui
