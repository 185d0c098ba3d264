#include "model/storage/detail/deflate_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace nv::detail {

namespace {

constexpr unsigned kMaxCodeBits = 15;

// The stream's bits, first bit the lowest of the first byte. Bits past its
// end read as zeros and are counted as taken, so that running out is told
// by the position alone.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  // At least 56 bits held for the reads that follow.
  void fill() {
    if constexpr (std::endian::native == std::endian::little) {
      if (next_ + 8 <= size_) {
        // A word at once: its bytes past those taken in are taken in again,
        // the same bits, by the next fill.
        std::uint64_t word = 0;
        std::memcpy(&word, data_ + next_, 8);
        buffer_ |= word << held_;
        const unsigned bytes = (63 - held_) / 8;
        next_ += bytes;
        held_ += bytes * 8;
        return;
      }
    }
    while (held_ <= 56) {
      if (next_ < size_) buffer_ |= std::uint64_t{data_[next_]} << held_;
      ++next_;
      held_ += 8;  // zeros past the end
    }
  }
  // The next `n` bits held (n below 32), without taking them.
  std::uint32_t bits(unsigned n) const {
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    buffer_ >>= n;
    held_ -= n;
    taken_ += n;
  }
  std::uint32_t take(unsigned n) {
    fill();
    const std::uint32_t v = bits(n);
    skip(n);
    return v;
  }
  // On to the next byte boundary.
  void align() {
    fill();
    skip(static_cast<unsigned>((8 - taken_ % 8) % 8));
  }
  std::uint64_t position() const { return taken_; }
  bool ran_out() const { return taken_ > std::uint64_t{size_} * 8; }
  std::size_t size() const { return size_; }

  // Skips `n` whole bytes from a byte boundary.
  void skip_bytes(std::uint64_t n) {
    taken_ += n * 8;
    buffer_ = 0;
    held_ = 0;
    next_ = static_cast<std::size_t>(std::min<std::uint64_t>(taken_ / 8, size_));
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned held_ = 0;
  std::uint64_t taken_ = 0;
};

// The most bits a code's first table reads: longer codes, which are the
// rare symbols', are read a bit at a time from their first one.
constexpr unsigned kTableBits = 10;
constexpr std::uint32_t kLongCode = 0xFFFFFFFFu;

// A canonical Huffman code: a table of every `bits`-bit sequence (entry
// (symbol << 4) | length of the code it starts with, kLongCode where a
// longer code starts, 0 where none does), and for the longer codes the
// count of codes of each length and the symbols in code order.
struct Code {
  std::vector<std::uint32_t> table;
  unsigned bits = 0;
  std::array<std::uint16_t, kMaxCodeBits + 1> per_length{};
  std::vector<std::uint16_t> in_order;
};

enum class CodeKind { lengths, other };

// The code of `lengths` (0 for a symbol without one); false where an
// inflater refuses it: over-full, or incomplete beyond a single code of
// length 1 (never for the code lengths' code).
bool make_code(const unsigned char* lengths, std::size_t count, CodeKind kind, Code& code) {
  code.per_length.fill(0);
  for (std::size_t s = 0; s < count; ++s) ++code.per_length[lengths[s]];
  code.per_length[0] = 0;
  unsigned longest = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l)
    if (code.per_length[l] != 0) longest = l;
  int left = 1;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    left <<= 1;
    left -= static_cast<int>(code.per_length[l]);
    if (left < 0) return false;
  }
  if (longest > 0 && left > 0 && (kind == CodeKind::lengths || longest != 1)) return false;
  code.bits = std::clamp(longest, 1u, kTableBits);
  code.table.assign(std::size_t{1} << code.bits, 0);
  std::array<unsigned, kMaxCodeBits + 2> next{};
  std::array<unsigned, kMaxCodeBits + 2> place{};
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    next[l + 1] = (next[l] + code.per_length[l]) << 1;
    place[l + 1] = place[l] + code.per_length[l];
  }
  code.in_order.assign(place[kMaxCodeBits + 1], 0);
  for (std::size_t s = 0; s < count; ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    code.in_order[place[l]++] = static_cast<std::uint16_t>(s);
    // The code's bits come first bit first: the table is indexed by them
    // reversed.
    const unsigned c = next[l]++;
    unsigned reversed = 0;
    for (unsigned b = 0; b < l; ++b) reversed |= ((c >> b) & 1u) << (l - 1 - b);
    if (l > code.bits) {
      code.table[reversed & ((1u << code.bits) - 1)] = kLongCode;
      continue;
    }
    const auto entry = static_cast<std::uint32_t>((s << 4) | l);
    for (std::size_t i = reversed; i < code.table.size(); i += std::size_t{1} << l)
      code.table[i] = entry;
  }
  return true;
}

// The next symbol of `code` from at least 15 bits held, or -1 where no code
// starts there.
int decode(BitReader& in, const Code& code) {
  const std::uint32_t entry = code.table[in.bits(code.bits)];
  if (entry == 0) return -1;
  if (entry != kLongCode) {
    in.skip(entry & 15u);
    return static_cast<int>(entry >> 4);
  }
  // The canonical codes of each length follow those of the one before.
  const std::uint32_t held = in.bits(kMaxCodeBits);
  int first = 0;
  int index = 0;
  int value = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    value |= static_cast<int>((held >> (l - 1)) & 1u);
    const int n = code.per_length[l];
    if (value - n < first) {
      in.skip(l);
      return code.in_order[static_cast<std::size_t>(index + value - first)];
    }
    index += n;
    first = (first + n) << 1;
    value <<= 1;
  }
  return -1;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<unsigned char, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<unsigned char, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                          4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                          9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A block's symbols up to its end-of-block code; `made` counts the bytes
// they stand for, which a distance may not reach past.
bool walk_symbols(BitReader& in, const Code& literals, const Code& distances, std::uint64_t& made) {
  for (;;) {
    // A symbol, its extra bits, its distance and theirs take at most 48.
    in.fill();
    const int symbol = decode(in, literals);
    if (symbol < 0 || in.ran_out()) return false;
    if (symbol < 256) {
      ++made;
      continue;
    }
    if (symbol == 256) return true;
    const auto l = static_cast<std::size_t>(symbol - 257);
    if (l >= kLengthBase.size()) return false;
    const std::uint32_t length = kLengthBase[l] + in.bits(kLengthExtra[l]);
    in.skip(kLengthExtra[l]);
    const int d = decode(in, distances);
    if (d < 0 || static_cast<std::size_t>(d) >= kDistanceBase.size()) return false;
    const auto k = static_cast<std::size_t>(d);
    const std::uint32_t distance = kDistanceBase[k] + in.bits(kDistanceExtra[k]);
    in.skip(kDistanceExtra[k]);
    if (distance > made || in.ran_out()) return false;
    made += length;
  }
}

const std::pair<Code, Code>& fixed_codes() {
  static const std::pair<Code, Code> codes = [] {
    std::array<unsigned char, 288> lit{};
    for (std::size_t s = 0; s < lit.size(); ++s)
      lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::array<unsigned char, 32> dist{};
    dist.fill(5);
    std::pair<Code, Code> out;
    make_code(lit.data(), lit.size(), CodeKind::other, out.first);
    make_code(dist.data(), dist.size(), CodeKind::other, out.second);
    return out;
  }();
  return codes;
}

// A dynamic block's codes, from just after its type.
bool read_codes(BitReader& in, Code& literals, Code& distances) {
  const unsigned nlen = in.take(5) + 257;
  const unsigned ndist = in.take(5) + 1;
  const unsigned ncode = in.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  static constexpr std::array<unsigned char, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<unsigned char, 19> code_lengths{};
  for (unsigned i = 0; i < ncode; ++i)
    code_lengths[kOrder[i]] = static_cast<unsigned char>(in.take(3));
  Code lengths_code;
  if (!make_code(code_lengths.data(), code_lengths.size(), CodeKind::lengths, lengths_code))
    return false;
  std::array<unsigned char, 286 + 30> lengths{};
  unsigned have = 0;
  while (have < nlen + ndist) {
    in.fill();
    const int symbol = decode(in, lengths_code);
    if (symbol < 0 || in.ran_out()) return false;
    if (symbol < 16) {
      lengths[have++] = static_cast<unsigned char>(symbol);
      continue;
    }
    unsigned char value = 0;
    unsigned copy = 0;
    if (symbol == 16) {
      if (have == 0) return false;
      value = lengths[have - 1];
      copy = 3 + in.take(2);
    } else if (symbol == 17) {
      copy = 3 + in.take(3);
    } else {
      copy = 11 + in.take(7);
    }
    if (have + copy > nlen + ndist) return false;
    for (unsigned i = 0; i < copy; ++i) lengths[have++] = value;
  }
  if (lengths[256] == 0) return false;
  return make_code(lengths.data(), nlen, CodeKind::other, literals) &&
         make_code(lengths.data() + nlen, ndist, CodeKind::other, distances);
}

}  // namespace

std::optional<DeflateFinalBlock> deflate_final_block(std::string_view packed) {
  BitReader in(packed);
  std::uint64_t made = 0;
  Code literals, distances;
  for (;;) {
    const std::uint64_t header = in.position();
    const bool last = in.take(1) != 0;
    const unsigned type = in.take(2);
    if (type == 0) {
      in.align();
      const std::uint32_t length = in.take(16);
      const std::uint32_t complement = in.take(16);
      if (in.ran_out() || (length ^ 0xFFFFu) != complement) return std::nullopt;
      in.skip_bytes(length);
      made += length;
    } else if (type == 1) {
      const auto& [lit, dist] = fixed_codes();
      if (!walk_symbols(in, lit, dist, made)) return std::nullopt;
    } else if (type == 2) {
      if (!read_codes(in, literals, distances) || in.ran_out() ||
          !walk_symbols(in, literals, distances, made))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.ran_out()) return std::nullopt;
    if (last) {
      const std::uint64_t end = in.position();
      if ((end + 7) / 8 != in.size()) return std::nullopt;
      return DeflateFinalBlock{header, end};
    }
  }
}

}  // namespace nv::detail
