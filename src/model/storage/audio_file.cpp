#include "model/storage/audio_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include "model/storage/detail/ffmpeg_decoder.hpp"
#include "model/storage/detail/replacing_file.hpp"
#include "platform/large_buffer.hpp"
#include "platform/parallel_jobs.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

// ---------------------------------------------------------------- helpers

std::uint16_t get_u16le(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get_u32le(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The integer code of sample x at b bits: x·2^(b-1) rounded half away from
// zero, clamped to the b-bit range; NaN gives 0.
std::int32_t quantise(float x, unsigned bits) {
  if (std::isnan(x)) return 0;
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  const double lo = -scale;
  const double hi = scale - 1.0;
  const double v = std::clamp(std::round(static_cast<double>(x) * scale), lo, hi);
  return static_cast<std::int32_t>(v);
}

// Checks shared by both writers; returns the frame count.
std::expected<std::size_t, std::string> check_buffer(const AudioBuffer& buffer) {
  if (buffer.channels.empty()) return std::unexpected(std::string("buffer has no channels"));
  if (!audio_channels_consistent(buffer)) {
    return std::unexpected(std::string("channels differ in length"));
  }
  if (buffer.channels.size() > 0xFFFF) {
    return std::unexpected(std::string("too many channels"));
  }
  return buffer.channels.front().size();
}

// Appends frames [first, first + count) in the file's sample layout.
template <bool BigEndian>
void encode_frames(std::string& out, const AudioBuffer& buffer, SampleFormat format,
                   std::size_t first, std::size_t count) {
  const unsigned bits = sample_format_bits(format);
  const int bytes = static_cast<int>(bits / 8);
  const auto put = [&](std::uint64_t v) {
    if constexpr (BigEndian) {
      put_be(out, v, bytes);
    } else {
      put_le(out, v, bytes);
    }
  };
  for (std::size_t i = first; i < first + count; ++i) {
    for (const std::vector<float>& ch : buffer.channels) {
      const float x = ch[i];
      if (format == SampleFormat::Float32) {
        put(std::bit_cast<std::uint32_t>(x));
      } else if (format == SampleFormat::Int8 && !BigEndian) {
        // WAV stores 8-bit samples unsigned, offset by 128.
        put(static_cast<std::uint64_t>(quantise(x, 8) + 128));
      } else {
        put(static_cast<std::uint32_t>(quantise(x, bits)));
      }
    }
  }
}

// ---------------------------------------------------------------- WAV reading

constexpr std::array<unsigned char, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bytes_per_sample = 0;  // container size
  std::uint32_t bits = 0;              // significant bits
  bool is_float = false;
};

std::expected<WavFormat, std::string> parse_fmt(const unsigned char* p, std::uint32_t len) {
  if (len < 16) return std::unexpected(std::string("fmt chunk too short"));
  WavFormat f;
  std::uint16_t tag = get_u16le(p);
  f.channels = get_u16le(p + 2);
  f.sample_rate = get_u32le(p + 4);
  const std::uint32_t byte_rate = get_u32le(p + 8);
  const std::uint16_t block_align = get_u16le(p + 12);
  std::uint32_t bits = get_u16le(p + 14);
  if (tag == 0xFFFE) {
    if (len < 40) return std::unexpected(std::string("extensible fmt chunk too short"));
    if (get_u16le(p + 16) < 22) return std::unexpected(std::string("bad fmt extension size"));
    const std::uint16_t valid_bits = get_u16le(p + 18);
    if (std::memcmp(p + 26, kGuidTail.data(), kGuidTail.size()) != 0) {
      return std::unexpected(std::string("unsupported sub-format"));
    }
    const std::uint16_t sub = get_u16le(p + 24);
    if (sub != 1 && sub != 3) return std::unexpected(std::string("unsupported sub-format"));
    if (bits == 0 || bits % 8 != 0) return std::unexpected(std::string("bad container size"));
    if (valid_bits != 0) {
      if (valid_bits > bits) return std::unexpected(std::string("valid bits exceed container"));
      bits = valid_bits;
    }
    tag = sub;
  }
  if (tag != 1 && tag != 3) return std::unexpected(std::string("unsupported format tag"));
  if (f.channels == 0) return std::unexpected(std::string("no channels"));
  if (f.sample_rate == 0) return std::unexpected(std::string("no sample rate"));
  if (block_align == 0 || block_align % f.channels != 0) {
    return std::unexpected(std::string("bad block align"));
  }
  f.bytes_per_sample = block_align / f.channels;
  if (bits == 0 || bits % 8 != 0 || bits > f.bytes_per_sample * 8) {
    return std::unexpected(std::string("bad bits per sample"));
  }
  if (static_cast<std::uint64_t>(byte_rate) !=
      static_cast<std::uint64_t>(block_align) * f.sample_rate) {
    return std::unexpected(std::string("byte rate does not match block align and sample rate"));
  }
  f.bits = bits;
  f.is_float = tag == 3;
  if (f.is_float) {
    if (f.bytes_per_sample != 4 || bits != 32) {
      return std::unexpected(std::string("unsupported float sample size"));
    }
  } else {
    const std::uint32_t b = f.bytes_per_sample;
    const bool ok = (b == 1 && bits == 8) || (b == 2 && bits == 16) || (b == 3 && bits == 24) ||
                    (b == 4 && (bits == 24 || bits == 32));
    if (!ok) return std::unexpected(std::string("unsupported sample size"));
  }
  return f;
}

// Converts `frames` whole frames into the channels' samples at `dst`.
void convert_wav_frames(const WavFormat& f, const unsigned char* src, std::size_t frames,
                        std::span<float* const> dst) {
  const std::size_t n = f.channels;
  const std::size_t bps = f.bytes_per_sample;
  const double scale = std::ldexp(1.0, -static_cast<int>(f.bits - 1));
  if (!f.is_float && bps == 2 && f.bits == 16) {
    // The common 16-bit case without the per-sample choice of format: a
    // 16-bit value times 2^-15 is exact in a float, as it is in a double.
    constexpr float kScale = 1.0f / 32768.0f;
    if (n == 1) {
      // One channel: a plain sweep that vectorises.
      float* out = dst[0];
      for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(static_cast<std::int16_t>(get_u16le(src + i * 2))) * kScale;
      return;
    }
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < n; ++c)
        dst[c][i] =
            static_cast<float>(static_cast<std::int16_t>(get_u16le(src + (i * n + c) * 2))) *
            kScale;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      const unsigned char* p = src + (i * n + c) * bps;
      float v = 0.0f;
      if (f.is_float) {
        v = std::bit_cast<float>(get_u32le(p));
      } else {
        std::int32_t s = 0;
        switch (bps) {
          case 1:
            s = static_cast<std::int32_t>(p[0]) - 128;
            break;
          case 2:
            s = static_cast<std::int16_t>(get_u16le(p));
            break;
          case 3:
            s = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                          static_cast<std::uint32_t>(p[1]) << 16 |
                                          static_cast<std::uint32_t>(p[2]) << 24) >>
                8;
            break;
          default: {
            const auto w = static_cast<std::int32_t>(get_u32le(p));
            // 24 significant bits sit in the upper three bytes of the container.
            s = f.bits == 24 ? (w >> 8) : w;
            break;
          }
        }
        v = static_cast<float>(static_cast<double>(s) * scale);
      }
      dst[c][i] = v;
    }
  }
}

// Converts one block of whole frames onto the ends of the channel vectors.
void convert_wav_block(const WavFormat& f, const unsigned char* src, std::size_t frames,
                       std::vector<std::vector<float>>& channels) {
  std::vector<float*> dst(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::size_t old = channels[c].size();
    channels[c].resize(old + frames);
    dst[c] = channels[c].data() + old;
  }
  convert_wav_frames(f, src, frames, dst);
}

// ---------------------------------------------------------------- AIFF reading

std::uint16_t get_u16be(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t get_u32be(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t get_u64be(const unsigned char* p) {
  return (static_cast<std::uint64_t>(get_u32be(p)) << 32) | get_u32be(p + 4);
}

// How the samples of an AIFF or uncompressed AIFC file are laid out.
struct AiffFormat {
  std::uint16_t channels = 0;
  std::uint32_t frames = 0;  // as COMM states them
  std::uint32_t sample_rate = 0;
  std::uint32_t bytes_per_sample = 0;
  enum class Kind : std::uint8_t { int_be, int_le, float_be } kind = Kind::int_be;
};

// The 80-bit extended sample rate as a whole number of hertz, rounded as the
// general decoder rounds it; none when it is not a positive rate that fits.
std::optional<std::uint32_t> extended_rate(const unsigned char* p) {
  const int exponent = static_cast<int>(get_u16be(p)) - 16383 - 63;
  const std::uint64_t mantissa = get_u64be(p + 2);
  if (exponent > 0 || exponent < -63) return std::nullopt;
  const int shift = -exponent;
  std::uint64_t rate = mantissa >> shift;
  if (shift > 0) rate += (mantissa >> (shift - 1)) & 1;
  if (rate == 0 || rate > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(rate);
}

std::expected<AiffFormat, std::string> parse_comm(const unsigned char* p, std::uint32_t len,
                                                  bool aifc) {
  if (len < (aifc ? 22u : 18u)) return std::unexpected(std::string("COMM chunk too short"));
  AiffFormat f;
  f.channels = get_u16be(p);
  f.frames = get_u32be(p + 2);
  const std::uint16_t bits = get_u16be(p + 6);
  const auto rate = extended_rate(p + 8);
  if (f.channels == 0) return std::unexpected(std::string("no channels"));
  if (!rate) return std::unexpected(std::string("no usable sample rate"));
  f.sample_rate = *rate;
  const std::string compression =
      aifc ? std::string(reinterpret_cast<const char*>(p + 18), 4) : "NONE";
  if (compression == "NONE" || compression == "twos") {
    // Integer samples of 1 to 32 bits, left-justified in whole bytes.
    if (bits == 0 || bits > 32) return std::unexpected(std::string("bad bits per sample"));
    f.bytes_per_sample = (bits + 7u) / 8u;
  } else if (compression == "sowt") {
    if (bits != 16) return std::unexpected(std::string("unsupported sample size"));
    f.bytes_per_sample = 2;
    f.kind = AiffFormat::Kind::int_le;
  } else if (compression == "fl32" || compression == "FL32") {
    f.bytes_per_sample = 4;
    f.kind = AiffFormat::Kind::float_be;
  } else if (compression == "fl64" || compression == "FL64") {
    f.bytes_per_sample = 8;
    f.kind = AiffFormat::Kind::float_be;
  } else {
    return std::unexpected(std::string("compressed samples"));
  }
  return f;
}

// Converts one block of whole frames into the channel vectors, with the
// scaling of the WAV path: integers over 2^(8 x bytes - 1).
void convert_aiff_block(const AiffFormat& f, const unsigned char* src, std::size_t frames,
                        std::vector<std::vector<float>>& channels) {
  const std::size_t n = f.channels;
  const std::size_t bps = f.bytes_per_sample;
  const double scale = std::ldexp(1.0, -static_cast<int>(8 * bps - 1));
  std::vector<float*> dst(n);
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t old = channels[c].size();
    channels[c].resize(old + frames);
    dst[c] = channels[c].data() + old;
  }
  if (f.kind == AiffFormat::Kind::int_be && bps == 2) {
    constexpr float kScale = 1.0f / 32768.0f;  // exact, as in the WAV path
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < n; ++c)
        dst[c][i] =
            static_cast<float>(static_cast<std::int16_t>(get_u16be(src + (i * n + c) * 2))) *
            kScale;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      const unsigned char* p = src + (i * n + c) * bps;
      float v = 0.0f;
      if (f.kind == AiffFormat::Kind::float_be) {
        v = bps == 4 ? std::bit_cast<float>(get_u32be(p))
                     : static_cast<float>(std::bit_cast<double>(get_u64be(p)));
      } else if (f.kind == AiffFormat::Kind::int_le) {
        v = static_cast<float>(static_cast<std::int16_t>(get_u16le(p))) * (1.0f / 32768.0f);
      } else {
        std::uint32_t u = 0;
        for (std::size_t b = 0; b < bps; ++b) u |= static_cast<std::uint32_t>(p[b]) << (24 - 8 * b);
        const std::int32_t s = static_cast<std::int32_t>(u) >> (32 - 8 * bps);
        v = static_cast<float>(static_cast<double>(s) * scale);
      }
      dst[c][i] = v;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- public

unsigned sample_format_bits(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int8:
      return 8;
    case SampleFormat::Int16:
      return 16;
    case SampleFormat::Int24:
      return 24;
    case SampleFormat::Int32:
    case SampleFormat::Float32:
      return 32;
  }
  return 16;
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
  if (name == "8") return SampleFormat::Int8;
  if (name == "16") return SampleFormat::Int16;
  if (name == "24") return SampleFormat::Int24;
  if (name == "32" || name == "32i") return SampleFormat::Int32;
  if (name == "32f" || name == "f32" || name == "float") return SampleFormat::Float32;
  return std::nullopt;
}

namespace {

// `frames` whole frames of the format from the file's position, read a
// block of about 64 KiB at a time and converted into the channels by
// `convert`; the failure's text when the file ends or fails first.
template <class Format>
std::expected<AudioBuffer, std::string> read_frames(
    std::FILE* file, const Format& f, std::uint64_t frames,
    void (*convert)(const Format&, const unsigned char*, std::size_t,
                    std::vector<std::vector<float>>&)) {
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(f.bytes_per_sample) * f.channels;
  AudioBuffer out;
  out.sample_rate = f.sample_rate;
  out.channels.resize(f.channels);
  for (auto& c : out.channels) c.reserve(frames);

  const std::uint64_t block_frames = std::max<std::uint64_t>(1, (1u << 16) / frame_bytes);
  std::vector<unsigned char> block(block_frames * frame_bytes);
  std::uint64_t left = frames;
  while (left > 0) {
    const std::uint64_t now = std::min(left, block_frames);
    const std::size_t bytes = now * frame_bytes;
    if (std::fread(block.data(), 1, bytes, file) != bytes) {
      return std::unexpected(std::ferror(file) ? detail::errno_text()
                                               : std::string("unexpected end of file"));
    }
    convert(f, block.data(), now, out.channels);
    left -= now;
  }
  return out;
}

// Data of at least two pieces is read in pieces on several threads, each
// piece converted where its frames go; the samples are the same whatever the
// number of threads.
constexpr std::uint64_t kReadPieceBytes = std::uint64_t{1} << 20;
constexpr unsigned kMaxReadThreads = 8;

// `frames` whole frames of the format from byte `at` of the file on, as
// read_frames reads them; the failure's text when the file ends or fails
// first (that of the first piece that failed).
std::expected<AudioBuffer, std::string> read_wav_frames(std::FILE* file, const WavFormat& f,
                                                        std::uint64_t frames, std::uint64_t at) {
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(f.bytes_per_sample) * f.channels;
  if (frames * frame_bytes < 2 * kReadPieceBytes)
    return read_frames(file, f, frames, convert_wav_block);
  AudioBuffer out;
  out.sample_rate = f.sample_rate;
  out.channels.resize(f.channels);
  std::vector<float*> dst(f.channels);
  for (std::size_t c = 0; c < f.channels; ++c) {
    std::vector<float>& samples = out.channels[c];
    samples.reserve(frames);
    hint_large_buffer(samples.data(), samples.capacity() * sizeof(float));
    prefault_large_buffer(samples.data(), samples.capacity() * sizeof(float));
    samples.resize(frames);
    dst[c] = samples.data();
  }
  const int fd = ::fileno(file);
  const std::uint64_t piece_frames = std::max<std::uint64_t>(1, kReadPieceBytes / frame_bytes);
  const std::uint64_t pieces = (frames + piece_frames - 1) / piece_frames;
  std::vector<std::string> failures(pieces);
  std::vector<char> failed(pieces, 0);
  // Piece k's frames read through `block` and converted where they go.
  const auto read_piece = [&](std::size_t k, unsigned char* block) {
    const std::uint64_t first = k * piece_frames;
    const std::uint64_t count = std::min(piece_frames, frames - first);
    const std::size_t bytes = count * frame_bytes;
    std::size_t done = 0;
    while (done < bytes) {
      const ::ssize_t got = ::pread(fd, block + done, bytes - done,
                                    static_cast<::off_t>(at + first * frame_bytes + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failed[k] = 1;
        failures[k] = got < 0 ? detail::errno_text() : std::string("unexpected end of file");
        return;
      }
      done += static_cast<std::size_t>(got);
    }
    std::vector<float*> to(dst);
    for (float*& p : to) p += first;
    convert_wav_frames(f, block, count, to);
  };
  // Each lane reads the pieces it takes through one block of its own, made
  // with its first piece: a block let go after every piece would go back to
  // the system and come back as fresh pages for the next. Lanes that no
  // thread takes find every piece taken.
  std::atomic<std::size_t> next{0};
  auto lane = [&](std::size_t) {
    std::unique_ptr<unsigned char[]> block;
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      try {
        // Left unset: the reads fill it whole before it is converted.
        if (!block) block.reset(new unsigned char[piece_frames * frame_bytes]);
        read_piece(k, block.get());
      } catch (const std::exception&) {
        failed[k] = 2;  // an allocation that failed: the caller's out-of-memory answer
      }
    }
  };
  run_jobs(std::min<std::uint64_t>(pieces, kMaxReadThreads), kMaxReadThreads, "nv-wav-read", lane);
  for (std::size_t k = 0; k < pieces; ++k) {
    if (failed[k] == 2) throw std::bad_alloc();
    if (failed[k] != 0) return std::unexpected(std::move(failures[k]));
  }
  return out;
}

// The WAV fast path proper; read_wav_file adds the catch around it.
std::expected<AudioBuffer, AudioError> read_wav(const std::filesystem::path& path,
                                                std::uint64_t max_samples) {
  const auto fail = [](std::string text) {
    return std::unexpected(AudioError::wav(std::move(text)));
  };
  auto opened = detail::open_regular_file(path);
  if (!opened) return fail(opened.error());
  FilePtr file(opened->file);
  const auto file_size = static_cast<std::uint64_t>(opened->size);

  unsigned char head[12];
  if (std::fread(head, 1, 12, file.get()) != 12) return fail("unexpected end of file");
  if (std::memcmp(head, "RIFF", 4) != 0) return fail("no RIFF tag found");
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return fail("no WAVE tag found");

  std::uint64_t pos = 12;
  std::optional<WavFormat> format;
  std::uint64_t data_len = 0;
  for (;;) {
    unsigned char ch[8];
    if (std::fread(ch, 1, 8, file.get()) != 8) return fail("no data chunk found");
    pos += 8;
    const std::uint32_t len = get_u32le(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (format) return fail("second fmt chunk");
      if (len > 4096) return fail("fmt chunk too long");
      std::vector<unsigned char> body(len);
      if (std::fread(body.data(), 1, len, file.get()) != len) return fail("unexpected end of file");
      pos += len;
      auto parsed = parse_fmt(body.data(), len);
      if (!parsed) return fail(parsed.error());
      format = *parsed;
      if (len % 2 != 0) {
        if (detail::seek_file(file.get(), 1, SEEK_CUR) != 0) return fail(detail::errno_text());
        ++pos;
      }
      continue;
    }
    if (std::memcmp(ch, "data", 4) == 0) {
      if (!format) return fail("data chunk before fmt chunk");
      data_len = len;
      break;
    }
    const std::uint64_t skip = static_cast<std::uint64_t>(len) + (len % 2);
    if (pos + skip > file_size) return fail("chunk runs past the end of the file");
    if (detail::seek_file(file.get(), static_cast<std::int64_t>(skip), SEEK_CUR) != 0) {
      return fail(detail::errno_text());
    }
    pos += skip;
  }

  const WavFormat& f = *format;
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(f.bytes_per_sample) * f.channels;
  if (data_len % f.bytes_per_sample != 0 || data_len % frame_bytes != 0) {
    return fail("data length is not a whole number of frames");
  }
  // A data chunk that claims more than the file holds (a recording cut off
  // before its header was finished) gives the frames that are there, as the
  // general decoder does; like the decoder, a cut inside a frame is an error.
  // Nothing is sized from the claim itself.
  const std::uint64_t present = file_size > pos ? file_size - pos : 0;
  if (data_len > present) {
    if (present % frame_bytes != 0) return fail("data chunk ends inside a frame");
    data_len = present;
  }
  const std::uint64_t frames = data_len / frame_bytes;
  if (frames == 0) return fail("no audio data");
  if (frames > max_samples / f.channels) return fail(detail::too_long_text(max_samples));

  auto out = read_wav_frames(file.get(), f, frames, pos);
  if (!out) return fail(std::move(out.error()));
  return std::move(*out);
}

// The AIFF fast path proper; read_aiff_file adds the catch around it. Only
// files whose layout is plain are read here (COMM before SSND, the sound
// data whole frames and all present, as many frames as COMM states); any
// other is left to the general decoder.
std::expected<AudioBuffer, AudioError> read_aiff(const std::filesystem::path& path,
                                                 std::uint64_t max_samples) {
  const auto fail = [](std::string text) {
    return std::unexpected(AudioError::decode(std::move(text)));
  };
  auto opened = detail::open_regular_file(path);
  if (!opened) return std::unexpected(AudioError::io(opened.error()));
  FilePtr file(opened->file);
  const auto file_size = static_cast<std::uint64_t>(opened->size);

  unsigned char head[12];
  if (std::fread(head, 1, 12, file.get()) != 12) return fail("unexpected end of file");
  if (std::memcmp(head, "FORM", 4) != 0) return fail("no FORM tag found");
  const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
  if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return fail("no AIFF tag found");

  std::uint64_t pos = 12;
  std::optional<AiffFormat> format;
  std::uint64_t data_len = 0;
  for (;;) {
    unsigned char ch[8];
    if (std::fread(ch, 1, 8, file.get()) != 8) return fail("no SSND chunk found");
    pos += 8;
    const std::uint32_t len = get_u32be(ch + 4);
    if (std::memcmp(ch, "COMM", 4) == 0) {
      if (format) return fail("second COMM chunk");
      if (len > 4096) return fail("COMM chunk too long");
      std::vector<unsigned char> body(len);
      if (std::fread(body.data(), 1, len, file.get()) != len) return fail("unexpected end of file");
      pos += len;
      auto parsed = parse_comm(body.data(), len, aifc);
      if (!parsed) return fail(parsed.error());
      format = *parsed;
      if (len % 2 != 0) {
        if (detail::seek_file(file.get(), 1, SEEK_CUR) != 0) return fail(detail::errno_text());
        ++pos;
      }
      continue;
    }
    if (std::memcmp(ch, "SSND", 4) == 0) {
      if (!format) return fail("SSND chunk before COMM chunk");
      unsigned char offsets[8];
      if (len < 8 || std::fread(offsets, 1, 8, file.get()) != 8)
        return fail("SSND chunk too short");
      pos += 8;
      const std::uint32_t offset = get_u32be(offsets);
      if (offset > len - 8) return fail("SSND offset past the chunk");
      if (offset > 0) {
        if (detail::seek_file(file.get(), offset, SEEK_CUR) != 0) return fail(detail::errno_text());
        pos += offset;
      }
      data_len = len - 8 - offset;
      break;
    }
    const std::uint64_t skip = static_cast<std::uint64_t>(len) + (len % 2);
    if (pos + skip > file_size) return fail("chunk runs past the end of the file");
    if (detail::seek_file(file.get(), static_cast<std::int64_t>(skip), SEEK_CUR) != 0) {
      return fail(detail::errno_text());
    }
    pos += skip;
  }

  const AiffFormat& f = *format;
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(f.bytes_per_sample) * f.channels;
  if (data_len > file_size - std::min(pos, file_size)) return fail("SSND chunk runs past the end");
  if (data_len % frame_bytes != 0) return fail("sound data is not a whole number of frames");
  const std::uint64_t frames = data_len / frame_bytes;
  if (frames != f.frames) return fail("frame count differs from the sound data");
  if (frames == 0) return fail("no audio data");
  if (frames > max_samples / f.channels) {
    return std::unexpected(AudioError::unsupported(detail::too_long_text(max_samples)));
  }

  auto out = read_frames(file.get(), f, frames, convert_aiff_block);
  if (!out) return fail(std::move(out.error()));
  return std::move(*out);
}

}  // namespace

std::expected<AudioBuffer, AudioError> read_aiff_file(const std::filesystem::path& path) {
  return catch_out_of_memory([&] { return read_aiff(path, max_decoded_samples); },
                             [] { return AudioError::decode(out_of_memory_text()); });
}

std::expected<AudioBuffer, AudioError> read_wav_file(const std::filesystem::path& path) {
  return catch_out_of_memory([&] { return read_wav(path, max_decoded_samples); },
                             [] { return AudioError::wav(out_of_memory_text()); });
}

std::expected<AudioBuffer, AudioError> load_audio(const std::filesystem::path& path) {
  // The extension as UTF-8: string() would throw on Windows for a name that
  // the narrow code page cannot spell.
  const std::u8string ext8 = path.extension().u8string();
  const std::string ext(ext8.begin(), ext8.end());
  if (ext.size() > 1 && is_valid_utf8(ext)) {
    std::string lower = ext.substr(1);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "wav" || lower == "wave") {
      auto wav = read_wav_file(path);
      if (wav) return wav;
      // Audio past the length cap is past it on every path: the general
      // decoder would only decode up to the cap to say the same.
      if (wav.error().message == detail::too_long_text(max_decoded_samples)) {
        return std::unexpected(AudioError::unsupported(wav.error().message));
      }
      // Whatever else the fast path refuses, the general decoder may still read.
    } else if (lower == "aif" || lower == "aiff" || lower == "aifc") {
      auto aiff = read_aiff_file(path);
      if (aiff) return aiff;
      // A name that is no readable file, or audio past the length cap, is
      // that on every path; a layout the fast path leaves alone goes on to
      // the general decoder, whose answer is the one given.
      if (aiff.error().kind != AudioErrorKind::decode) return aiff;
    }
  }
  return detail::decode_with_ffmpeg(path, max_decoded_samples);
}

std::expected<void, AudioError> write_wav(const std::filesystem::path& path,
                                          const AudioBuffer& buffer, SampleFormat format) {
  const auto fail = [](std::string text) {
    return std::unexpected(AudioError::wav(std::move(text)));
  };
  auto frames = check_buffer(buffer);
  if (!frames) return fail(frames.error());
  const std::uint64_t channels = buffer.channels.size();
  const unsigned bits = sample_format_bits(format);
  const std::uint64_t bytes = bits / 8;
  const bool extensible = channels > 2 || bits > 16;
  const std::uint64_t header = extensible ? 68 : 44;
  const std::uint64_t block_align = channels * bytes;
  const std::uint64_t byte_rate = block_align * buffer.sample_rate;
  const std::uint64_t data_len = static_cast<std::uint64_t>(*frames) * block_align;
  if (block_align > 0xFFFF) return fail("too many channels for the sample format");
  if (byte_rate > 0xFFFFFFFFu) return fail("byte rate does not fit in 32 bits");
  if (header - 8 + data_len > 0xFFFFFFFFu) return fail("audio too long for a WAV file");

  std::string out;
  out.reserve(header);
  out += "RIFF";
  put_le(out, header - 8 + data_len, 4);
  out += "WAVEfmt ";
  put_le(out, extensible ? 40 : 16, 4);
  put_le(out, extensible ? 0xFFFE : 1, 2);
  put_le(out, channels, 2);
  put_le(out, buffer.sample_rate, 4);
  put_le(out, byte_rate, 4);
  put_le(out, block_align, 2);
  put_le(out, bits, 2);
  if (extensible) {
    put_le(out, 22, 2);
    put_le(out, bits, 2);
    const std::uint64_t mask_bits = std::min<std::uint64_t>(channels, 18);
    put_le(out, (std::uint64_t{1} << mask_bits) - 1, 4);
    out.push_back(format == SampleFormat::Float32 ? '\x03' : '\x01');
    out.push_back('\0');
    out.append(reinterpret_cast<const char*>(kGuidTail.data()), kGuidTail.size());
  }
  out += "data";
  put_le(out, data_len, 4);

  detail::ReplacingFile file;
  if (auto r = file.open(path); !r) return fail(r.error());
  if (auto r = file.write(out.data(), out.size()); !r) return fail(r.error());
  const std::size_t chunk = std::max<std::size_t>(1, (1u << 16) / block_align);
  for (std::size_t first = 0; first < *frames; first += chunk) {
    out.clear();
    encode_frames<false>(out, buffer, format, first, std::min(chunk, *frames - first));
    if (auto r = file.write(out.data(), out.size()); !r) return fail(r.error());
  }
  if (auto r = file.commit(); !r) return fail(r.error());
  return {};
}

std::expected<void, AudioError> write_aiff(const std::filesystem::path& path,
                                           const AudioBuffer& buffer, SampleFormat format) {
  auto frames = check_buffer(buffer);
  if (!frames) return std::unexpected(AudioError::unsupported(frames.error()));
  const bool aifc = format == SampleFormat::Float32;
  const std::uint64_t channels = buffer.channels.size();
  const unsigned bits = sample_format_bits(format);
  const std::uint64_t data_len = static_cast<std::uint64_t>(*frames) * channels * (bits / 8);
  const std::uint64_t header = aifc ? 76 : 54;
  const std::uint64_t total = header + data_len + ((header + data_len) % 2);
  if (*frames > 0xFFFFFFFFu || total - 8 > 0xFFFFFFFFu) {
    return std::unexpected(AudioError::unsupported("audio too long for an AIFF file"));
  }

  std::string out;
  out.reserve(total);
  out += "FORM";
  put_be(out, total - 8, 4);
  out += aifc ? "AIFC" : "AIFF";
  if (aifc) {
    out += "FVER";
    put_be(out, 4, 4);
    put_be(out, 0xA2805140u, 4);
  }
  out += "COMM";
  put_be(out, aifc ? 28 : 18, 4);
  put_be(out, channels, 2);
  put_be(out, *frames, 4);
  put_be(out, bits, 2);
  // The sample rate as an 80-bit extended float.
  if (buffer.sample_rate == 0) {
    out.append(10, '\0');
  } else {
    std::uint64_t m = buffer.sample_rate;
    std::uint64_t e = 16383 + 63;
    while ((m & (std::uint64_t{1} << 63)) == 0) {
      m <<= 1;
      --e;
    }
    put_be(out, e, 2);
    put_be(out, m, 8);
  }
  if (aifc) {
    out += "fl32";
    out.push_back('\x04');
    out += "fl32";
    out.push_back('\0');
  }
  out += "SSND";
  put_be(out, data_len + 8, 4);
  put_be(out, 0, 4);
  put_be(out, 0, 4);
  encode_frames<true>(out, buffer, format, 0, *frames);
  if (out.size() % 2 != 0) out.push_back('\0');

  detail::ReplacingFile file;
  if (auto r = file.open(path); !r) return std::unexpected(AudioError::io(r.error()));
  if (auto r = file.write(out.data(), out.size()); !r) {
    return std::unexpected(AudioError::io(r.error()));
  }
  if (auto r = file.commit(); !r) return std::unexpected(AudioError::io(r.error()));
  return {};
}

}  // namespace nv
