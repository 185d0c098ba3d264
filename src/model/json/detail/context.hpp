#pragma once
// The read and write contexts live in the public extension header; the
// engine's own code names them here too.

#include "model/json/extension.hpp"

namespace nv::json::detail {

using nv::json::format_path;
using nv::json::NonFinite;
using nv::json::PathSegment;
using nv::json::PathTracker;
using nv::json::ReadContext;
using nv::json::WriteContext;
using nv::json::WriteOptions;

}  // namespace nv::json::detail
