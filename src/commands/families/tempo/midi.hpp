#pragma once
// The tempo of a Standard MIDI File: its set-tempo events and its first time
// signature, the only parts of the file the tempo import needs. Every other
// event is stepped over. Big-endian numbers throughout.
//
// Thread safety: pure functions of the bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nv::midi {

struct TempoEvent {
  double beat = 0.0;  // quarter notes from the start: tick / division
  double bpm = 0.0;   // 60 000 000 / microseconds per quarter note
  friend bool operator==(const TempoEvent&, const TempoEvent&) = default;
};

struct FileTimeSignature {
  std::uint8_t numerator = 4;
  std::uint8_t exponent = 2;  // the note value is 2^exponent
  friend bool operator==(const FileTimeSignature&, const FileTimeSignature&) = default;
};

struct TempoMapOfFile {
  // Sorted by beat; of several events at one tick only the last (in track
  // order, then in order within its track) is kept.
  std::vector<TempoEvent> events;
  std::optional<FileTimeSignature> signature;  // the first one of the file
};

// A variable-length quantity at `pos` (7 bits a byte, most significant first,
// at most 4 bytes); `pos` moves past the bytes read. "truncated" when the data
// ends inside it, "bad variable length value" for a fifth byte.
std::expected<std::uint32_t, std::string> read_varlen(std::span<const std::uint8_t> data,
                                                      std::size_t& pos);

// The tempo events and first time signature of the file. Fails with "not a
// MIDI file", "SMPTE time division is not supported", "truncated", "bad
// variable length value", "a tempo of 0 microseconds per quarter note" and
// "a data byte without a running status" (also after a meta or
// system-exclusive event, which end the running status). A chunk cut short
// by the end of the file is read as far as it goes.
std::expected<TempoMapOfFile, std::string> read_tempo_map(std::span<const std::uint8_t> bytes);

}  // namespace nv::midi
