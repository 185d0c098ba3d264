// The whole settings' text reader and writer, which the product itself does
// not compile (settings travel as value trees): the settings fuzz target reads
// the document from text too.

#include "commands/runtime/settings_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::EffectiveSettings);
NV_JSON_COMPILE_APART_WRITE_TEXT(nv::EffectiveSettings);
