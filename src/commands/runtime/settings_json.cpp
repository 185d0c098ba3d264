#include "commands/runtime/settings_json.hpp"

#include "commands/runtime/effective_settings.hpp"
#include "model/json/compile_apart.hpp"

// Reading from a value tree; writing is compiled in settings_json_write.cpp.
NV_JSON_COMPILE_APART_READ_TREE(nv::EffectiveSettings);

namespace nv {

EffectiveSettings json_read_base(json::Tag<EffectiveSettings>) {
  return default_settings(kCurrentRuleSet);
}

json::Value settings_to_value(const EffectiveSettings& settings) {
  return encode_settings_record(settings);
}

}  // namespace nv
