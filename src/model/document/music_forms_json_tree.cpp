// The reading of the tempo map, the time signatures and the scale from value
// trees, compiled once (from text: music_forms_json.cpp).
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TREE(nv::TempoMap);
NV_JSON_COMPILE_APART_READ_TREE(nv::TimeSignatureMap);
NV_JSON_COMPILE_APART_READ_TREE(nv::Scale);
