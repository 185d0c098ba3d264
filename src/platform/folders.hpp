#pragma once
// The user's folders and files that only the user may read: where the
// environment points, the temporary folder, folders created for the current
// user alone and files written so that a planted link cannot redirect them.
//
// Thread safety: the functions touch only the file system and read the
// environment; reading the environment races with a concurrent setenv.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace nv {

// The value of an environment variable; an empty value counts as unset, since
// an empty path would put files in the working folder of whoever runs us.
std::optional<std::string> env_nonempty(const char* name);

// The system's temporary folder (TMPDIR when set to a folder, else /tmp).
std::filesystem::path temp_folder();

// The user's folder for settings that follow the user: XDG_CONFIG_HOME when
// it is an absolute path, else HOME joined with ".config", else the temporary
// folder. It is not created.
std::filesystem::path roaming_data_folder();

// The real user id of this process.
std::uint32_t current_user_id();

// Creates `folder` with every missing parent, each created one with mode 0700,
// and checks that `folder` is a folder owned by the current user. Links on the
// way are followed: the path may be the user's own choice.
std::expected<void, Error> ensure_user_folder(const std::filesystem::path& folder);

// For a per-user folder inside a folder other users can write to (the shared
// temporary folder): creates it with mode 0700 when missing, then refuses it
// unless it is a real folder (not a link), owned by the current user, that
// nobody else may enter. Its parent must exist.
std::expected<void, Error> ensure_private_folder(const std::filesystem::path& folder);

// Writes `bytes` as the file `path` with mode 0600: under a temporary name in
// the same folder, opened without following links, then renamed over `path`
// (which replaces a link planted there rather than writing through it).
std::expected<void, Error> write_private_file(const std::filesystem::path& path,
                                              std::string_view bytes);

}  // namespace nv
