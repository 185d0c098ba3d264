// The resample engine's settings read from and written to a value tree, compiled
// once here; every other unit calls them (resample_config_json.hpp declares the
// record compiled apart).

#include "model/json/compile_apart.hpp"
#include "render/common/resample_config_json.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::render::ResampleConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::render::ResampleConfig);
