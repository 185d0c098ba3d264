#pragma once
// Test access to the process-wide slots: fills a slot before its first read,
// so a test process can run the callers with a graph of its own. Has no
// effect on a slot that was already read.

#include "nn/net_model.hpp"

namespace nv::detail {

enum class ModelSlotId { swiftf0, fcpe, boundary_net, boundary_net_v3, boundary_net_v4 };

// True when the slot took the model.
bool install_model_for_testing(ModelSlotId slot, NetModel model);

}  // namespace nv::detail
