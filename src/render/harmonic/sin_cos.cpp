#include "render/harmonic/sin_cos.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/harmonic/vector_lanes.hpp"

namespace nv::render {

namespace {

using vector_lanes::Bits;
using vector_lanes::inverse_factorial;
using vector_lanes::Lanes;

// pi/2 = kQuarter1 + kQuarter2 + kQuarter3 to about 2^-110: the first two
// are its binary expansion cut after 27 significant bits each, the third
// the rest rounded to a double (from pi's decimal expansion, to 100 digits).
constexpr double kQuarter1 = 0x1.921fb54p+0;
constexpr double kQuarter2 = 0x1.10b461p-30;
constexpr double kQuarter3 = 0x1.a62633145c06ep-58;
constexpr double kPerQuarter = 0x1.45f306dc9c883p-1;  // 2 / pi, rounded
// Adding and taking away 1.5 * 2^52 rounds to the nearest whole number
// below 2^51 in magnitude, and leaves it in the low bits of the sum.
constexpr double kRoundingShift = 0x1.8p52;

// The helpers are inlined into each clone of the walk below (their vectors
// never cross a call).

// The reduced rest's sine and cosine (Horner's rule in r^2).
[[gnu::always_inline]] inline void series(const Lanes& r, Lanes& sine, Lanes& cosine) {
  const Lanes z = r * r;
  Lanes p = Lanes{} + -inverse_factorial(15);
  p = p * z + inverse_factorial(13);
  p = p * z - inverse_factorial(11);
  p = p * z + inverse_factorial(9);
  p = p * z - inverse_factorial(7);
  p = p * z + inverse_factorial(5);
  p = p * z - inverse_factorial(3);
  sine = r + (r * z) * p;
  Lanes q = Lanes{} + inverse_factorial(16);
  q = q * z - inverse_factorial(14);
  q = q * z + inverse_factorial(12);
  q = q * z - inverse_factorial(10);
  q = q * z + inverse_factorial(8);
  q = q * z - inverse_factorial(6);
  q = q * z + inverse_factorial(4);
  cosine = (1.0 - 0.5 * z) + (z * z) * q;
}

// Four angles: their cosines and sines by the reduction and the series
// (meaningful for |x| <= kSinCosReducedUpTo).
[[gnu::always_inline]] inline void four(const Lanes& x, Lanes& cosine, Lanes& sine) {
  const Lanes shifted = x * kPerQuarter + kRoundingShift;
  const Lanes q = shifted - kRoundingShift;
  const Lanes r = ((x - q * kQuarter1) - q * kQuarter2) - q * kQuarter3;
  Lanes s, c;
  series(r, s, c);
  // The quarter turns q mod 4 of the angle: odd ones swap sine and cosine,
  // the sine changes sign in quarters 2 and 3, the cosine in 1 and 2.
  const Bits turns = reinterpret_cast<Bits>(shifted);
  const Bits odd = -(turns & 1);
  const Bits sb = reinterpret_cast<Bits>(s), cb = reinterpret_cast<Bits>(c);
  const Bits sine_bits = (sb & ~odd) | (cb & odd);
  const Bits cosine_bits = (cb & ~odd) | (sb & odd);
  const Bits sine_sign = (turns & 2) << 62;
  const Bits cosine_sign = ((turns + 1) & 2) << 62;
  sine = reinterpret_cast<Lanes>(sine_bits ^ sine_sign);
  cosine = reinterpret_cast<Lanes>(cosine_bits ^ cosine_sign);
}

struct CosSin {
  Lanes cosine, sine;
};

}  // namespace

// Built for AVX as well (no fused multiply-add: the same roundings, so the
// same values on every machine), picked at run time; not cloned under the
// thread sanitizer, whose runtime is not up when the clones are resolved.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void cos_sin_in_place(double* c, double* s, std::size_t n) {
  const auto make = [](const Lanes& x, CosSin& r) __attribute__((always_inline)) {
    four(x, r.cosine, r.sine);
  };
  const auto store = [=](std::size_t i, const Lanes& x, const CosSin& r, std::size_t lanes)
      __attribute__((always_inline)) {
    if (lanes == 4) {
      std::memcpy(c + i, &r.cosine, sizeof r.cosine);
      std::memcpy(s + i, &r.sine, sizeof r.sine);
    } else {
      for (std::size_t l = 0; l < lanes; ++l) {
        c[i + l] = r.cosine[l];
        s[i + l] = r.sine[l];
      }
    }
    // Angles past the reduction's range take the library's calls.
    for (std::size_t l = 0; l < lanes; ++l)
      if (!(std::abs(x[l]) <= kSinCosReducedUpTo)) {
        c[i + l] = std::cos(x[l]);
        s[i + l] = std::sin(x[l]);
      }
  };
  vector_lanes::walk_lanes<CosSin>(c, n, 0.0, make, store);
}

}  // namespace nv::render
