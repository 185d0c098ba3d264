/*
 * Runs the audio through the graph in consecutive pieces of 1875 frames and joins the kept frames
 * into one pitch and one confidence track. Each piece carries extra samples around it, whose
 * frames are dropped, and the progress sink is asked after each piece whether to go on. Once the
 * pieces are joined, a pass over the samples themselves sets the confidence of silent frames to 0.
 */
#include <algorithm>
#include <cmath>

#include "nn/detail/wrapper_util.hpp"
#include "nn/networks.hpp"

namespace nv {

namespace {

constexpr std::size_t kFrame = 256;         // samples per frame at 16 kHz (16 ms)
constexpr std::size_t kPieceFrames = 1875;  // frames per graph run (30 s)
constexpr std::size_t kContextFrames = 11;  // frames of context before a piece
constexpr std::size_t kTailSamples = 2560;  // samples of context after a piece
constexpr float kSilence = 0.001f;          // below this peak a frame counts as silent

}  // namespace

std::expected<std::optional<SwiftF0Frames>, Error> run_swiftf0(const NetModel& model,
                                                               std::span<const float> x,
                                                               ProgressSink progress) {
  std::size_t n = x.size();
  std::size_t whole = n / kFrame;
  // Input shorter than one frame still makes one run; otherwise a partial last frame gets no
  // result of its own: 600 samples give 2 frames.
  std::size_t m = n < kFrame ? 1 : whole;
  SwiftF0Frames result;
  result.pitch.reserve(m);
  result.confidence.reserve(m);
  const float fmin = kSwiftF0Fmin;
  const float fmax = kSwiftF0Fmax;
  static constexpr OutputRequest outputs[] = {{"pitch", 2, true}, {"confidence", 2, true}};

  for (std::size_t o = 0; o < m;) {
    std::size_t r = std::min(m, o + kPieceFrames);
    std::size_t s = o > kContextFrames ? o - kContextFrames : 0;
    // In the second piece o is 1875 and s is 1864, so its audio starts at sample 477184. The last
    // piece takes every remaining sample, including those past the last whole frame.
    std::size_t e = o + kPieceFrames < whole ? std::min(n, kFrame * r + kTailSamples) : n;
    std::size_t begin = std::min(kFrame * s, e);
    std::span<const float> audio = x.subspan(begin, e - begin);
    TensorInput inputs[] = {{"audio", {1, static_cast<std::int64_t>(audio.size())}, audio},
                            {"fmin", {}, std::span<const float>(&fmin, 1)},
                            {"fmax", {}, std::span<const float>(&fmax, 1)}};
    auto run = model.run(inputs, outputs);
    if (!run) return std::unexpected(run.error());
    auto pitch = take_output(*run, 0, "no pitch output");
    if (!pitch) return std::unexpected(pitch.error());
    auto confidence = take_output(*run, 1, "no confidence output");
    if (!confidence) return std::unexpected(confidence.error());
    // The graph counts frames from s, so the context before the piece is skipped: 11 frames from
    // the second piece on, none in the first.
    for (std::size_t k = o - s; k < r - s && k < pitch->values.size(); ++k) {
      if (k >= confidence->values.size())
        return std::unexpected(make_error("confidence output is shorter than pitch output"));
      result.pitch.push_back(pitch->values[k]);
      result.confidence.push_back(confidence->values[k]);
    }
    if (!progress(static_cast<float>(r) / static_cast<float>(m))) return std::nullopt;
    o = r;
  }

  for (std::size_t j = 0; j < result.confidence.size(); ++j) {
    std::size_t a = std::min(n, kFrame * j);
    std::size_t b = std::min(n, kFrame * j + kFrame);
    // Silent unless some sample reaches the threshold (NaN samples never do).
    bool sound = false;
    for (std::size_t i = a; i < b && !sound; ++i) sound = std::fabs(x[i]) >= kSilence;
    if (!sound) result.confidence[j] = 0.0f;
  }
  return std::optional<SwiftF0Frames>(std::move(result));
}

}  // namespace nv
