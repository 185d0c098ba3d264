#pragma once
// Usage events and the request bodies that carry them: one JSON text per
// request, members in ascending key order, pure ASCII, at most 25 events.
// The client id that every report carries lives in "id.txt".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.hpp"
#include "telemetry/event_text.hpp"

namespace nv::telemetry {

inline constexpr std::size_t max_events_per_body = 25;
inline constexpr std::size_t max_bodies_per_batch = 4;

struct Breadcrumbs {
  std::string last_feature;
  std::string last_category;
  std::string last_panel;
  bool operator==(const Breadcrumbs&) const = default;
};

struct CrashInfo {
  Breadcrumbs breadcrumbs;
  std::uint64_t count = 1;  // at least 1
};

struct PayloadContext {
  std::string client_id;  // empty until the identity is prepared
  std::string version;
  std::string host_kind;
  std::int64_t session_id = 0;
  bool debug = false;
};

struct AppOpenInfo {
  std::string host_display_name = "other";
  std::string host_kind = "standalone";
  std::string install_age = "d0";
};

// A usage event: {"name": text, "params": object}.
using UsageEvent = json::Value;

UsageEvent make_event(std::string_view name, const json::Value& params);
UsageEvent make_app_open_event(const AppOpenInfo& info);
UsageEvent make_app_crash_event(const CrashInfo& crash);
UsageEvent make_heartbeat_event(std::int64_t engagement_msec);
UsageEvent make_app_close_event(std::int64_t open_seconds, std::int64_t active_seconds);
UsageEvent make_feature_event(std::string_view category, std::string_view feature,
                              std::uint64_t uses, std::uint64_t errors);
UsageEvent make_feature_error_event(std::string_view category, std::string_view feature,
                                    FeatureErrorKind kind, std::uint64_t count);

// Adds the parameters every event carries, splits the events into groups of
// 25 (at most four) and writes one body per group.
std::vector<std::string> build_payload_bodies(const PayloadContext& context,
                                              std::vector<UsageEvent> events,
                                              std::int64_t timestamp_micros);

// The body writer: keys ascending, ": " and ", " between parts, no other
// blanks, every character outside printable ASCII escaped.
void write_json_text(const json::Value& value, std::string& out);

// Seconds to whole milliseconds or seconds as the events carry them: rounded
// half away from zero; NaN gives 0, values out of range the largest value.
std::int64_t rounded_count(double value);

// "d0", "d1_6", "d7_29" or "d30_plus" for an install of that age in seconds.
std::string_view install_age_bucket(std::int64_t age_seconds);

// The client id from "id.txt" in the folder when it holds at least 16
// hexadecimal digits (blanks around them allowed), else a new random one of
// 32 lower-case digits written there.
std::string load_or_create_client_id(const std::filesystem::path& telemetry_folder);

// The install age bucket from the creation time of "id.txt" ("d0" when the
// time cannot be read or lies in the future).
std::string_view install_age_of(const std::filesystem::path& telemetry_folder);

// Wall-clock microseconds since 1970 (0 before it).
std::int64_t wall_clock_micros();

// Reads at most `limit` bytes of a regular file without following a link at
// its name; none when it is missing, not a regular file or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace nv::telemetry
