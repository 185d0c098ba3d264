// The exported entry points of the VST3 module (the only symbols it exports).
#include "vst3/component.hpp"

extern "C" {

__attribute__((visibility("default"))) void* GetPluginFactory() {
  return nv::vst3::new_plugin_factory();
}

// Linux hosts call these around the factory's life; the module does nothing
// at load.
__attribute__((visibility("default"))) bool ModuleEntry(void*) {
  return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
  nv::vst3::exit_library(2.0);
  return true;
}
}
