// The harmonic engine's settings read from JSON text, compiled once here.

#include "model/json/compile_apart.hpp"
#include "render/common/harmonic_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::render::HarmonicConfig);
