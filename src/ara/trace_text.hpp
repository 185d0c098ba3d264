#pragma once
// Building the ARA trace lines: texts and numbers joined, numbers in their
// shortest exact form ("0.5", "1.0", "48000"), booleans as "true"/"false".

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace nv::ara {

inline void append_trace_part(std::string& out, std::string_view text) {
  out += text;
}
inline void append_trace_part(std::string& out, const char* text) {
  out += text;
}
inline void append_trace_part(std::string& out, const std::string& text) {
  out += text;
}
inline void append_trace_part(std::string& out, bool value) {
  out += value ? "true" : "false";
}

template <class T>
requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) void append_trace_part(std::string& out, T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
  out += text;
  if constexpr (std::is_floating_point_v<T>) {
    // Whole numbers keep a ".0", as the trace has always printed them.
    if (text.find_first_of(".einn") == std::string_view::npos) out += ".0";
  }
}

template <class... Parts>
std::string trace_text(const Parts&... parts) {
  std::string out;
  (append_trace_part(out, parts), ...);
  return out;
}

// "0x" and the address in hexadecimal.
inline std::string trace_address(const void* p) {
  char buffer[32];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer,
                    static_cast<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(p)), 16);
  return "0x" + std::string(buffer, ec == std::errc{} ? end : buffer);
}

}  // namespace nv::ara
