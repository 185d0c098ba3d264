// The reading and writing of the document's tracks, compiled once, apart
// from the document's own units.
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::Track);
