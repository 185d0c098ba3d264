// The harmonic engine's settings read from a value tree, compiled once here;
// every other unit calls it (harmonic_config_json.hpp declares the record
// compiled apart).

#include "model/json/compile_apart.hpp"
#include "render/common/harmonic_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::render::HarmonicConfig);
