/*
 * Decides where instance files live and produces their name, text and access token. A server's
 * start needs the folder from prepare_instance_dir, a token from new_access_token, and then
 * write_instance_file with the filled record. Readers call instance_dir, which creates nothing.
 * Both folder functions go through choose_instance_dir on each call, so writer and reader agree as
 * long as they see the same environment.
 */
#include "commands/server/instance_file.hpp"

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/folders.hpp"
#include "platform/random.hpp"

namespace nv {

namespace {

struct InstanceDirChoice {
  std::filesystem::path path;
  // Set when the path lies in the shared temporary folder: the per-user
  // folder there, which other users could otherwise have planted.
  std::optional<std::filesystem::path> shared_root;
};

// The first four cases leave `shared_root` unset, so prepare_instance_dir does the stricter check
// for the temporary folder alone.
InstanceDirChoice choose_instance_dir() {
  if (auto dir = env_nonempty("NORVANE_VANTONE_INSTANCE_DIR")) return {*dir, std::nullopt};
  if (auto local = env_nonempty("LOCALAPPDATA")) {
    return {std::filesystem::path(*local) / "Norvane - Vantone" / "instances", std::nullopt};
  }
  if (auto runtime = env_nonempty("XDG_RUNTIME_DIR")) {
    return {std::filesystem::path(*runtime) / "norvane-vantone" / "instances", std::nullopt};
  }
  if (auto home = env_nonempty("HOME")) {
    return {std::filesystem::path(*home) / ".local" / "state" / "norvane-vantone" / "instances",
            std::nullopt};
  }
  // The user id keeps users apart in a folder they share: for id 1000 the root is
  // "norvane-vantone-1000", and "instances" lies inside it.
  std::filesystem::path root =
      temp_folder() / ("norvane-vantone-" + std::to_string(current_user_id()));
  return {root / "instances", root};
}

// A JSON string, escaped as the JSON value tree writes it; invalid UTF-8 in
// `kind` is replaced rather than thrown on.
std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::filesystem::path instance_dir() {
  return choose_instance_dir().path;
}

std::expected<std::filesystem::path, Error> prepare_instance_dir() {
  const InstanceDirChoice choice = choose_instance_dir();
  if (choice.shared_root) {
    // The root is checked before anything is created below it; in the other order "instances"
    // could be made inside a folder of another user.
    if (auto ok = ensure_private_folder(*choice.shared_root); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = ensure_user_folder(choice.path); !ok) return std::unexpected(ok.error());
  return choice.path;
}

std::string instance_file_name(const InstanceInfo& info) {
  return std::to_string(info.pid) + "-" + std::to_string(info.port) + ".json";
}

std::string instance_file_text(const InstanceInfo& info) {
  std::string text = "{\n";
  text += "  \"pid\": " + std::to_string(info.pid) + ",\n";
  text += "  \"port\": " + std::to_string(info.port) + ",\n";
  // json_text supplies the quotes itself, so none are added around the value.
  text += "  \"token\": " + json_text(info.token) + ",\n";
  text += "  \"kind\": " + json_text(info.kind) + ",\n";
  text += "  \"started\": " + std::to_string(info.started) + "\n";
  text += "}";
  return text;
}

std::expected<std::string, Error> new_access_token() {
  std::array<std::byte, 16> bytes{};
  // A failed random source ends the call with its error; going on would turn the zeroed array into
  // a token of 32 zeros.
  if (auto ok = fill_random(bytes); !ok) return std::unexpected(ok.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes.size());
  for (std::byte b : bytes) {
    // High half first, so the byte 0x3f becomes "3f" and 16 bytes give the 32 digits.
    token += digits[std::to_integer<unsigned>(b) >> 4];
    token += digits[std::to_integer<unsigned>(b) & 0xf];
  }
  return token;
}

std::expected<std::filesystem::path, Error> write_instance_file(const std::filesystem::path& folder,
                                                                const InstanceInfo& info) {
  std::filesystem::path path = folder / instance_file_name(info);
  if (auto ok = write_private_file(path, instance_file_text(info)); !ok) {
    return std::unexpected(ok.error());
  }
  return path;
}

}  // namespace nv
