// The segmentation settings written to a value tree, compiled once here.

#include "analysis/notes/notes_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_VALUE(nv::SegmentConfig);
