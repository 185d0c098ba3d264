// A note read from a value tree (see note_json.cpp).
#include "model/document/note_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::Note);
