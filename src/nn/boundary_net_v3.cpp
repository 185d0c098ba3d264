// The v3 and v4 boundary networks: the same three inputs, two or four
// per-frame outputs.
#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

namespace {

// One vector for each requested output, in request order, each cut to the frame count.
struct Heads {
  std::vector<std::vector<float>> values;
};

// Runs the graph once and gives the outputs raw; the callers apply the sigmoid where one is
// needed. The frame count comes from seq alone and also shapes mel and post, so the callers must
// first check with runnable that all three have the same length. The first output that is missing
// or too short ends the call with its error, and those already taken are dropped.
std::expected<Heads, Error> run_heads(const NetModel& model, std::span<const BoundaryRow> seq,
                                      std::span<const FrontendMelRow> mel,
                                      std::span<const PosteriorRow> post,
                                      std::span<const OutputRequest> outputs) {
  std::size_t t_count = seq.size();
  auto t = static_cast<std::int64_t>(t_count);
  std::vector<float> seq_in = detail::channel_major(seq);
  std::vector<float> mel_in = detail::channel_major(mel);
  std::vector<float> post_in = detail::channel_major(post);
  TensorInput inputs[] = {{"seq", {1, static_cast<std::int64_t>(kBoundaryFeatures), t}, seq_in},
                          {"mel", {1, static_cast<std::int64_t>(kFrontendMelBands), t}, mel_in},
                          {"post", {1, static_cast<std::int64_t>(kFrontendClasses), t}, post_in}};
  auto run = model.run(inputs, outputs);
  if (!run) return std::unexpected(run.error());
  Heads heads;
  // next_output_values: each output in turn is taken, checked and copied.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto output = take_output(*run, i, "missing output");
    if (!output) return std::unexpected(output.error());
    auto values = detail::first_values(std::move(*output), outputs[i].name, t_count);
    if (!values) return std::unexpected(values.error());
    heads.values.push_back(std::move(*values));
  }
  return heads;
}

// Equal and nonzero: 100, 100 and 99 rows are refused, and so are three empty spans.
bool runnable(std::size_t a, std::size_t b, std::size_t c) {
  return a > 0 && a == b && a == c;
}

}  // namespace

std::expected<BoundaryV3Output, Error> run_boundary_net_v3(const NetModel& model,
                                                           std::span<const BoundaryRow> seq,
                                                           std::span<const FrontendMelRow> mel,
                                                           std::span<const PosteriorRow> post) {
  // Empty or unequal inputs are not an error here: they give a default-made output, and the graph
  // is not run.
  if (!runnable(seq.size(), mel.size(), post.size())) return BoundaryV3Output{};
  static constexpr OutputRequest outputs[] = {{"heat", 3}, {"offset", 3}};
  auto heads = run_heads(model, seq, mel, post, outputs);
  if (!heads) return std::unexpected(heads.error());
  // The fields are filled by position, so the order of the requests above must stay the order of
  // the struct's fields.
  BoundaryV3Output out{std::move(heads->values[0]), std::move(heads->values[1])};
  // Only heat is mapped into the range 0 to 1; offset leaves as the graph gave it.
  detail::sigmoid_values(out.heat);
  return out;
}

std::expected<BoundaryV4Output, Error> run_boundary_net_v4(const NetModel& model,
                                                           std::span<const BoundaryRow> seq,
                                                           std::span<const FrontendMelRow> mel,
                                                           std::span<const PosteriorRow> post) {
  if (!runnable(seq.size(), mel.size(), post.size())) return BoundaryV4Output{};
  static constexpr OutputRequest outputs[] = {
      {"heat", 3}, {"offset", 3}, {"off_heat", 3}, {"presence", 3}};
  auto heads = run_heads(model, seq, mel, post, outputs);
  if (!heads) return std::unexpected(heads.error());
  BoundaryV4Output out{std::move(heads->values[0]), std::move(heads->values[1]),
                       std::move(heads->values[2]), std::move(heads->values[3])};
  // The sigmoid goes over three of the four outputs; offset again stays raw.
  detail::sigmoid_values(out.heat);
  detail::sigmoid_values(out.off_heat);
  detail::sigmoid_values(out.presence);
  return out;
}

}  // namespace nv
