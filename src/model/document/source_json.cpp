// A source's reading and writing (with calls into the notes' and the sound
// record's own units) are compiled once for every user of the document,
// spread over four units: reading text here, reading a value tree in
// source_json_tree.cpp, writing text in source_json_write.cpp and writing a
// value tree in source_json_value.cpp.
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::Source);
