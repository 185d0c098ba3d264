// The harmonic engine's settings read from and written to a value tree, compiled
// once here; every other unit calls them (harmonic_config_json.hpp declares the
// record compiled apart).

#include "model/json/compile_apart.hpp"
#include "render/harmonic/harmonic_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::render::HarmonicConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::HarmonicConfig);
