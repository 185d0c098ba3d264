/*
 * Parses every embedded table into one static array on the first lookup; later lookups only index
 * it by enum value.
 */
#include "analysis/sibilants/trained_tables.hpp"

#include <string>

#include "analysis/sibilants/detail/embedded_tables.hpp"

namespace nv {

std::span<const unsigned char> trained_table_bytes(TrainedTable t) {
  return detail::embedded_tree_table(trained_table_shape(t).name);
}

const std::expected<TreeEnsemble, Error>& trained_table(TrainedTable t) {
  static const auto tables = [] {
    std::array<std::expected<TreeEnsemble, Error>, kTrainedTableCount> all;
    for (std::size_t i = 0; i < kTrainedTableCount; ++i) {
      // Enumerators must run from 0 without gaps, in the order of kTrainedTableShapes: slot 3 is
      // sibilant_classifier_1.
      const auto table = static_cast<TrainedTable>(i);
      const auto bytes = trained_table_bytes(table);
      // Without this test, empty bytes would be reported as "not a tree table".
      if (bytes.empty())
        all[i] = std::unexpected(make_error("tree table `" +
                                            std::string(trained_table_shape(table).name) +
                                            "` is not in this build"));
      else
        all[i] = parse_tree_table(bytes, trained_table_shape(table));
    }
    return all;
  }();
  return tables[static_cast<std::size_t>(t)];
}

TreeEnsemble trained_table_or_empty(TrainedTable t) {
  const auto& table = trained_table(t);
  // The error is dropped here, so a missing table and a rejected one look alike; trained_table
  // keeps the reason.
  if (!table) return TreeEnsemble{};
  return *table;
}

}  // namespace nv
