#pragma once
// The instance file through which the command-line program and the MCP server
// find a running editor: one small JSON file per running command server, in a
// per-user instance folder, naming the process, the loopback port, the access
// token, the kind of editor and the start time.
//
// Thread safety: the functions are free of shared state, but read the
// environment (see platform/folders.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace nv {

struct InstanceInfo {
  std::uint32_t pid = 0;      // process that runs the server
  std::uint16_t port = 0;     // TCP port on 127.0.0.1
  std::string token;          // 32 lower-case hexadecimal digits, new at every start
  std::string kind;           // "vst3", "clap", "standalone" or "ara"
  std::uint64_t started = 0;  // seconds since 1970-01-01 UTC, 0 if the clock reads earlier
  friend bool operator==(const InstanceInfo&, const InstanceInfo&) = default;
};

// The instance folder; creates nothing. First rule that applies (a variable
// set to the empty text counts as unset):
//   NORVANE_VANTONE_INSTANCE_DIR, unchanged;
//   LOCALAPPDATA/"Norvane - Vantone"/"instances";
//   XDG_RUNTIME_DIR/"norvane-vantone"/"instances";
//   HOME/".local"/"state"/"norvane-vantone"/"instances";
//   else, in the shared temporary folder, "norvane-vantone-<uid>"/"instances".
std::filesystem::path instance_dir();

// Creates the instance folder `instance_dir()` names, with mode 0700 for what
// it creates, and checks that it belongs to the current user; in the shared
// temporary folder the per-user folder must also be closed to other users.
std::expected<std::filesystem::path, Error> prepare_instance_dir();

// "{pid}-{port}.json".
std::string instance_file_name(const InstanceInfo& info);

// The file's exact bytes: indented JSON with the keys in declared order and no
// line feed after the closing brace.
std::string instance_file_text(const InstanceInfo& info);

// A new access token: 16 bytes of the system's random source as 32
// lower-case hexadecimal digits.
std::expected<std::string, Error> new_access_token();

// Writes the instance file into `folder` with mode 0600 (see
// write_private_file) and returns its path.
std::expected<std::filesystem::path, Error> write_instance_file(const std::filesystem::path& folder,
                                                                const InstanceInfo& info);

}  // namespace nv
