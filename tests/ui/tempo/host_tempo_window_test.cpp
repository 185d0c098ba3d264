// The Host Tempo window through the seam: what OK, Import and the ARA
// buttons queue, and that neither the window nor the host's list keeps more
// than a bounded recent run of heard tempo changes.
#include "ui/tempo/host_tempo_window.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Tests run the Host Tempo window headlessly against a scripted host and compare the commands it
// queues. A test sets the window state, the project and the host, then clicks a button by its
// label; the window polls the host while it draws and appends to the shared command list. State,
// host and list live as long as the fixture, so what one click leaves behind is visible to the
// next. That is how the tests check whether the window closes and whether heard changes survive a
// reopening.
struct FakeHost : HostTempoFeed {
  bool ara = false;
  std::optional<double> tempo;
  bool playing = false;
  std::vector<std::pair<double, double>> pending;
  int drains = 0;
  bool is_ara() const override { return ara; }
  std::optional<double> host_tempo() const override { return tempo; }
  std::vector<std::pair<double, double>> host_tempo_entries() override {
    ++drains;
    // Hands over the whole list and leaves it empty, so each pending change is delivered once and
    // a second call in the same frame gets nothing.
    return std::exchange(pending, {});
  }
  bool is_playing() const override { return playing; }
};

struct Fixture {
  Headless h;
  ProjectState project = new_project_state(48000);
  HostTempoWindowState state;
  FakeHost host;
  std::vector<CommandCall> calls;

  void run(const Script& s) {
    h.run(s.frames(), [&](Ui& ui) { host_tempo_window(ui, state, project, host, calls); });
  }
  // Draws a frame, then clicks the centre of the node labelled `label`.
  bool click(const char* label) {
    // The idle frame lays the window out for whatever the test changed since the last run, and
    // also lets an open window take in pending host changes before the click lands.
    run(Script{}.idle());
    const AccessNode* n = h.last().node(label);
    if (n == nullptr) {
      return false;
    }
    // True means only that the label was found: clicking a disabled button also returns true, so
    // callers must check the queued commands as well.
    run(Script{}.click(n->rect.center()));
    return true;
  }
};

TEST(HostTempoWindow, ConstantTempoIsLearnedAsOneChange) {
  Fixture f;
  f.state.open = true;
  ASSERT_TRUE(f.click("OK"));
  EXPECT_TRUE(f.calls.empty()) << "no host tempo: OK is disabled";
  f.host.tempo = 100.0;
  ASSERT_TRUE(f.click("OK"));
  ASSERT_EQ(f.calls.size(), 1U);
  EXPECT_EQ(f.calls[0],
            (CommandCall{"tempo.learn", {{"changes", {{0.0, 100.0}}}, {"stretch", false}}}));
  EXPECT_FALSE(f.state.open);
}

TEST(HostTempoWindow, HeardChangesAreBoundedAndDoNotOutliveAnOpening) {
  Fixture f;
  // The window collects heard changes in this mode instead of sending the one constant tempo.
  f.state.variable = true;
  // Closed: the host's list is not drained here.
  f.host.pending = {{0, 90}};
  f.run(Script{}.idle(3));
  EXPECT_EQ(f.host.drains, 0);

  f.state.open = true;
  // With {0, 90} still pending from the closed phase, the window receives 101 entries more than it
  // may keep. The oldest go first, so the last one kept is the final loop entry, at position kept
  // + 99.
  for (std::size_t i = 0; i < host_tempo_heard_kept + 100; ++i) {
    f.host.pending.emplace_back(static_cast<double>(i), 100.0 + static_cast<double>(i % 2));
  }
  f.run(Script{}.idle());
  ASSERT_EQ(f.state.heard.size(), host_tempo_heard_kept);
  EXPECT_EQ(f.state.heard.back().first, static_cast<double>(host_tempo_heard_kept + 99));
  EXPECT_NE(f.h.last().node("Heard 4096 tempo changes while playing"), nullptr);

  f.host.playing = true;
  ASSERT_TRUE(f.click("OK"));
  EXPECT_TRUE(f.calls.empty()) << "OK waits until the host stops";
  ASSERT_TRUE(f.click("Cancel"));
  EXPECT_FALSE(f.state.open);
  EXPECT_TRUE(f.state.heard.empty());

  f.host.playing = false;
  f.state.open = true;
  // The earlier run was dropped by Cancel, so the learned list must hold this single pair and
  // nothing from before.
  f.host.pending = {{48000, 80}};
  ASSERT_TRUE(f.click("OK"));
  ASSERT_EQ(f.calls.size(), 1U);
  EXPECT_EQ(f.calls[0].args.at("changes"), (json::Value{{48000.0, 80.0}}));
}

TEST(HostTempoWindow, MidiImportStretchesTheTransferredSources) {
  Fixture f;
  for (std::uint32_t id : {1U, 2U, 3U}) {
    Source s;
    s.id = id;
    s.sample_rate = 48000;
    s.channels = 1;
    s.length = 1000;
    // Source 2 has no transfer start and must be skipped. A start of 0 still counts as set, so
    // sources 1 and 3 qualify.
    if (id != 2) {
      s.transfer_host_start = 0;
    }
    f.project.document.sources.push_back(s);
  }
  f.state = {
      .heard = {}, .midi_path = "/tmp/song.mid", .open = true, .variable = true, .stretch = true};
  ASSERT_TRUE(f.click("Import"));
  // One import comes first, then one stretch for each transferred source in document order.
  ASSERT_EQ(f.calls.size(), 3U);
  EXPECT_EQ(f.calls[0], (CommandCall{"tempo.import_midi", {{"path", "/tmp/song.mid"}}}));
  EXPECT_EQ(f.calls[1], (CommandCall{"tempo.auto_stretch", {{"source", 1}}}));
  EXPECT_EQ(f.calls[2], (CommandCall{"tempo.auto_stretch", {{"source", 3}}}));
  EXPECT_TRUE(f.state.open);
}

TEST(HostTempoWindow, AraReconcilesTheCurrentSource) {
  Fixture f;
  f.host.ara = true;
  f.state.open = true;
  f.run(Script{}.idle());
  EXPECT_NE(f.h.last().node("No audio file"), nullptr);
  Source s;
  s.id = 4;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 1000;
  f.project.document.sources.push_back(s);
  // Only the meter is marked as coming from the host, so the label below names the host for the
  // meter alone.
  f.project.document.host_context.meter = true;
  ASSERT_TRUE(f.click("Assign File Tempo"));
  ASSERT_EQ(f.calls.size(), 1U);
  EXPECT_EQ(f.calls[0],
            (CommandCall{"tempo.ara_option", {{"source", 4}, {"option", "assign_file"}}}));
  EXPECT_EQ(tempo_source_label(f.project.document),
            "Tempo source: Norvane - Vantone's own analysis. Meter: host, Chords: Norvane - "
            "Vantone, Keys: Norvane - Vantone.");
  EXPECT_EQ(song_tempo_text(f.project), "120.00 (120.00) BPM");
}

}  // namespace
}  // namespace nv::ui
