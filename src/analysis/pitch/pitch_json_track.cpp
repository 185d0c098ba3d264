// The pitch tracker's settings read (from text and from a value tree), compiled once here; every
// other unit calls them (pitch_json.hpp declares the record compiled apart).

#include "analysis/pitch/pitch_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::TrackConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::TrackConfig);
