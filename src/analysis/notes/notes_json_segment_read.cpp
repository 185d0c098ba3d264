// The segmentation settings read from a value tree, compiled once here; every
// other unit calls it (notes_json.hpp declares the record compiled apart).

#include "analysis/notes/notes_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::SegmentConfig);
