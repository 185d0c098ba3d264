// The render section written as JSON text, compiled once here.

#include "model/json/compile_apart.hpp"
#include "render/common/render_config_json.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::RenderConfig);
