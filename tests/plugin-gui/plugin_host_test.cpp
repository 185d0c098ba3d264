// The editor's host interface of the plug-ins over an engine, with and
// without an ARA document.
#include "plugin-gui/plugin_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ara/binding.hpp"
#include "ara/fake_host.hpp"

namespace nv::plugin {
namespace {

const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);

TEST(PluginHost, EngineRecordsAndTheirEdges) {
  auto engine = new_engine(48000).engine.shared;
  PluginHost host(engine, nullptr, nullptr);
  EXPECT_TRUE(host.is_plugin());
  EXPECT_FALSE(host.is_ara());
  EXPECT_TRUE(host.detects_in_background());
  EXPECT_FALSE(host.confirms_file_actions());
  EXPECT_TRUE(host.plugin_instances().empty());
  EXPECT_TRUE(host.output_device_names("any").empty());
  EXPECT_EQ(&host.project_mutex(), &engine->project_mutex);
  // No tempo in the last block: absent.
  EXPECT_FALSE(host.host_tempo().has_value());
  engine->host_tempo.store(96.0);
  EXPECT_EQ(host.host_tempo(), 96.0);
  engine->host_position.store(4800);
  EXPECT_EQ(host.playhead(), 4800);
  // Meter peaks are taken: the second look sees nothing new.
  engine->peak_left.store(0.5f);
  engine->peak_right.store(0.25f);
  EXPECT_EQ(host.take_meter_peaks(), (std::pair{0.5f, 0.25f}));
  EXPECT_EQ(host.take_meter_peaks(), (std::pair{0.0f, 0.0f}));
  // A document change asks the worker for a new rendering.
  const auto before = engine->requested_revision.load();
  host.document_changed();
  EXPECT_EQ(engine->requested_revision.load(), before + 1);
  // The transfer switch of the engine's project.
  host.set_transfer(true);
  {
    std::lock_guard lock(engine->project_mutex);
    EXPECT_TRUE(host.transfer_enabled(engine->project));
  }
  // A hundred pitches: the first 64 are auditioned (and nothing overruns).
  std::vector<double> hz(100, 440.0);
  host.audition_pitches(hz);
  host.audition_chord(hz);
  host.preview(ui::MonitorNote{7});
  EXPECT_TRUE(engine->monitor.enabled.load());
  host.preview(ui::MonitorOff{});
  EXPECT_FALSE(engine->monitor.enabled.load());
}

// The editor reaches the instance only through the host bridge: the monitor
// requests, as the canvas's drags raise them, land in the engine's slot.
TEST(PluginHost, MonitorRequestsThroughTheEditorsBridge) {
  auto engine = new_engine(48000).engine.shared;
  PluginHost plugin(engine, nullptr, nullptr);
  ui::HostBridge& host = plugin;
  MonitorSlot& slot = engine->monitor;
  const auto token = slot.request_token.load();
  host.preview(ui::MonitorNote{42});
  EXPECT_TRUE(slot.enabled.load());
  EXPECT_EQ(slot.note_id.load(), 42u);
  EXPECT_EQ(slot.pitch_shift.load(), 0.0f);
  EXPECT_EQ(slot.request_token.load(), token + 1);
  host.preview(ui::MonitorShift{-150.5});
  EXPECT_EQ(slot.pitch_shift.load(), -150.5f);
  EXPECT_EQ(slot.note_id.load(), 42u);
  EXPECT_EQ(slot.request_token.load(), token + 1);  // the same note goes on
  host.preview(ui::MonitorOff{});
  EXPECT_FALSE(slot.enabled.load());
  // The host owns the transport: the dock's buttons change nothing.
  engine->host_position.store(960);
  host.play();
  host.locate(0);
  host.stop();
  EXPECT_EQ(host.playhead(), 960);
  EXPECT_TRUE(host.host_tempo_entries().empty());
}

TEST(PluginHost, AnAraDocumentIsTheEditorsProject) {
  ara::testing::FakeHost fake;
  ASSERT_TRUE(fake.create());
  auto engine = new_engine(48000).engine.shared;
  PluginHost host(engine, fake.controller().state, &fake.controller());
  EXPECT_TRUE(host.is_ara());
  EXPECT_EQ(&host.project_mutex(), &fake.state().project_mutex);
  fake.state().document_changed.store(false);
  host.document_changed();
  EXPECT_TRUE(fake.state().document_changed.load());
  // The transfer switch is the engine's, read under the engine's own lock
  // while the editor holds the document's.
  host.set_transfer(true);
  {
    std::lock_guard lock(fake.state().project_mutex);
    EXPECT_TRUE(host.transfer_enabled(fake.state().project));
  }
  fake.destroy();
}

}  // namespace
}  // namespace nv::plugin
