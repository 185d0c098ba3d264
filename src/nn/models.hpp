#pragma once
// Where each neural graph comes from and the process-wide slots that hold
// the ones loaded once per process.
//
// Compiled-in graphs are built into the program only when their model file
// was present at build time (the source tree's models folder, or the folder
// named by the NV_MODELS_DIR cache variable); a build without one has a
// loader that fails with its "embedded ... model" text, so the slot stays
// empty and the caller takes its fallback. FCPE is never compiled in: it is
// found as a file.
//
// Thread safety: every function may be called from any thread. A slot is
// initialised once, on first read; concurrent first readers wait for it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nn/net_model.hpp"
#include "platform/error.hpp"

namespace nv {

// Compiled-in graphs. Each fails with "embedded <name> model: <text>".
std::expected<NetModel, Error> load_swiftf0();
std::expected<NetModel, Error> load_boundary_net();
std::expected<NetModel, Error> load_boundary_net_v3();
std::expected<NetModel, Error> load_boundary_net_v4();
std::expected<NetModel, Error> load_frontend_net();
// The Beat This graph built into the program; "embedded Beat This model: ..."
// when there is none. Finding its file is the Beat This wrapper's business.
std::expected<NetModel, Error> load_beat_this_embedded();

// "<path>: <runtime text>" on failure.
std::expected<NetModel, Error> load_model_file(const std::filesystem::path& path);

// The models folder fixed when the program was built.
std::filesystem::path builtin_models_folder();
// The folder holding the running executable (for a plug-in, the host's);
// none when it cannot be told.
std::optional<std::filesystem::path> executable_folder();

// First match: the environment variable's value when set and valid UTF-8
// (whether or not a file is there); <executable folder>/models/<relative>
// when that is a regular file; else <built-in models folder>/<relative>
// without a check. Never fails.
std::filesystem::path resolve_model_path(const char* env_name, std::string_view relative);

// The model at resolve_model_path when that is an existing regular file and
// loads; no model otherwise (the text is dropped).
std::optional<NetModel> load_fcpe(const char* env_name, std::string_view relative);

inline constexpr const char* kFcpeModelEnv = "NORVANE_VANTONE_FCPE_MODEL";
inline constexpr std::string_view kFcpeModelPath = "fcpe/model.onnx";

// The process-wide slots: the model, or nullptr when loading failed or the
// graph is absent. Never retried within a process.
std::shared_ptr<const NetModel> swiftf0_model();
std::shared_ptr<const NetModel> fcpe_model();
std::shared_ptr<const NetModel> boundary_net_model();
std::shared_ptr<const NetModel> boundary_net_v3_model();
std::shared_ptr<const NetModel> boundary_net_v4_model();

// True when the build holds that compiled-in graph.
bool has_embedded_model(std::string_view name);

}  // namespace nv
