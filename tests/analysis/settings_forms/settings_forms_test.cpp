// Every described settings record and enumeration of the analysis: defaults
// that read back as written, unknown keys handled as each record says,
// schemas the outside judge finds valid and judges like our reader, and the
// enumerations' names in declaration order.

#include <gtest/gtest.h>

#include "analysis/notes/notes_json.hpp"
#include "support/record_conformance.hpp"
#include "support/settings_table.hpp"

namespace nv {
namespace {

TEST(AnalysisSettingsForms, EveryRecordAndEnumeration) {
  test::RecordConformance c;
  // Checked after reading, so the schemas cannot state them: rules across
  // fields (min_f0's lag and the YIN windows sharing one transform; the
  // accent interval's bounds; the rhythm grid's tempos, search states and
  // trace-back memory from max_bpm with min_bpm, tempo_step and phase_bins,
  // block_events and backtrack_group_blocks).
  for (const char* key :
       {"FrameConfig.min_f0", "RhythmConfig.accent_ioi_max_seconds",
        "RhythmConfig.accent_ioi_min_seconds", "RhythmConfig.backtrack_group_blocks",
        "RhythmConfig.block_events", "RhythmConfig.max_bpm"})
    c.known(key);
  // Pitch: frame analysis, tracking, fusion, speech tuning, octave context,
  // neural pitch, drift, assignment.
  c.record<FrameConfig>();
  c.record<SpeechTune>();
  c.record<FusionConfig>();
  c.record<OctaveContextConfig>();
  c.record<TrackConfig>();
  c.record<NeuralConfig>();
  c.record<DriftConfig>();
  c.record<AssignConfig>();
  // Sibilants.
  c.record<ClassifierConfig>();
  c.record<SibilantConfig>();
  // Boundaries.
  c.record<SeqFeatureConfig>();
  c.record<V3Config>();
  c.record<V4Config>();
  c.record<BoundaryConfig>();
  // Tempo and beats.
  c.record<OnsetConfig>();
  c.record<BeatFeatureConfig>();
  c.record<DownbeatConfig>();
  c.record<RefineConfig>();
  c.record<NeuralBeatConfig>();
  c.record<BeatLevelConfig>();
  c.record<TempoConfig>();
  c.record<RhythmConfig>();
  // Harmony.
  c.record<ChromaConfig>();
  c.record<KeyTableConfig>();
  c.record<ChordModel>();
  c.record<OneVoiceHarmony>();
  c.record<HarmonyConfig>();
  c.record<NamingConfig>();
  c.record<TuningOffsetConfig>();
  c.record<HostKey>();
  // Notes: anatomy, onsets, centres, the algorithm choice, segmentation, and
  // the detection settings that hold every section.
  c.record<AnatomyConfig>();
  c.record<OnsetPlacementConfig>();
  c.record<HistogramPeakConfig>();
  c.record<CentreConfig>();
  c.record<AutoConfig>();
  c.record<ProgressShares>();
  c.record<SegmentConfig>();
  c.record<DetectConfig>();

  c.enumeration<PitchTracker>(
      {"yin_viterbi", "swift_f0_prior", "swift_f0_only", "speech_prior_only"});
  c.enumeration<DriftFilter>(
      {"butterworth", "smoother", "stable_only", "stable_butterworth", "laplace", "slope_gate"});
  c.enumeration<SibilantsMode>({"rule", "learned"});
  c.enumeration<SegmentMethod>({"lanes", "events", "scored"});
  c.enumeration<CentreStatistic>(
      {"raised_cosine_mean", "tail_hann_median", "slide_aware", "histogram_peak"});
  c.enumeration<BoundaryScorer>({"trees", "sequence", "sequence_v3", "sequence_v4"});
  c.enumeration<KeyProfile>({"krumhansl", "temperley"});
  c.enumeration<TuningEstimator>({"circular_mean", "frame_circular_mean", "center_histogram",
                                  "scale_fit", "class_peaks", "none"});
  c.judge();
}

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
