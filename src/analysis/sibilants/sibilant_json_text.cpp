// The sibilant settings read from and written as text, compiled once here
// (their value-tree forms are in sibilant_json.cpp).

#include "analysis/sibilants/sibilant_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::SibilantConfig);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::SibilantConfig);
