// A note written as text or as a value tree (see note_json.cpp).
#include "model/document/note_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Note);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::Note);
