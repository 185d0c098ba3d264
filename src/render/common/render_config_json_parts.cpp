// The render section's PSOLA, PSOLA correction and sound records read, from
// text and from value trees, compiled once here (written in
// render_config_json_parts_write.cpp).

#include "model/json/compile_apart.hpp"
#include "render/common/render_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::render::PsolaConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::render::PsolaConfig);
NV_JSON_COMPILE_APART_READ_TEXT(nv::render::PsolaCorrectionConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::render::PsolaCorrectionConfig);
NV_JSON_COMPILE_APART_READ_TEXT(nv::render::SoundConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::render::SoundConfig);
