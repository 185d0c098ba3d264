/*
 * Walks the chunks of a MIDI file held in memory and turns its set-tempo events into beats and bpm
 * values. read_tempo_map checks the header, then hands each track chunk to read_track, which
 * collects tempi by tick and fills the time signature once. The tempi of all tracks are then
 * sorted together, and ticks become beats through the header's division. An error ends the read
 * and travels up as a string.
 */
#include "commands/families/tempo/midi.hpp"

#include <algorithm>
#include <cstring>

namespace nv::midi {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct Timed {
  std::uint64_t tick = 0;
  std::uint32_t micros = 0;
};

// One track chunk's events, appended to `tempi` and `signature`.
std::expected<void, std::string> read_track(std::span<const std::uint8_t> d,
                                            std::vector<Timed>& tempi,
                                            std::optional<FileTimeSignature>& signature) {
  std::uint64_t tick = 0;
  std::uint8_t running = 0;  // 0: none
  std::size_t i = 0;
  const std::size_t m = d.size();
  while (i < m) {
    auto delta = read_varlen(d, i);
    if (!delta) return std::unexpected(std::move(delta.error()));
    if (i >= m) return std::unexpected(std::string("truncated"));
    // Every status read becomes the running status, meta and
    // system-exclusive ones too; a data byte before any status is an event
    // of two data bytes.
    std::uint8_t status = d[i];
    if (status >= 0x80) {
      ++i;
      running = status;
    } else {
      status = running;
    }
    // Deltas of skipped events count too, since each is relative to the event before it.
    tick += *delta;
    if (status == 0xF0 || status == 0xF7) {
      auto length = read_varlen(d, i);
      if (!length) return std::unexpected(std::move(length.error()));
      i += *length;
    } else if (status == 0xFF) {
      if (i >= m) return std::unexpected(std::string("truncated"));
      const std::uint8_t type = d[i++];
      auto length = read_varlen(d, i);
      if (!length) return std::unexpected(std::move(length.error()));
      // The subtraction cannot wrap: read_varlen leaves i at most m.
      if (*length > m - i) return std::unexpected(std::string("truncated"));
      const std::uint8_t* data = d.data() + i;
      if (type == 0x51 && *length == 3) {
        const std::uint32_t t =
            (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
        // Zero must not get through, because read_tempo_map divides by it. The bytes 07 A1 20 give
        // 500000, which is 120 bpm.
        if (t == 0)
          return std::unexpected(std::string("a tempo of 0 microseconds per quarter note"));
        tempi.push_back(Timed{tick, t});
      } else if (type == 0x58 && *length >= 2 && !signature) {
        signature = FileTimeSignature{data[0], data[1]};
      }
      i += *length;
    } else if (status >= 0xC0 && status <= 0xDF) {
      i += 1;
    } else {
      // Under running status i still stands on the first data byte, so the same step fits both
      // cases.
      i += 2;
    }
  }
  return {};
}

}  // namespace

std::expected<std::uint32_t, std::string> read_varlen(std::span<const std::uint8_t> data,
                                                      std::size_t& pos) {
  if (pos >= data.size()) return std::unexpected(std::string("truncated"));
  std::uint8_t byte = data[pos++];
  // Bytes 81 48 give 1, then 1 * 128 + 72 = 200. Four bytes hold 28 bits, so the value cannot
  // overflow.
  std::uint32_t value = byte & 0x7F;
  for (int read = 1; byte & 0x80; ++read) {
    if (read == 4) return std::unexpected(std::string("bad variable length value"));
    if (pos >= data.size()) return std::unexpected(std::string("truncated"));
    byte = data[pos++];
    value = (value << 7) | (byte & 0x7F);
  }
  return value;
}

std::expected<TempoMapOfFile, std::string> read_tempo_map(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The division sits in bytes 12 and 13, so at least 14 bytes are needed.
  if (n <= 13 || std::memcmp(bytes.data(), "MThd", 4) != 0)
    return std::unexpected(std::string("not a MIDI file"));
  const std::uint32_t division = (std::uint32_t{bytes[12]} << 8) | bytes[13];
  if ((division & 0x8000) || division == 0)
    return std::unexpected(std::string("SMPTE time division is not supported"));

  TempoMapOfFile out;
  std::vector<Timed> tempi;
  // Held in 64 bits so that adding 32-bit lengths cannot wrap. The header's own length is used, so
  // a longer header is stepped over.
  std::uint64_t pos = 8 + std::uint64_t{be32(bytes.data() + 4)};
  while (pos + 8 <= n) {
    const std::uint8_t* head = bytes.data() + pos;
    const std::uint64_t begin = pos + 8;
    const std::uint64_t end = std::min<std::uint64_t>(n, begin + be32(head + 4));
    if (std::memcmp(head, "MTrk", 4) == 0 && end > begin) {
      auto done = read_track(bytes.subspan(begin, end - begin), tempi, out.signature);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    // end is at least pos + 8, so the loop moves on even for an empty chunk.
    pos = end;
  }

  // Tracks were read one after another, so equal ticks must keep their order for the last one to
  // win below.
  std::stable_sort(tempi.begin(), tempi.end(),
                   [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
  out.events.reserve(tempi.size());
  for (const Timed& t : tempi) {
    const TempoEvent e{static_cast<double>(t.tick) / division, 60'000'000.0 / t.micros};
    if (!out.events.empty() && out.events.back().beat == e.beat)
      out.events.back() = e;  // the later of two tempi at one tick holds
    else
      out.events.push_back(e);
  }
  return out;
}

}  // namespace nv::midi
