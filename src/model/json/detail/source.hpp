#pragma once
// The vocabulary both reading positions (value tree, JSON text) speak; public
// in the extension header.

#include "model/json/extension.hpp"

namespace nv::json::detail {

using nv::json::Kind;
using nv::json::Step;

}  // namespace nv::json::detail
