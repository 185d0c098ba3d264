// The macro settings read, compiled once here (written in
// macro_settings_json_write.cpp); every other unit calls them (macro_settings_json.hpp declares the
// record compiled apart).

#include "model/document/macro_settings_json.hpp"

#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_READ_TEXT(nv::MacroConfig);
NV_JSON_COMPILE_APART_READ_TREE(nv::MacroConfig);
