#pragma once
// A monitor excerpt as the worker would publish it for an audition of note 5:
// a constant `level` long enough to loop, for checks that a block plays it.
#include <memory>
#include <vector>

#include "engine/monitor.hpp"

namespace nv::plugin::fixture {

inline void publish_monitor_excerpt(MonitorSlot& slot, float level) {
  monitor_audition_note(slot, 5);
  auto excerpt = std::make_shared<MonitorBuffer>();
  excerpt->channels.assign(1, std::vector<float>(2400, level));
  excerpt->serial = slot.serial_counter.fetch_add(1) + 1;
  excerpt->request_token = slot.request_token.load();
  store_hazard_value(slot.excerpt, std::shared_ptr<const MonitorBuffer>(std::move(excerpt)));
}

}  // namespace nv::plugin::fixture
