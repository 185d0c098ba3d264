// Every described settings record and enumeration of the render: defaults
// that read back as written, unknown keys handled as each record says,
// schemas the outside judge finds valid and judges like our reader, and the
// enumerations' names in declaration order.

#include <gtest/gtest.h>

#include "render/common/render_config_json.hpp"
#include "support/record_conformance.hpp"
#include "support/settings_table.hpp"

namespace nv::render {
namespace {

TEST(RenderSettingsForms, EveryRecordAndEnumeration) {
  test::RecordConformance c;
  // Checked after reading, so the schemas cannot state them: a rule across
  // fields (the attack's lower bound not above its upper one).
  for (const char* key : {"TimeMapConfig.attack_min_seconds", "TimeMapConfig.attack_seconds"})
    c.known(key);
  // The amplitude rule's variants with content.
  c.record<AmplitudeByShift>();
  c.variants<AmplitudeRule>();
  // Harmonic resynthesis.
  c.record<EnvelopeThreePoint>();
  c.record<EnvelopeCepstral>();
  c.record<EnvelopeTrue>();
  c.record<EnvelopeMultiFrameTrue>();
  c.variants<EnvelopeEstimator>();
  c.record<ResidualConfig>();
  c.record<NeighborInterpConfig>();
  c.record<HarmonicConfig>();
  // Resampling and partials.
  c.record<ResampleConfig>();
  c.record<PartialConfig>();
  // The driver: time map, pitch, PSOLA, small shifts, repair, gain, regions,
  // tails, sound, preview, and the render section that holds them all.
  c.record<TimeMapConfig>();
  c.record<PitchConfig>();
  c.record<PsolaConfig>();
  c.record<PsolaCorrectionConfig>();
  c.record<SmallShiftConfig>();
  c.record<RepairConfig>();
  c.record<GainConfig>();
  c.record<RegionConfig>();
  c.record<TailProfile>();
  c.record<SoundConfig>();
  c.record<PreviewConfig>();
  c.record<RenderConfig>();

  c.enumeration<DownGrain>({"input_period", "output_period", "capped"});
  c.enumeration<PsolaMarks>({"stepped", "epoch", "matched"});
  c.enumeration<TransitionMode>({"fixed", "source_glide"});
  c.enumeration<PartialRule>({"grains", "fine_structure"});
  c.enumeration<RenderEngine>({"auto", "psola", "harmonic", "resample"});
  c.judge();
}

// Defaults and key order against the records' field tables.
TEST(RenderSettingsForms, DefaultsAndKeyOrder) {
  const json::Value tables = test::settings_tables();
  test::check_table<RepairConfig>(tables, "RepairConfig");
  test::check_table<TimeMapConfig>(tables, "TimeMapConfig");
  test::check_table<PitchConfig>(tables, "PitchConfig");
  test::check_table<RegionConfig>(tables, "RegionConfig");
  test::check_table<SmallShiftConfig>(tables, "SmallShiftConfig");
  test::check_table<TailProfile>(tables, "TailProfile");
  test::check_table<PreviewConfig>(tables, "PreviewConfig");
  test::check_table<NeighborInterpConfig>(tables, "NeighborInterpConfig");
}

}  // namespace
}  // namespace nv::render
