// The writing of the tempo map, the time signatures and the scale, as text
// and as value trees, compiled once (their reading is in music_forms_json.cpp).
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::TempoMap);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::TempoMap);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::TimeSignatureMap);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::TimeSignatureMap);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Scale);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::Scale);
