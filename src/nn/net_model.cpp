#include "nn/net_model.hpp"

// The runtime is opened on the first model load rather than linked: the
// programs start without it. Only this unit includes its header.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/large_blocks.hpp"
#include "platform/shared_library.hpp"

namespace nv {

namespace {

#ifdef _WIN32
constexpr const char* kRuntimeFile = "onnxruntime.dll";
#else
constexpr const char* kRuntimeFile = "libonnxruntime.so.1";
#endif

// Opens the runtime and hands its functions to its C++ interface, once, by
// whichever thread comes first; later calls give the same answer. The
// library is searched the system's way from the program or module (beside
// a plug-in module, through the program's own search path).
std::expected<void, std::string> open_runtime() {
  // The library is kept for the rest of the process: sessions on any thread
  // use it.
  using Opened = std::expected<const SharedLibrary*, std::string>;
  static const Opened opened = []() -> Opened {
    const auto fail = [](const std::string& text) {
      return std::unexpected("the inference runtime could not be loaded: " + text);
    };
    auto library = SharedLibrary::open(kRuntimeFile);
    if (!library) return fail(library.error());
    auto entry = library->symbol("OrtGetApiBase");
    if (!entry) return fail(entry.error());
    const OrtApiBase* base = reinterpret_cast<decltype(&OrtGetApiBase)>(*entry)();
    const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
      return fail(std::string(kRuntimeFile) + " is older than the interface version " +
                  std::to_string(ORT_API_VERSION) + " this program needs");
    }
    Ort::InitApi(api);
    return new SharedLibrary(std::move(*library));
  }();
  if (!opened) return std::unexpected(opened.error());
  return {};
}

// One environment for the process. It is never destroyed: sessions kept by
// pool threads may outlive every static, and the runtime needs its
// environment for as long as a session exists. The runtime's own usage
// events are switched off here too; that alone does not stop its database
// of them in the user's home folder (see keep_runtime_usage_unrecorded).
// Making it registers every operator's schema, some 280 000 small blocks
// (6.6 MB) that the runtime keeps to the process's end: they are made as
// lasting blocks (large_blocks.hpp), where the program's allocation
// functions take those.
Ort::Env& runtime_env() {
  static Ort::Env* env = [] {
    const LastingBlocksScope lasting;
    auto* made = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "norvane-vantone");
    made->DisableTelemetryEvents();
    return made;
  }();
  return *env;
}

Ort::SessionOptions session_options(std::size_t intra_threads) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(static_cast<int>(std::max<std::size_t>(intra_threads, 1)));
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ORT_SEQUENTIAL);
  options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_FATAL);
  return options;
}

std::atomic<std::uint64_t> next_model_id{1};

std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    default:
      return "element type " + std::to_string(static_cast<int>(type));
  }
}

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  out.append(name);
  out.push_back('"');
  return out;
}

}  // namespace

namespace detail {

struct NetSession {
  std::uint64_t id = 0;
  std::span<const unsigned char> bytes;  // compiled-in graphs
  std::filesystem::path path;            // graphs read from a file
  std::unique_ptr<Ort::Session> session;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;

  std::unique_ptr<Ort::Session> open(std::size_t intra_threads) const {
    // Sessions are made one at a time: two threads making sessions at once
    // (the front end's and the beats' networks, each loaded on a thread of
    // its own) race on the runtime's own shared set-up state. Running them
    // is not serialised.
    static std::mutex making;
    const std::lock_guard lock(making);
    auto options = session_options(intra_threads);
    if (!path.empty()) return std::make_unique<Ort::Session>(runtime_env(), path.c_str(), options);
    return std::make_unique<Ort::Session>(runtime_env(), bytes.data(), bytes.size(), options);
  }
};

}  // namespace detail

namespace {

std::expected<NetModel, Error> finish_load(std::shared_ptr<detail::NetSession> s,
                                           const auto& make) {
  if (auto opened = open_runtime(); !opened) return std::unexpected(make_error(opened.error()));
  try {
    s->session = s->open(1);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < s->session->GetInputCount(); ++i)
      s->inputs.emplace_back(s->session->GetInputNameAllocated(i, allocator).get());
    for (std::size_t i = 0; i < s->session->GetOutputCount(); ++i)
      s->outputs.emplace_back(s->session->GetOutputNameAllocated(i, allocator).get());
  } catch (const std::exception& e) {
    return std::unexpected(make_error(e.what()));
  }
  s->id = next_model_id.fetch_add(1);
  return make(std::move(s));
}

// A private session of the calling thread, for runs that ask for their own
// intra-op pool: one per thread, replaced when the model or size changes.
struct ThreadSession {
  std::uint64_t model_id = 0;
  std::size_t threads = 0;
  std::unique_ptr<Ort::Session> session;
};

Ort::Session& thread_session(const detail::NetSession& s, std::size_t threads) {
  thread_local ThreadSession cached;
  if (!cached.session || cached.model_id != s.id || cached.threads != threads) {
    cached.session.reset();
    cached.session = s.open(threads);
    cached.model_id = s.id;
    cached.threads = threads;
  }
  return *cached.session;
}

std::expected<TensorOutput, Error> read_output(const Ort::Value& value,
                                               const OutputRequest& request) {
  if (!value.IsTensor())
    return std::unexpected(make_error("output " + quoted(request.name) + " is not a tensor"));
  auto info = value.GetTensorTypeAndShapeInfo();
  auto type = info.GetElementType();
  bool is_float = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  bool is_double = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
  if (!is_float && !(is_double && request.widen_double))
    return std::unexpected(make_error("output " + quoted(request.name) + " holds " +
                                      element_type_name(type) + " values, expected float"));
  TensorOutput out;
  out.shape = info.GetShape();
  if (out.shape.size() != request.rank)
    return std::unexpected(make_error("output " + quoted(request.name) + " has rank " +
                                      std::to_string(out.shape.size()) + ", expected " +
                                      std::to_string(request.rank)));
  std::size_t count = info.GetElementCount();
  out.values.resize(count);
  if (is_float) {
    const float* data = value.GetTensorData<float>();
    if (count > 0) std::memcpy(out.values.data(), data, count * sizeof(float));
  } else {
    const double* data = value.GetTensorData<double>();
    for (std::size_t i = 0; i < count; ++i) out.values[i] = static_cast<float>(data[i]);
  }
  return out;
}

}  // namespace

std::expected<NetModel, Error> NetModel::from_bytes(std::span<const unsigned char> bytes) {
  auto s = std::make_shared<detail::NetSession>();
  s->bytes = bytes;
  return finish_load(std::move(s), [](auto p) { return NetModel(std::move(p)); });
}

std::expected<NetModel, Error> NetModel::from_file(const std::filesystem::path& path) {
  auto s = std::make_shared<detail::NetSession>();
  s->path = path;
  if (s->path.empty()) return std::unexpected(make_error("empty model path"));
  return finish_load(std::move(s), [](auto p) { return NetModel(std::move(p)); });
}

const std::vector<std::string>& NetModel::input_names() const {
  return session_->inputs;
}
const std::vector<std::string>& NetModel::output_names() const {
  return session_->outputs;
}

std::expected<RunOutputs, Error> NetModel::run(std::span<const TensorInput> inputs,
                                               std::span<const OutputRequest> outputs,
                                               RunOptions options) const {
  const detail::NetSession& s = *session_;
  for (const TensorInput& input : inputs) {
    if (std::find(s.inputs.begin(), s.inputs.end(), input.name) == s.inputs.end())
      return std::unexpected(make_error("graph has no input named " + quoted(input.name)));
    std::size_t count = 1;
    for (std::int64_t d : input.shape) {
      if (d < 0) return std::unexpected(make_error("negative dimension in " + quoted(input.name)));
      count *= static_cast<std::size_t>(d);
    }
    if (count != input.values.size())
      return std::unexpected(make_error("input " + quoted(input.name) + " holds " +
                                        std::to_string(input.values.size()) +
                                        " values for its shape of " + std::to_string(count)));
  }
  // Outputs up to the first one the graph lacks; the caller names it.
  std::size_t requested = 0;
  while (requested < outputs.size() &&
         std::find(s.outputs.begin(), s.outputs.end(), outputs[requested].name) != s.outputs.end())
    ++requested;

  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<std::string> input_names;
    values.reserve(inputs.size());
    for (const TensorInput& input : inputs) {
      // The runtime reads inputs only; the cast is the C API's signature.
      values.push_back(Ort::Value::CreateTensor<float>(
          memory, const_cast<float*>(input.values.data()), input.values.size(), input.shape.data(),
          input.shape.size()));
      input_names.emplace_back(input.name);
    }
    std::vector<const char*> in_ptrs;
    for (const auto& n : input_names) in_ptrs.push_back(n.c_str());
    std::vector<std::string> output_names;
    for (std::size_t i = 0; i < requested; ++i) output_names.emplace_back(outputs[i].name);
    std::vector<const char*> out_ptrs;
    for (const auto& n : output_names) out_ptrs.push_back(n.c_str());

    Ort::Session& session =
        options.intra_threads > 0 ? thread_session(s, options.intra_threads) : *s.session;
    std::vector<Ort::Value> results;
    if (requested > 0)
      results = session.Run(Ort::RunOptions{nullptr}, in_ptrs.data(), values.data(), values.size(),
                            out_ptrs.data(), out_ptrs.size());
    RunOutputs read;
    read.reserve(results.size());
    for (std::size_t i = 0; i < results.size() && i < requested; ++i)
      read.push_back(read_output(results[i], outputs[i]));
    return read;
  } catch (const std::exception& e) {
    return std::unexpected(make_error(e.what()));
  }
}

std::expected<TensorOutput, Error> take_output(RunOutputs& outputs, std::size_t index,
                                               std::string_view missing_text) {
  if (index >= outputs.size()) return std::unexpected(make_error(std::string(missing_text)));
  return std::move(outputs[index]);
}

void keep_runtime_usage_unrecorded() {
  constexpr const char* kSwitch = "ORT_DISABLE_TELEMETRY";
#ifdef _WIN32
  if (std::getenv(kSwitch) == nullptr) _putenv_s(kSwitch, "1");
#else
  ::setenv(kSwitch, "1", 0);
#endif
}

}  // namespace nv
