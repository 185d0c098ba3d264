#pragma once
// One ONNX graph loaded into the inference runtime, and the plain-vector run
// interface every network wrapper is built on.
//
// A `NetModel` is immutable once loaded: copies share one session, and runs
// from several threads at once are allowed. Nothing here logs: the runtime's
// own logger is set to report fatal errors only, and every failure comes
// back as an error text.
//
// Threading: a session runs its graph on the calling thread (one intra-op
// thread, no inter-op pool). Callers get parallelism by running chunks on
// the analysis pool; a runtime pool per session would multiply threads by
// the number of pool workers. A run may ask for a private intra-op pool of
// a given size instead (`RunOptions::intra_threads`): the calling thread
// then keeps a session of its own with that many threads, rebuilt when the
// size or the model changes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace nv {

// Keeps the inference runtime from recording its own usage. Left alone, it
// writes a database of usage events and a device id under the user's home
// folder, whatever the user chose about usage statistics; the switch it
// reads from the environment stops that. A value the user set is kept.
// Programs call this first thing in `main`, before any thread starts: the
// environment is not safe to change once other threads may read it, so a
// plug-in, loaded into a host's running process, cannot.
void keep_runtime_usage_unrecorded();

namespace detail {
struct NetSession;
}

// One 32-bit float input. `shape` is empty for a scalar; the values are read
// in row-major order and must number the product of the shape.
struct TensorInput {
  std::string_view name;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};

// One requested output and what its tensor must be: 32-bit floats of the
// given rank. With `widen_double` a 64-bit float tensor is accepted too and
// converted value by value.
struct OutputRequest {
  std::string_view name;
  std::size_t rank = 0;
  bool widen_double = false;
};

// One output read into a contiguous row-major vector.
struct TensorOutput {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

struct RunOptions {
  std::size_t intra_threads = 0;  // 0: the model's shared single-thread session
};

// Outputs in the order requested. The list stops before the first requested
// name the graph does not have (so the wrapper can tell which one is
// missing); each entry is the output's values, or the text saying why its
// element type or rank is not the requested one.
using RunOutputs = std::vector<std::expected<TensorOutput, Error>>;

class NetModel {
 public:
  // Builds the graph from bytes that outlive the model (compiled-in data).
  static std::expected<NetModel, Error> from_bytes(std::span<const unsigned char> bytes);
  // The runtime reads the file itself. The error text is the runtime's.
  static std::expected<NetModel, Error> from_file(const std::filesystem::path& path);

  // Looks up every input and the requested outputs by name, runs the graph
  // and reads the outputs. Fails with a text when an input name is unknown,
  // an input's values do not fit its shape, or the run fails.
  std::expected<RunOutputs, Error> run(std::span<const TensorInput> inputs,
                                       std::span<const OutputRequest> outputs,
                                       RunOptions options = {}) const;

  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;

 private:
  explicit NetModel(std::shared_ptr<const detail::NetSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<const detail::NetSession> session_;
};

// The value of an expected run output: the output itself, its conversion
// text, or `missing_text` when the list stopped before it.
std::expected<TensorOutput, Error> take_output(RunOutputs& outputs, std::size_t index,
                                               std::string_view missing_text);

}  // namespace nv
