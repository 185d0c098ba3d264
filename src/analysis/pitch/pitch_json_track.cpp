// The pitch tracker's settings read and written, compiled once here; every
// other unit calls them (pitch_json.hpp declares the record compiled apart).

#include "analysis/pitch/pitch_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::TrackConfig);
