// The erased codecs of the engine's own member types (numbers, bool, text,
// any JSON, and their optionals and lists), compiled here once for both
// reading positions and both writers; every other unit declares them extern
// (detail/codec.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json/detail/codec.hpp"
#include "model/json/detail/text_source.hpp"
#include "model/json/detail/tree_source.hpp"
#include "model/json/detail/writers.hpp"
#include "model/json/json.hpp"

namespace nv::json::detail {

#define NV_JSON_ERASED_DEFINE(M) NV_JSON_ERASED_FAMILY(M, )
NV_JSON_COMMON_MEMBER_TYPES(NV_JSON_ERASED_DEFINE)
#undef NV_JSON_ERASED_DEFINE

}  // namespace nv::json::detail
