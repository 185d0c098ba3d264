#pragma once
// Standard MIDI Files written byte by byte for the tempo tests, so each case
// shows the bytes it relies on.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv::test {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The header chunk: format 1, `tracks` tracks, the division (ticks per
// quarter note); `length` other than 6 pads the header with zeros.
inline Bytes midi_header(std::uint16_t division, std::uint32_t length = 6,
                         std::uint16_t tracks = 1) {
  Bytes b{'M', 'T', 'h', 'd'};
  put32(b, length);
  b.insert(b.end(),
           {0, 1, static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks),
            static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
  for (std::uint32_t i = 6; i < length; ++i) b.push_back(0);
  return b;
}

// A chunk of the given identifier around the event bytes.
inline Bytes midi_chunk(const Bytes& events, const char* id = "MTrk") {
  Bytes b(id, id + 4);
  put32(b, static_cast<std::uint32_t>(events.size()));
  b.insert(b.end(), events.begin(), events.end());
  return b;
}

// A variable-length delta time.
inline Bytes varlen(std::uint32_t v) {
  Bytes b{static_cast<std::uint8_t>(v & 0x7F)};
  while (v >>= 7) b.insert(b.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
  return b;
}

// A set-tempo meta event after `delta` ticks.
inline Bytes set_tempo(std::uint32_t delta, std::uint32_t micros) {
  Bytes b = varlen(delta);
  b.insert(b.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                     static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
  return b;
}

inline Bytes time_signature(std::uint32_t delta, std::uint8_t numerator, std::uint8_t exponent) {
  Bytes b = varlen(delta);
  b.insert(b.end(), {0xFF, 0x58, 0x04, numerator, exponent, 24, 8});
  return b;
}

inline Bytes end_of_track() {
  return {0x00, 0xFF, 0x2F, 0x00};
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace nv::test
