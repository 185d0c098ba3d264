#pragma once
// Crash markers and breadcrumbs. An unrecoverable internal failure appends a
// line to "crashed.txt" while an enabled handle lives; the next handle
// reports how many there were, with the last feature, category and panel
// used, which "breadcrumb.txt" keeps (written at most once a second).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/payload.hpp"

namespace nv::telemetry {

struct TelemetryShared;

struct CrashTarget {
  std::filesystem::path folder;
  std::string host_kind;
};

// Chains the crash marker into this module's failure hook, once per process.
void install_failure_hook();
// Sets the crash target while the handle is enabled, clears it otherwise.
void configure_crash_hook(TelemetryShared& s);
void set_crash_target(std::optional<CrashTarget> target);
// What the failure hook does before the earlier hook: writes a marker when a
// target is set and the failure is the product's own. Never waits for a lock.
void note_failure(std::string_view source_file);

// In a plug-in host only failures in this product's source tree count.
bool is_own_failure_location(std::string_view path, std::string_view host_kind);

void write_crash_marker(const std::filesystem::path& folder);
std::optional<CrashInfo> read_crash_marker(const std::filesystem::path& folder);
void write_breadcrumbs(const std::filesystem::path& folder, const Breadcrumbs& breadcrumbs);
Breadcrumbs read_breadcrumbs(const std::filesystem::path& folder);
// With the state mutex held.
void write_breadcrumbs_throttled(TelemetryShared& s, double now);

}  // namespace nv::telemetry
