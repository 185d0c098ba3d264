// The document written as text or as a value tree (see document_json.cpp).
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Document);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::Document);
