#pragma once
// What the processor offers beyond the build's baseline, asked once per
// process. Code with a wider path calls these before taking it; elsewhere
// than x86-64 with GCC's builtins the answer is no.

namespace nv {

inline bool cpu_has_avx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace nv
