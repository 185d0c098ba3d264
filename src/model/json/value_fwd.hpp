#pragma once
// The JSON value alias without the JSON library's definitions: enough for a
// header that only names values (a member behind a record of its own, a
// parameter by reference, a span of values). Units that build, read or copy
// values include model/json/value.hpp, which names the same type.

#include <nlohmann/json_fwd.hpp>

namespace nv::json {

using Value = nlohmann::json;

}  // namespace nv::json
