// The reading and writing of a detection's beats and of a source's algorithm
// parameters, which the detection store, the sidecar and the commands all
// hold, compiled once.
#include "model/document/json_forms.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::Beats);
NV_JSON_COMPILE_APART(nv::AlgorithmParams);
