// The reading and writing of chord and key spans, compiled once.
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::ChordSpan);
NV_JSON_COMPILE_APART(nv::KeySpan);
