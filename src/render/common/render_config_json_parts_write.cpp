// The render section's PSOLA, PSOLA correction and sound records written, as
// text and as value trees, compiled once here (read in
// render_config_json_parts.cpp).

#include "model/json/compile_apart.hpp"
#include "render/common/render_config_json.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::PsolaConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::PsolaConfig);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::PsolaCorrectionConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::PsolaCorrectionConfig);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::SoundConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::SoundConfig);
