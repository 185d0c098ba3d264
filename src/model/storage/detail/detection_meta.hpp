#pragma once
// The metadata record of "detection.bin" as its compact JSON text (see
// detection_store.hpp), written and read in units of their own so that the
// binary framing compiles no record engine.

#include <expected>
#include <string>
#include <string_view>

#include "model/document/detection_data.hpp"
#include "model/storage/storage_error.hpp"

namespace nv::detail {

// The compact text of `meta`: every non-finite number written as 0 and listed
// under the trailing "non_finite" key. Fails with ProjectError::json when the
// text cannot be written (text not UTF-8).
std::expected<std::string, ProjectError> write_detection_meta(DetectionMeta meta);

// The record of a metadata text, its listed non-finite numbers put back.
std::expected<DetectionMeta, ProjectError> read_detection_meta(std::string_view text);

}  // namespace nv::detail
