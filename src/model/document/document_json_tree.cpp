// The document read from a value tree (see document_json.cpp).
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::Document);
