// The settings records of the render against their field tables: each
// writes the table's keys in the table's order with the table's defaults,
// and reading those defaults gives the default record. A unit apart from the
// forms check: the two compile side by side, each lighter than one would be.

#include <gtest/gtest.h>

#include "render/driver/render_config_json.hpp"
#include "support/settings_table.hpp"

namespace nv::render {
namespace {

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
