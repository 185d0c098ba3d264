// The reading and writing of a source (with its notes' and sound record's
// calls into their own units), compiled once for every user of the document.
#include "model/document/document_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::Source);
