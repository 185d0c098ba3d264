// The resample engine's settings read from and written as JSON text, compiled
// once here.

#include "model/json/compile_apart.hpp"
#include "render/common/resample_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::render::ResampleConfig);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::render::ResampleConfig);
