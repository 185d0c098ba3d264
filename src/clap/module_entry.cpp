// The one exported symbol of the CLAP module.
#include "clap/plugin.hpp"

extern "C" __attribute__((visibility("default"))) const nv::clap::clap_plugin_entry clap_entry =
    nv::clap::entry;
