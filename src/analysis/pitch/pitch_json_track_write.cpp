// The pitch tracker's settings written (as text and as a value tree), compiled once here;
// the reading is in pitch_json_track.cpp.

#include "analysis/pitch/pitch_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::TrackConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::TrackConfig);
