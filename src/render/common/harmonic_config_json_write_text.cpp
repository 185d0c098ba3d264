// The harmonic engine's settings written as JSON text, compiled once here
// (their debug text is written this way).

#include "model/json/compile_apart.hpp"
#include "render/common/harmonic_config_json.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::HarmonicConfig);
