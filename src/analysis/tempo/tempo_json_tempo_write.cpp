// The tempo settings written (as text and as a value tree), compiled once here;
// the reading is in tempo_json_tempo.cpp.

#include "analysis/tempo/tempo_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::TempoConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::TempoConfig);
