// The reading of the document's preferences, compiled once, apart from the
// document's own units; their writing is in document_prefs_write_json.cpp.
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::DocumentPrefs);
NV_JSON_COMPILE_APART_READ_TREE(nv::DocumentPrefs);
