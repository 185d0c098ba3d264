// The reading of the tempo map, the time signatures and the scale, which the
// document, the commands and the settings all hold, compiled once: from text
// here, from value trees in music_forms_json_tree.cpp (their writing is in
// music_forms_json_write.cpp).
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::TempoMap);
NV_JSON_COMPILE_APART_READ_TEXT(nv::TimeSignatureMap);
NV_JSON_COMPILE_APART_READ_TEXT(nv::Scale);
