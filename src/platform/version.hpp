#pragma once
// The release every program and plug-in of this build reports.

#include <string_view>

namespace nv {

inline constexpr std::string_view kProgramVersion = "0.6.3";
inline constexpr std::string_view kReleaseDate = "2026-12-11";

}  // namespace nv
