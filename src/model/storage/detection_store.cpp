/*
 * Converts detection results to and from one byte string: an 8-byte magic, the metadata's length
 * and text, then hop, sample rate, frame count and six float arrays of that many frames. Numbers
 * are 32-bit little-endian on every host. write_detection() refuses data the layout cannot hold
 * before it assembles anything, and read_detection() walks the same order with a Cursor that
 * checks each length against the bytes left. Nothing in the bytes labels the binary fields, so
 * both functions must keep the same order.
 */
#include "model/storage/detection_store.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "model/storage/detail/detection_meta.hpp"

namespace nv {

namespace {

// read_detection() compares all eight bytes, so changing one makes data written before unreadable.
constexpr unsigned char kMagic[8] = {'Q', 'X', 'D', 'E', 'T', 0x00, 0x00, 0x01};

// ---------------------------------------------------------------- binary helpers

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first whatever the host's order: 0x00000102 is stored as 02 01 00 00.
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void put_curve(std::string& out, const std::vector<float>& c) {
  if (c.empty()) return;
  // A little-endian host already holds the floats in the stored byte order, so the block is copied
  // whole; others go value by value. Both keep the exact bits.
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(c.data()), c.size() * sizeof(float));
  } else {
    for (float f : c) put_u32(out, std::bit_cast<std::uint32_t>(f));
  }
}

// Keeps pos at or below bytes.size(); past it, the unsigned subtraction in remaining() would wrap
// to a huge number. A read that fails leaves pos where it was.
struct Cursor {
  std::string_view bytes;
  std::uint64_t pos = 0;

  std::uint64_t remaining() const { return bytes.size() - pos; }
  bool u32(std::uint32_t& v) {
    if (remaining() < 4) return false;
    // Read as unsigned char: a plain char may be signed, and a byte of 0x80 or more would then
    // spread ones into the higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    pos += 4;
    return true;
  }
  bool curve(std::uint32_t n, std::vector<float>& out) {
    // In 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass the check below. That
    // check comes before the resize, so a false count allocates nothing.
    const std::uint64_t size = std::uint64_t{n} * 4;
    if (remaining() < size) return false;
    out.resize(n);
    if (n == 0) return true;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data(), bytes.data() + pos, size);
      pos += size;
    } else {
      for (float& f : out) {
        std::uint32_t v = 0;
        // Cannot fail, as the size of the whole array was checked above.
        u32(v);
        f = std::bit_cast<float>(v);
      }
    }
    return true;
  }
};

ProjectError truncated() {
  return ProjectError::malformed("truncated detection data");
}

}  // namespace

std::expected<std::string, ProjectError> write_detection(const DetectionData& data) {
  DetectionMeta meta;
  meta.version = data.version;
  meta.algorithm = data.algorithm;
  meta.params = data.params;
  meta.events = data.events;
  meta.sibilants = data.sibilants;
  // Without beats, meta.beats keeps its default value.
  if (const Beats* b = detection_beats(data)) meta.beats = *b;
  meta.chords = data.chords;
  meta.keys = data.keys;
  meta.tracker = data.tracker;
  meta.settings_hash = data.settings_hash;

  const auto written = detail::write_detection_meta(std::move(meta));
  if (!written) return std::unexpected(written.error());
  const std::string& text = *written;
  // The length has to fit its 32-bit field.
  if (text.size() > 0xFFFFFFFFu)
    return std::unexpected(ProjectError::malformed("metadata too large"));

  // Only one frame count is stored, taken from pitch, so the other five arrays must match it.
  const std::size_t n = data.pitch.size();
  for (const std::vector<float>* c :
       {&data.confidence, &data.rms, &data.flatness, &data.high_ratio, &data.flux}) {
    if (c->size() != n) {
      return std::unexpected(ProjectError::malformed("frame arrays differ in length"));
    }
  }
  if (n > 0xFFFFFFFFu) return std::unexpected(ProjectError::malformed("too many frames"));

  std::string out;
  // 24 is the magic's 8 bytes plus four 4-byte fields, and 24 * n is six floats per frame. With
  // 100 bytes of text and 10 frames: 24 + 100 + 240 = 364.
  out.reserve(24 + text.size() + 24 * n);
  out.append(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  put_u32(out, data.hop);
  put_u32(out, data.sample_rate);
  put_u32(out, static_cast<std::uint32_t>(n));
  for (const std::vector<float>* c :
       {&data.pitch, &data.confidence, &data.rms, &data.flatness, &data.high_ratio, &data.flux}) {
    put_curve(out, *c);
  }
  return out;
}

// A lower bound found without writing the metadata: it leaves out that text and the 24 fixed
// bytes. Ten frames in all six arrays give 240.
std::size_t detection_bytes_at_least(const DetectionData& data) {
  std::size_t floats = 0;
  for (const std::vector<float>* c :
       {&data.pitch, &data.confidence, &data.rms, &data.flatness, &data.high_ratio, &data.flux})
    floats += c->size();
  return floats * sizeof(float);
}

std::expected<DetectionData, ProjectError> read_detection(std::string_view bytes) {
  if (bytes.size() < 8) return std::unexpected(truncated());
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return std::unexpected(ProjectError::malformed("bad detection magic"));
  }
  Cursor cur{bytes, 8};
  std::uint32_t len = 0;
  if (!cur.u32(len)) return std::unexpected(truncated());
  // 64-bit sums: a length near 2^32 must not wrap around.
  if (std::uint64_t{12} + len > bytes.size()) return std::unexpected(truncated());
  // The text starts at 12, after the magic (8) and its length (4).
  const std::string_view text = bytes.substr(12, len);
  auto meta = detail::read_detection_meta(text);
  if (!meta) return std::unexpected(meta.error());
  cur.pos = 12 + std::uint64_t{len};

  DetectionData d;
  std::uint32_t n = 0;
  if (!cur.u32(d.hop) || !cur.u32(d.sample_rate) || !cur.u32(n)) {
    return std::unexpected(truncated());
  }
  // An early bound against the whole input, before any array is allocated: in 100 bytes, 5 frames
  // (120) are refused here, while 4 (96) pass and are left to the exact check in curve().
  if (std::uint64_t{n} * 24 > bytes.size()) {
    return std::unexpected(ProjectError::malformed("frame count exceeds data"));
  }
  for (std::vector<float>* c :
       {&d.pitch, &d.confidence, &d.rms, &d.flatness, &d.high_ratio, &d.flux}) {
    if (!cur.curve(n, *c)) return std::unexpected(truncated());
  }
  // Mirrors the assignments in write_detection(): a metadata field added there must be copied here
  // too, or it is lost on reading.
  d.version = meta->version;
  d.algorithm = meta->algorithm;
  d.params = meta->params;
  d.events = std::move(meta->events);
  d.sibilants = std::move(meta->sibilants);
  d.beats = BeatsCell(std::move(meta->beats));
  d.chords = std::move(meta->chords);
  d.keys = std::move(meta->keys);
  d.tracker = std::move(meta->tracker);
  d.settings_hash = std::move(meta->settings_hash);
  return d;
}

}  // namespace nv
