// The segmentation settings written as JSON text, compiled once here.

#include "analysis/notes/notes_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::SegmentConfig);
