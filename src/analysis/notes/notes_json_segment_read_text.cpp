// The segmentation settings read from JSON text, compiled once here (settings
// travel as value trees; the text path serves dumps and tests).

#include "analysis/notes/notes_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::SegmentConfig);
