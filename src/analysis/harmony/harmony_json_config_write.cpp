// The harmony settings written (as text and as a value tree), compiled once here;
// the reading is in harmony_json_config.cpp.

#include "analysis/harmony/harmony_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::HarmonyConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::HarmonyConfig);
