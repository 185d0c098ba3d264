// The writing of the document's preferences (see document_prefs_json.cpp).
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::DocumentPrefs);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::DocumentPrefs);
