// The tempo settings read (from text and from a value tree), compiled once here; every other unit
// calls them (tempo_json.hpp declares the record compiled apart).

#include "analysis/tempo/tempo_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::TempoConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::TempoConfig);
