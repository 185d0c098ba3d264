// The walk to a raw deflate stream's final block, judged against zlib's
// inflater stopping after each block, on streams of every block type and on
// damaged ones.

#include "model/storage/detail/deflate_blocks.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace nv::detail {
namespace {

// What zlib tells of the same stream: the final block's header and end,
// none where it refuses the stream or bytes follow its end.
std::optional<DeflateFinalBlock> by_zlib(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<unsigned char> scratch(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  DeflateFinalBlock out;
  bool ended = false;
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    r = inflate(&z, Z_BLOCK);
    if (r == Z_OK && (z.data_type & 128) != 0) {
      const std::uint64_t at = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
      if ((z.data_type & 64) != 0) {
        out.end_bit = at;
        ended = true;
      } else {
        out.header_bit = at;
      }
    }
  }
  const bool whole = r == Z_STREAM_END && ended && z.total_in == packed.size();
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

std::string with_libdeflate(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// zlib's deflate with a strategy (Z_FIXED gives fixed codes), a sync flush
// (an empty stored block) after every `flush_every` bytes.
std::string with_zlib(const std::string& in, int level, int strategy, std::size_t flush_every) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::string out(
      deflateBound(&z, static_cast<uLong>(in.size())) + 64 * (in.size() / flush_every + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0;; at += flush_every) {
    const std::size_t n = at < in.size() ? std::min(flush_every, in.size() - at) : 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + std::min(at, in.size())));
    z.avail_in = static_cast<uInt>(n);
    const bool last = at + n >= in.size();
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last) break;
  }
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Text like the notes' JSON: repeated keys, varying numbers.
std::string notes_like(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) {
    s += "{\"id\": " + std::to_string(rng() % 100000) +
         ", \"pitch\": " + std::to_string(rng() % 12800 / 100.0) +
         ", \"start\": " + std::to_string(rng()) + "},\n";
  }
  s.resize(bytes);
  return s;
}

std::string noise(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void expect_same(const std::string& packed, const std::string& what) {
  const std::optional<DeflateFinalBlock> want = by_zlib(packed);
  const std::optional<DeflateFinalBlock> got = deflate_final_block(packed);
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) {
    EXPECT_EQ(got->header_bit, want->header_bit) << what;
    EXPECT_EQ(got->end_bit, want->end_bit) << what;
  }
}

TEST(DeflateFinalBlock, FindsWhatTheInflaterFindsInStreamsOfEveryBlockType) {
  struct Input {
    const char* name;
    std::string bytes;
  };
  const std::vector<Input> inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"a run", std::string(300000, 'a')},
      {"notes text", notes_like(1 << 20, 1)},
      {"noise", noise(200000, 2)},
      {"text then noise", notes_like(70000, 3) + noise(70000, 4) + notes_like(70000, 5)},
  };
  for (const Input& in : inputs) {
    // Level 0 gives stored blocks; the others dynamic and, for short
    // inputs, fixed ones.
    for (int level : {0, 1, 6, 12})
      expect_same(with_libdeflate(in.bytes, level),
                  std::string(in.name) + ", libdeflate level " + std::to_string(level));
    expect_same(with_zlib(in.bytes, 6, Z_FIXED, 1 << 30), std::string(in.name) + ", fixed codes");
    expect_same(with_zlib(in.bytes, 6, Z_DEFAULT_STRATEGY, 50000),
                std::string(in.name) + ", sync flushes");
    expect_same(with_zlib(in.bytes, 1, Z_HUFFMAN_ONLY, 1 << 30),
                std::string(in.name) + ", literals only");
  }
}

TEST(DeflateFinalBlock, RefusesWhatTheInflaterRefuses) {
  const std::string text = with_libdeflate(notes_like(20000, 7), 6);
  const std::string fixed = with_zlib("abcabcabc", 6, Z_FIXED, 1 << 30);
  const std::string stored = with_libdeflate("abc", 0);
  struct Case {
    const char* name;
    std::string packed;
  };
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"cut short", text.substr(0, text.size() - 1)},
      {"a byte after the end", text + '\0'},
      {"block type 3", std::string("\x07", 1)},
      // A stored block whose length's complement is wrong.
      {"stored lengths disagree", stored.substr(0, 3) + '\x00' + stored.substr(4)},
      // Fixed codes: a length 3 at distance 1 with nothing made before it
      // (bits 1, 01, then 0000001 for 257, 00000 for distance 1, 0000000).
      {"a distance before the start", std::string("\x03\x02\x00", 3)},
      // A dynamic block that ends at its header.
      {"codes cut short", text.substr(0, 8)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(by_zlib(c.packed).has_value()) << c.name << " (the case itself)";
    EXPECT_FALSE(deflate_final_block(c.packed).has_value()) << c.name;
  }
  EXPECT_TRUE(deflate_final_block(fixed).has_value());
  // Every bit of a short dynamic stream and of a fixed one flipped in turn:
  // over-full and incomplete codes, repeats with nothing to repeat, symbols
  // past their alphabets, distances too far back. Each damaged stream is
  // refused by both, or both find the same final block.
  const std::string dynamic = with_libdeflate(notes_like(3000, 9), 12);
  for (const std::string* s : {&dynamic, &fixed}) {
    for (std::size_t bit = 0; bit < s->size() * 8; ++bit) {
      std::string damaged = *s;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      expect_same(damaged, "bit " + std::to_string(bit) + " flipped");
    }
  }
}

}  // namespace
}  // namespace nv::detail
