#pragma once
// What the units of the source family share among themselves.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/families/source/cmd_source.hpp"
#include "model/document/beats_cell.hpp"

namespace nv {
class BeatsAhead;
}

namespace nv::cmd_source {

// After an import's detection: the project tempo on a first import and the
// deferred beat tracking (before the answer, or on the import beat worker),
// which finishes `ahead` when that was started for it.
void finish_import(ProjectState& state, ImportResult& result, std::optional<BeatsSender> beats,
                   std::unique_ptr<BeatsAhead> ahead);

// Completes a deferred beat tracking of the source: before answering (the
// seconds it took added to the detection's), or on the import beat worker
// (the detection then says "beats": "background").
void finish_import_beats(ProjectState& state, std::uint32_t source_id, BeatsSender sender,
                         bool background, DetectionResult& detection,
                         std::unique_ptr<BeatsAhead> ahead);

// True when the decision's origin is "detected".
bool tempo_origin_is_detected(const TempoDecision& tempo);

namespace detail {
CommandRows import_rows();
CommandRows detect_rows();
CommandRows params_rows();
CommandRows sidecar_rows();
}  // namespace detail

}  // namespace nv::cmd_source
