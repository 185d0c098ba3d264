// The boundary settings read from and written as text, compiled once here
// (their value-tree forms are in boundary_json.cpp).

#include "analysis/notes/boundary/boundary_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::BoundaryConfig);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::BoundaryConfig);
