#pragma once
// The bytes of the graphs built into the program; an empty span for a graph
// whose model file was absent at build time. Defined in a generated file.

#include <span>

namespace nv::detail {

std::span<const unsigned char> embedded_swiftf0();
std::span<const unsigned char> embedded_boundary_net();
std::span<const unsigned char> embedded_boundary_net_v3();
std::span<const unsigned char> embedded_boundary_net_v4();
std::span<const unsigned char> embedded_frontend_net();
std::span<const unsigned char> embedded_beat_this();

}  // namespace nv::detail
