// The macro settings written, as text and as a value tree, compiled once here
// (read in macro_settings_json.cpp).

#include "model/document/macro_settings_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::MacroConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::MacroConfig);
