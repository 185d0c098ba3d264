// The reading and writing of the tempo map, the time signatures and the
// scale, which the document, the commands and the settings all hold,
// compiled once.
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::TempoMap);
NV_JSON_COMPILE_APART(nv::TimeSignatureMap);
NV_JSON_COMPILE_APART(nv::Scale);
