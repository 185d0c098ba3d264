/*
 * Turns per-frame feature rows into one sigmoid value per row: the rows are transposed to
 * channel-major order, the graph runs once, and its output is cut to the row count before the
 * sigmoid.
 */
#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

std::expected<std::vector<float>, Error> run_boundary_net(const NetModel& model,
                                                          std::span<const BoundaryRow> rows) {
  // No rows is a success with no values, and the graph is not run.
  if (rows.empty()) return std::vector<float>{};
  auto t = static_cast<std::int64_t>(rows.size());
  std::vector<float> features = detail::channel_major(rows);
  TensorInput inputs[] = {
      {"features", {1, static_cast<std::int64_t>(kBoundaryFeatures), t}, features}};
  OutputRequest outputs[] = {{"logits", 3}};
  auto run = model.run(inputs, outputs);
  if (!run) return std::unexpected(run.error());
  auto logits = take_output(*run, 0, "no logits output");
  if (!logits) return std::unexpected(logits.error());
  auto values = detail::first_values(std::move(*logits), "logits", rows.size());
  if (values) detail::sigmoid_values(*values);
  return values;
}

}  // namespace nv
