/*
 * Feeds bytes from a text, a file or an audio buffer through one incremental SHA-256 wrapper and
 * turns the digest into hex. Files and samples go in block by block, so memory use does not grow
 * with their length. Text and file hashing return an error when the digest fails, while sample
 * hashing returns an empty string.
 */
#include "model/storage/audio_hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "model/storage/detail/ffmpeg_decoder.hpp"
#include "model/storage/detail/replacing_file.hpp"

namespace nv {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The first failing step clears ok_, later updates then do nothing, and finish reports the
// failure, so callers check only once. Call finish once, last: finalizing ends the context's
// digest.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* data, std::size_t size) {
    if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  // The first `bytes` bytes of the digest in hex.
  std::expected<std::string, Error> finish(std::size_t bytes = EVP_MAX_MD_SIZE) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) {
      return std::unexpected(make_error("sha-256 digest failed"));
    }
    // SHA-256 sets len to 32, so the default keeps the whole digest; bytes = 8 gives 16 hex
    // digits.
    return hex_lower(
        std::as_bytes(std::span<const unsigned char>(digest, std::min<std::size_t>(len, bytes))));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
  bool ok_ = false;
};

}  // namespace

std::string hex_lower(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto v = static_cast<unsigned>(b);
    // High half first: 0xA7 becomes "a7".
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

std::string sha256_samples_hex(const AudioBuffer& buffer) {
  Sha256 sha;
  const std::size_t frames = audio_frames(buffer);
  const std::size_t n = buffer.channels.size();
  // Interleaved in blocks, so a long buffer is hashed without a full copy.
  constexpr std::size_t kBlockFrames = 4096;
  std::vector<unsigned char> block(kBlockFrames * std::max<std::size_t>(n, 1) * 4);
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - first);
    unsigned char* p = block.data();
    for (std::size_t i = first; i < first + count; ++i) {
      for (const std::vector<float>& ch : buffer.channels) {
        // A channel that ends early counts as zero bits up to the frame count. 1.0f is 0x3F800000
        // and goes in as 00 00 80 3F.
        const std::uint32_t bits = i < ch.size() ? std::bit_cast<std::uint32_t>(ch[i]) : 0u;
        p[0] = static_cast<unsigned char>(bits);
        p[1] = static_cast<unsigned char>(bits >> 8);
        p[2] = static_cast<unsigned char>(bits >> 16);
        p[3] = static_cast<unsigned char>(bits >> 24);
        p += 4;
      }
    }
    // The last block may be partly filled, so only the bytes up to p count.
    sha.update(block.data(), static_cast<std::size_t>(p - block.data()));
  }
  auto hex = sha.finish();
  return hex ? *hex : std::string();
}

std::expected<std::string, Error> sha256_text_hex(std::string_view text, std::size_t bytes) {
  Sha256 sha;
  sha.update(text.data(), text.size());
  return sha.finish(bytes);
}

std::expected<std::string, Error> sha256_file_hex(const std::filesystem::path& path) {
  // Only a regular file is hashed: a FIFO or a device would block or never end.
  auto opened = detail::open_regular_file(path);
  if (!opened) return std::unexpected(make_error(opened.error()));
  std::FILE* f = opened->file;
  Sha256 sha;
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), f);
    sha.update(block.data(), n);
    // A short read means end or error, which ferror tells apart. A file of exactly 65536 bytes
    // takes a second read of 0 bytes.
    if (n < block.size()) {
      if (std::ferror(f)) {
        // The text is taken before fclose, which may change errno.
        auto err = make_error(detail::errno_text());
        std::fclose(f);
        return std::unexpected(std::move(err));
      }
      break;
    }
  }
  std::fclose(f);
  return sha.finish();
}

}  // namespace nv
