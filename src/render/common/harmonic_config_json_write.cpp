// The harmonic engine's settings written to a value tree, compiled once here.

#include "model/json/compile_apart.hpp"
#include "render/common/harmonic_config_json.hpp"

NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::HarmonicConfig);
