#include "render/harmonic/decibels.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "render/harmonic/vector_lanes.hpp"

namespace nv::render {

namespace {

using vector_lanes::Bits;
using vector_lanes::inverse_factorial;
using vector_lanes::Lanes;

// 1 / k! for k = 0 .. 13, and 1 / k for odd k = 1 .. 21 (index (k - 1) / 2).
template <std::size_t... K>
constexpr std::array<double, sizeof...(K)> inverse_factorials(std::index_sequence<K...>) {
  return {inverse_factorial(static_cast<int>(K))...};
}
constexpr auto kInverseFactorial = inverse_factorials(std::make_index_sequence<14>{});
template <std::size_t... K>
constexpr std::array<double, sizeof...(K)> inverse_odds(std::index_sequence<K...>) {
  return {(1.0 / static_cast<double>(2 * K + 1))...};
}
constexpr auto kInverseOdd = inverse_odds(std::make_index_sequence<11>{});

constexpr double kLn2 = std::numbers::ln2;
// log2(10) / 20: a level in dB to a power of two.
constexpr double kDbToLog2 = std::numbers::ln10 / std::numbers::ln2 / 20.0;
// 20 log10(2) and 20 log10(e): powers of two and natural logarithms to dB.
constexpr double kLog2ToDb = 20.0 * std::numbers::ln2 / std::numbers::ln10;
constexpr double kLnToDb = 20.0 / std::numbers::ln10;
constexpr double kRoundingShift = 0x1.8p52;  // rounds to whole numbers below 2^51
constexpr double kLargestExponent = 1000.0;

// The helpers are inlined into each clone of the conversions below (their
// vectors never cross a call).

// 2^t for |t| <= kLargestExponent.
[[gnu::always_inline]] inline void power_of_two(const Lanes& t, Lanes& out) {
  const Lanes shifted = t + kRoundingShift;
  const Lanes n = shifted - kRoundingShift;
  const Lanes u = (t - n) * kLn2;
  Lanes p = Lanes{} + kInverseFactorial[13];
  for (std::size_t k = 13; k-- > 0;) p = p * u + kInverseFactorial[k];
  // 2^n built in the exponent field: n + 1023 in bits 52 .. 62.
  const Bits whole =
      reinterpret_cast<Bits>(shifted) - reinterpret_cast<Bits>(Lanes{} + kRoundingShift);
  // Two factors, so that 2^n below the normal range or above it by a
  // little still comes out (n = -1000 .. 1000).
  const Bits half = whole >> 1;
  const Bits first = (half + 1023) << 52, second = (whole - half + 1023) << 52;
  out = p * reinterpret_cast<Lanes>(first) * reinterpret_cast<Lanes>(second);
}

// ln x for positive normal finite x, in two parts: e and ln m.
[[gnu::always_inline]] inline void natural_log_parts(const Lanes& x, Lanes& e, Lanes& ln_m) {
  const Bits bits = reinterpret_cast<Bits>(x);
  const Bits exponent = ((bits >> 52) & 0x7ff) - 1023;
  const Bits mantissa_bits = (bits & 0xfffffffffffffLL) | 0x3ff0000000000000LL;
  Lanes m = reinterpret_cast<Lanes>(mantissa_bits);  // [1, 2)
  // Above sqrt(2), halve m (exactly) and count one more power of two.
  const Bits high = m > std::numbers::sqrt2;  // all ones where true
  m = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(m) - (high & 0x0010000000000000LL));
  const Bits whole = exponent - high;  // -(-1) where halved
  e = __builtin_convertvector(whole, Lanes);
  const Lanes u = (m - 1.0) / (m + 1.0);
  const Lanes z = u * u;
  Lanes p = Lanes{} + kInverseOdd[10];
  for (std::size_t k = 10; k-- > 1;) p = p * z + kInverseOdd[k];
  ln_m = 2.0 * (u + (u * z) * p);
}

bool gain_in_range(double y) {
  return std::abs(y * kDbToLog2) <= kLargestExponent;
}
bool level_in_range(double x) {
  return std::isnormal(x) && x > 0.0 && std::isfinite(x);
}

// Stores up to four results: as they are where every lane is in range (the
// usual case), else lane by lane with the library's value where one is not.
[[gnu::always_inline]] inline void store_gains(double* v, const Lanes& y, const Lanes& t,
                                               const Lanes& g, std::size_t lanes) {
  const Bits inside = (t <= kLargestExponent) & (t >= -kLargestExponent);
  if (lanes == 4 && (inside[0] & inside[1] & inside[2] & inside[3])) {
    std::memcpy(v, &g, sizeof g);
    return;
  }
  for (std::size_t l = 0; l < lanes; ++l)
    v[l] = gain_in_range(y[l]) ? g[l] : std::pow(10.0, y[l] / 20.0);
}

// Positive, normal and finite: the exponent field in 1 .. 2046, the sign
// clear.
[[gnu::always_inline]] inline void store_levels(double* v, const Lanes& x, const Lanes& db,
                                                std::size_t lanes) {
  using Unsigned = std::uint64_t __attribute__((vector_size(32)));
  const Bits inside =
      reinterpret_cast<Unsigned>((reinterpret_cast<Bits>(x) >> 52) - 1) < Unsigned{} + 2046u;
  if (lanes == 4 && (inside[0] & inside[1] & inside[2] & inside[3])) {
    std::memcpy(v, &db, sizeof db);
    return;
  }
  for (std::size_t l = 0; l < lanes; ++l)
    v[l] = level_in_range(x[l]) ? db[l] : 20.0 * std::log10(x[l]);
}

}  // namespace

// The gain's exponent and the gain.
struct Gains {
  Lanes t, g;
};

// Built for AVX as well (no fused multiply-add: the same roundings, so the
// same values on every machine), picked at run time.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void gains_from_db_in_place(double* v, std::size_t n) {
  const auto make = [](const Lanes& y, Gains& r) __attribute__((always_inline)) {
    r.t = y * kDbToLog2;
    power_of_two(r.t, r.g);
  };
  const auto store = [v](std::size_t i, const Lanes& y, const Gains& r, std::size_t lanes)
      __attribute__((always_inline)) {
    store_gains(v + i, y, r.t, r.g, lanes);
  };
  vector_lanes::walk_lanes<Gains>(v, n, 0.0, make, store);
}

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void db_from_gains_in_place(double* v, std::size_t n) {
  const auto make = [](const Lanes& x, Lanes& db) __attribute__((always_inline)) {
    Lanes e, ln_m;
    natural_log_parts(x, e, ln_m);
    db = e * kLog2ToDb + ln_m * kLnToDb;
  };
  const auto store = [v](std::size_t i, const Lanes& x, const Lanes& db, std::size_t lanes)
      __attribute__((always_inline)) {
    store_levels(v + i, x, db, lanes);
  };
  // Unused lanes hold 1, a level the reduction takes.
  vector_lanes::walk_lanes<Lanes>(v, n, 1.0, make, store);
}

}  // namespace nv::render
