#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

std::expected<std::vector<PosteriorRow>, Error> run_frontend_net(const NetModel& model,
                                                                 std::span<const float> mel) {
  std::size_t t_count = mel.size() / kFrontendMelBands;
  if (t_count == 0) return std::vector<PosteriorRow>{};
  std::span<const FrontendMelRow> rows(reinterpret_cast<const FrontendMelRow*>(mel.data()),
                                       t_count);
  std::vector<float> input = detail::channel_major(rows);
  auto t = static_cast<std::int64_t>(t_count);
  TensorInput inputs[] = {{"mel", {1, static_cast<std::int64_t>(kFrontendMelBands), t}, input}};
  OutputRequest outputs[] = {{"posteriors", 3}};
  auto run = model.run(inputs, outputs);
  if (!run) return std::unexpected(run.error());
  auto posteriors = take_output(*run, 0, "no posteriors output");
  if (!posteriors) return std::unexpected(posteriors.error());
  auto values =
      detail::first_values(std::move(*posteriors), "posteriors", kFrontendClasses * t_count);
  if (!values) return std::unexpected(values.error());
  // Channel-major [1, 6, T] back to one row per frame.
  std::vector<PosteriorRow> result(t_count);
  for (std::size_t f = 0; f < t_count; ++f)
    for (std::size_t k = 0; k < kFrontendClasses; ++k) result[f][k] = (*values)[k * t_count + f];
  return result;
}

}  // namespace nv
