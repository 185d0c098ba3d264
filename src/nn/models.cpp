/*
 * Loads neural graphs from bytes compiled into the program or from a file, and keeps five of them
 * in process-wide slots. The slot accessors pass a loader to `read_slot`, which runs it on the
 * first read and turns any load error into a null pointer; the `load_*` functions that return an
 * expected keep the error text and build a new model on each call. Only the FCPE slot searches the
 * disk, through `resolve_model_path`. The frontend and Beat This graphs have loaders here but no
 * slot.
 */
#include "nn/models.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "nn/detail/embedded_models.hpp"
#include "nn/detail/model_slots.hpp"
#include "platform/unicode_text.hpp"

#ifndef NV_BUILTIN_MODELS_DIR
#define NV_BUILTIN_MODELS_DIR "models"
#endif

namespace nv {

namespace {

// Tests for empty bytes first, so an absent graph gets its own text without the inference runtime
// being opened. The bytes must outlive the model, which keeps a view of them to build further
// sessions.
std::expected<NetModel, Error> load_embedded(std::span<const unsigned char> bytes,
                                             std::string_view what) {
  std::string prefix = "embedded " + std::string(what) + " model: ";
  if (bytes.empty()) return std::unexpected(make_error(prefix + "not built into this program"));
  auto model = NetModel::from_bytes(bytes);
  if (!model) return std::unexpected(make_error(prefix + model.error().message));
  return model;
}

// The error_code overload makes a missing or unreadable path give false instead of throwing;
// symbolic links are followed.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

struct Slot {
  std::once_flag once;
  std::shared_ptr<const NetModel> model;
};

// The id's numeric value is the index, so a new id needs the array to grow with it.
Slot& slot(detail::ModelSlotId id) {
  static Slot slots[5];
  return slots[static_cast<int>(id)];
}

// The model is written only inside `call_once`, so reading it afterwards needs no lock. A failed
// load still uses up the flag and leaves null; only an exception leaving the lambda lets a later
// caller try again.
std::shared_ptr<const NetModel> read_slot(detail::ModelSlotId id, auto&& init) {
  Slot& s = slot(id);
  std::call_once(s.once, [&] {
    std::optional<NetModel> loaded = init();
    if (loaded) s.model = std::make_shared<const NetModel>(std::move(*loaded));
  });
  return s.model;
}

std::optional<NetModel> from_result(std::expected<NetModel, Error> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::expected<NetModel, Error> load_swiftf0() {
  return load_embedded(detail::embedded_swiftf0(), "SwiftF0");
}
std::expected<NetModel, Error> load_boundary_net() {
  return load_embedded(detail::embedded_boundary_net(), "boundary");
}
std::expected<NetModel, Error> load_boundary_net_v3() {
  return load_embedded(detail::embedded_boundary_net_v3(), "boundary v3");
}
std::expected<NetModel, Error> load_boundary_net_v4() {
  return load_embedded(detail::embedded_boundary_net_v4(), "boundary v4");
}
std::expected<NetModel, Error> load_frontend_net() {
  return load_embedded(detail::embedded_frontend_net(), "frontend");
}
std::expected<NetModel, Error> load_beat_this_embedded() {
  return load_embedded(detail::embedded_beat_this(), "Beat This");
}

// Names match exactly. An unknown name gives false just as an absent graph does, and true means
// only that bytes exist, not that they load.
bool has_embedded_model(std::string_view name) {
  if (name == "swiftf0") return !detail::embedded_swiftf0().empty();
  if (name == "boundary_net") return !detail::embedded_boundary_net().empty();
  if (name == "boundary_net_v3") return !detail::embedded_boundary_net_v3().empty();
  if (name == "boundary_net_v4") return !detail::embedded_boundary_net_v4().empty();
  if (name == "frontend_net") return !detail::embedded_frontend_net().empty();
  if (name == "beat_this") return !detail::embedded_beat_this().empty();
  return false;
}

std::expected<NetModel, Error> load_model_file(const std::filesystem::path& path) {
  auto model = NetModel::from_file(path);
  if (!model) return std::unexpected(make_error(path.string() + ": " + model.error().message));
  return model;
}

std::filesystem::path builtin_models_folder() {
  return NV_BUILTIN_MODELS_DIR;
}

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  // Where this link cannot be read, `ec` is set and the caller falls through to the built-in
  // folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path resolve_model_path(const char* env_name, std::string_view relative) {
  // A value naming a missing file is still returned, so `load_fcpe` then gives no model rather
  // than trying the folders below.
  if (const char* value = std::getenv(env_name); value != nullptr && is_valid_utf8(value))
    return std::filesystem::path(value);
  if (auto folder = executable_folder()) {
    auto candidate = *folder / "models" / relative;
    if (is_file(candidate)) return candidate;
  }
  return builtin_models_folder() / relative;
}

std::optional<NetModel> load_fcpe(const char* env_name, std::string_view relative) {
  auto path = resolve_model_path(env_name, relative);
  if (!is_file(path)) return std::nullopt;
  return from_result(load_model_file(path));
}

std::shared_ptr<const NetModel> swiftf0_model() {
  return read_slot(detail::ModelSlotId::swiftf0, [] { return from_result(load_swiftf0()); });
}
std::shared_ptr<const NetModel> fcpe_model() {
  return read_slot(detail::ModelSlotId::fcpe,
                   [] { return load_fcpe(kFcpeModelEnv, kFcpeModelPath); });
}
std::shared_ptr<const NetModel> boundary_net_model() {
  return read_slot(detail::ModelSlotId::boundary_net,
                   [] { return from_result(load_boundary_net()); });
}
std::shared_ptr<const NetModel> boundary_net_v3_model() {
  return read_slot(detail::ModelSlotId::boundary_net_v3,
                   [] { return from_result(load_boundary_net_v3()); });
}
std::shared_ptr<const NetModel> boundary_net_v4_model() {
  return read_slot(detail::ModelSlotId::boundary_net_v4,
                   [] { return from_result(load_boundary_net_v4()); });
}

// Uses the same flag as `read_slot`, so it succeeds only before the slot's first read or install;
// afterwards it returns false and the slot keeps what it had, even null.
bool detail::install_model_for_testing(ModelSlotId id, NetModel model) {
  Slot& s = slot(id);
  bool taken = false;
  std::call_once(s.once, [&] {
    s.model = std::make_shared<const NetModel>(std::move(model));
    taken = true;
  });
  return taken;
}

}  // namespace nv
