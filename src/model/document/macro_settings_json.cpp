// The macro settings read and written, compiled once here; every other unit
// calls them (macro_settings_json.hpp declares the record compiled apart).

#include "model/document/macro_settings_json.hpp"

#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::MacroConfig);
