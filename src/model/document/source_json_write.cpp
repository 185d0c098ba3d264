// A source written as text (see source_json.cpp).
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Source);
