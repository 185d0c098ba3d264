// The render section read from JSON text, compiled once here (settings travel
// as value trees; the text paths serve dumps and tests).

#include "model/json/compile_apart.hpp"
#include "render/common/render_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::render::RenderConfig);
