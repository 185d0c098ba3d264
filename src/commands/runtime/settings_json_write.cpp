// Writing the whole settings to a value tree, compiled apart from its reading
// (settings_json.cpp): each path alone is one of the largest units here.

#include "commands/runtime/settings_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_VALUE(nv::EffectiveSettings);
