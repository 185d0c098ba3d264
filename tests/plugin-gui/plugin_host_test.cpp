// The editor's host interface of the plug-ins over an engine, with and
// without an ARA document.
#include "plugin-gui/plugin_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <vector>

#include "ara/binding.hpp"
#include "ara/fake_host.hpp"
#include "commands/runtime/project_state.hpp"
#include "engine/monitor.hpp"
#include "model/document/detection_data.hpp"
#include "plugin-gui/plugin_glue.hpp"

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

// A source of `level` times a 440 Hz tone, with note 11 and detection data
// (without pitch curves the excerpt is the source itself).
void add_tone_source(ProjectState& state, float level) {
  Source s;
  s.id = 1;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 48000;
  Note n;
  n.id = 11;
  n.span = SampleSpan{12000, 36000};
  s.notes.push_back(n);
  s.detection = std::make_shared<DetectionData>();
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = 48000;
  audio->channels.assign(1, std::vector<float>(48000));
  for (std::size_t k = 0; k < 48000; ++k)
    audio->channels[0][k] =
        level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * k / 48000.0));
  state.source_audio[1] = audio;
  state.document.sources.push_back(std::move(s));
}

// On an ARA document the monitor auditions the document's note, not the
// engine project's note of the same id, and the ARA block plays it: the
// engine's worker would look in the engine's project only, and the ARA
// paths played neither voice.
TEST(PluginHost, AnAraDocumentsNoteIsHeardThroughTheMonitor) {
  ara::testing::FakeHost fake;
  ASSERT_TRUE(fake.create());
  NewEngine made = new_engine(48000);
  auto engine = made.engine.shared;
  add_tone_source(engine->project, 0.0f);  // the engine's own note 11 is silent
  {
    std::lock_guard lock(fake.state().project_mutex);
    add_tone_source(fake.state().project, 0.5f);
  }
  PluginHost host(engine, fake.controller().state, &fake.controller());
  {
    // As the editor asks: with the document's project locked.
    std::lock_guard lock(host.project_mutex());
    host.preview(ui::MonitorNote{11});
  }
  EXPECT_FALSE(update_monitor_audio(*engine));  // nothing left for the engine's worker
  const auto excerpt = load_hazard_value(engine->monitor.excerpt);
  ASSERT_EQ(excerpt->channels.size(), 1u);
  ASSERT_EQ(excerpt->channels[0].size(), 2400u);  // 50 ms
  EXPECT_EQ(excerpt->request_token, engine->monitor.request_token.load());
  float excerpt_peak = 0.0f;
  for (const float v : excerpt->channels[0]) excerpt_peak = std::max(excerpt_peak, std::abs(v));
  EXPECT_GT(excerpt_peak, 0.3f);

  // The ARA block (here: silence from the host) gets the excerpt.
  std::vector<float> left(512), right(512);
  const std::span<float> outs[] = {left, right};
  float block_peak = 0.0f;
  for (int block = 0; block < 4; ++block) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    add_editor_voices(made.engine, outs);
    for (const float v : right) block_peak = std::max(block_peak, std::abs(v));
  }
  EXPECT_GT(block_peak, 0.3f);
  {
    std::lock_guard lock(host.project_mutex());
    host.preview(ui::MonitorOff{});
  }
  fake.destroy();
}

}  // namespace
}  // namespace nv::plugin
