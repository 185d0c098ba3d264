// The settings records of the analysis against their field tables: each
// writes the table's keys in the table's order with the table's defaults,
// and reading those defaults gives the default record. A unit apart from the
// forms check: the two compile side by side, each lighter than one would be.

#include <gtest/gtest.h>

#include "analysis/notes/notes_json.hpp"
#include "support/settings_table.hpp"

namespace nv {
namespace {

// Defaults and key order against the records' field tables.
TEST(AnalysisSettingsForms, DefaultsAndKeyOrder) {
  const json::Value tables = test::settings_tables();
  test::check_table<FrameConfig>(tables, "FrameConfig");
  test::check_table<SpeechTune>(tables, "SpeechTune");
  test::check_table<FusionConfig>(tables, "FusionConfig");
  test::check_table<OctaveContextConfig>(tables, "OctaveContextConfig");
  test::check_table<NeuralConfig>(tables, "NeuralConfig");
  test::check_table<DriftConfig>(tables, "DriftConfig");
  test::check_table<AssignConfig>(tables, "AssignConfig");
  test::check_table<ClassifierConfig>(tables, "ClassifierConfig");
  test::check_table<SibilantConfig>(tables, "SibilantConfig");
  test::check_table<SeqFeatureConfig>(tables, "SeqFeatureConfig");
  test::check_table<V4Config>(tables, "V4Config");
  test::check_table<BoundaryConfig>(tables, "BoundaryConfig");
  test::check_table<DownbeatConfig>(tables, "DownbeatConfig");
  test::check_table<RefineConfig>(tables, "RefineConfig");
  test::check_table<NeuralBeatConfig>(tables, "NeuralBeatConfig");
  test::check_table<BeatLevelConfig>(tables, "BeatLevelConfig");
  test::check_table<RhythmConfig>(tables, "RhythmConfig");
  test::check_table<ChromaConfig>(tables, "ChromaConfig");
  test::check_table<KeyTableConfig>(tables, "KeyTableConfig");
  test::check_table<OneVoiceHarmony>(tables, "OneVoiceHarmony");
  test::check_table<NamingConfig>(tables, "NamingConfig");
  test::check_table<HostKey>(tables, "HostKey");
  test::check_table<AnatomyConfig>(tables, "AnatomyConfig");
  test::check_table<OnsetPlacementConfig>(tables, "OnsetConfig");
  test::check_table<CentreConfig>(tables, "CentreConfig");
  test::check_table<ProgressShares>(tables, "ProgressShares");
}

}  // namespace
}  // namespace nv
