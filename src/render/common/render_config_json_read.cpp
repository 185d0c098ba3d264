// The render section read from a value tree, compiled once here; every other
// unit calls it (render_config_json.hpp declares the record compiled apart).

#include "model/json/compile_apart.hpp"
#include "render/common/render_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::render::RenderConfig);
