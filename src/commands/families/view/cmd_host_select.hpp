#pragma once
// The argument and result records of "host.select", apart from the other view
// records so that only the units that read the host's records include them.

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/runtime/command_results.hpp"
#include "model/document/host_records.hpp"
#include "model/json/json.hpp"

namespace nv::cmd_view {

// The ranges are the host's own records, read as decode_host_ranges reads them.
struct HostSelect {
  std::vector<HostRange> ranges;
};
constexpr auto json_record(json::Tag<HostSelect>) {
  return json::record<HostSelect>(
      {.name = "HostSelect", .null_as_empty = true},
      json::field("ranges", &HostSelect::ranges, {.presence = json::required}));
}

// "host.select": whether the selection followed the host, and the notes then
// selected (absent when it did not follow).
struct HostSelectResult {
  bool followed = false;
  std::optional<std::vector<std::uint64_t>> selection;
};

constexpr auto json_record(json::Tag<HostSelectResult>) {
  return json::record<HostSelectResult>(
      {.name = "HostSelectResult"},
      json::field("followed", &HostSelectResult::followed, {.presence = json::required}),
      json::field("selection", &HostSelectResult::selection,
                  {.description = "The note ids now selected."})
          .omit_when(
              [](const std::optional<std::vector<std::uint64_t>>& s) { return !s.has_value(); }));
}

}  // namespace nv::cmd_view
