#pragma once
// "tempo.set_host_context" (`cmd_host_context::commands`): the musical context
// an ARA host supplies (tempo entries, bar signatures, chords and key
// signatures, all placed in quarter notes) becomes the document's tempo map,
// time signatures, chord track and key track. A part the host leaves empty
// keeps the document's own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/harmony/harmony_json.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document_json.hpp"
#include "model/document/host_records.hpp"
#include "model/json/json.hpp"

namespace nv::cmd_host_context {

struct HostContextArgs {
  std::vector<HostTempoEntry> tempo_entries;
  std::vector<HostBar> bar_signatures;
  std::vector<HostChord> chords;
  std::vector<HostKey> keys;
  double offset_seconds = 0.0;
  double last_span_beats = 4.0;
};

constexpr auto json_record(json::Tag<HostContextArgs>) {
  using A = HostContextArgs;
  return json::record<A>(
      {.name = "HostContextArgs", .null_as_empty = true},
      json::field("tempo_entries", &A::tempo_entries),
      json::field("bar_signatures", &A::bar_signatures), json::field("chords", &A::chords),
      json::field("keys", &A::keys),
      json::field("offset_seconds", &A::offset_seconds,
                  {.description = "Song time in seconds that sits at the start of the document "
                                  "(project sample 0): the start of the first playback region."}),
      json::field("last_span_beats", &A::last_span_beats,
                  {.description = "How many quarter notes the last chord and the last key last "
                                  "for."}));
}

struct HostContextResult {
  std::string tempo_source;  // "host" or "norvane-vantone"
  std::optional<double> bpm;
  HostContext host_context;
};

constexpr auto json_record(json::Tag<HostContextResult>) {
  using R = HostContextResult;
  return json::record<R>(
      {.name = "HostContextResult"},
      json::field("tempo_source", &R::tempo_source, {.presence = json::required}),
      json::field("bpm", &R::bpm, {.presence = json::required}),
      json::field("host_context", &R::host_context, {.presence = json::required}));
}

}  // namespace nv::cmd_host_context
