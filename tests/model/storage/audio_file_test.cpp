// Audio files: decoding every supported format (fixtures made by sox and
// ffmpeg at run time), the WAV fast path on hand-made files, and the WAV and
// AIFF/AIFC writers judged by ffprobe, sox and ffmpeg's own decoding.

#include "model/storage/audio_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/storage/audio_buffer.hpp"
#include "model/storage/detail/ffmpeg_decoder.hpp"
#include "model/storage/detail/ffmpeg_library.hpp"
#include "model/storage/storage_test_support.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv {
namespace {

using test::have_tool;
using test::read_bytes;
using test::run;
using test::ScratchDir;
using test::sh_quote;
using test::write_bytes;

std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A WAV file by hand: fmt body as given, then the data chunk.
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t container_bytes, std::uint16_t bits, const std::string& data,
                      std::uint16_t valid_bits = 0, std::uint16_t sub_format = 1) {
  const std::uint32_t align = channels * container_bytes;
  std::string fmt =
      le(tag, 2) + le(channels, 2) + le(rate, 4) + le(align * rate, 4) + le(align, 2) + le(bits, 2);
  if (tag == 0xFFFE) {
    fmt += le(22, 2) + le(valid_bits, 2) + le(3, 4) + le(sub_format, 2);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVE";
  body += "fmt " + le(fmt.size(), 4) + fmt;
  body += "data" + le(data.size(), 4) + data;
  return "RIFF" + le(body.size(), 4) + body;
}

// Decodes a file to interleaved f32 with ffmpeg, the judge of our decoding.
std::vector<float> ffmpeg_f32(const std::filesystem::path& file) {
  const auto r = run("ffmpeg -v error -i " + sh_quote(file) + " -f f32le -");
  EXPECT_EQ(r.status, 0) << file;
  return test::floats_from_bytes(r.out);
}

struct Probe {
  std::string codec;
  unsigned rate = 0;
  unsigned channels = 0;
  long long frames = -1;
};

Probe ffprobe(const std::filesystem::path& file) {
  const auto r =
      run("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
          "stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 " +
          sh_quote(file));
  Probe p;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "codec_name") p.codec = v;
      if (k == "sample_rate") p.rate = static_cast<unsigned>(std::stoul(v));
      if (k == "channels") p.channels = static_cast<unsigned>(std::stoul(v));
      if (k == "duration_ts" && v != "N/A") p.frames = std::stoll(v);
    }
    at = end + 1;
  }
  return p;
}

AudioBuffer test_signal(std::uint32_t rate, std::size_t channels, std::size_t frames) {
  AudioBuffer b = audio_buffer_silence(rate, channels, frames);
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < frames; ++i) {
      b.channels[c][i] = static_cast<float>(
          0.8 * std::sin(2.0 * M_PI * (220.0 * (c + 1)) * static_cast<double>(i) / rate));
    }
  }
  return b;
}

class AudioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("sox")) {
      GTEST_SKIP() << "ffmpeg, ffprobe and sox are needed";
    }
    ASSERT_FALSE(dir.path().empty());
  }
  ScratchDir dir;
};

// ---------------------------------------------------------------- decoding

TEST_F(AudioFiles, DecodesEveryFormatMadeByOutsideTools) {
  // The reference: 0.75 s of two tones in stereo, 16 bits, made by sox.
  const auto ref_path = dir / "ref.wav";
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(ref_path) +
                " synth 0.75 sine 440 sine 660 gain -3")
                .status,
            0);
  auto ref = read_wav_file(ref_path);
  ASSERT_TRUE(ref.has_value());
  ASSERT_EQ(ref->channels.size(), 2u);
  const std::size_t ref_frames = audio_frames(*ref);
  ASSERT_EQ(ref_frames, 33075u);

  struct Case {
    const char* name;
    const char* file;
    const char* ffmpeg_args;  // output options of the conversion
    bool exact;               // lossless: same samples as the reference
  };
  const Case cases[] = {
      {"wav s16", "a.wav", "-c:a pcm_s16le", true},
      {"wav s24 (capital extension)", "b.WAV", "-c:a pcm_s24le", true},
      {"wave f32", "c.wave", "-c:a pcm_f32le -f wav", true},
      {"wav f64 (fast path refuses, decoder reads)", "d.wav", "-c:a pcm_f64le", true},
      {"aiff s16", "e.aiff", "-c:a pcm_s16be", true},
      {"caf s16", "f.caf", "-c:a pcm_s16le", true},
      {"flac", "g.flac", "-c:a flac", true},
      {"m4a alac", "h.m4a", "-c:a alac", true},
      {"m4a aac", "i.m4a", "-c:a aac -b:a 160k", false},
      {"ogg vorbis", "j.ogg", "-c:a libvorbis -q:a 6", false},
      {"mp3", "k.mp3", "-c:a libmp3lame -b:a 192k", false},
      {"no extension (flac)", "noext", "-c:a flac -f flac", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file;
    ASSERT_EQ(run("ffmpeg -v error -y -i " + sh_quote(ref_path) + " " + c.ffmpeg_args + " " +
                  sh_quote(path))
                  .status,
              0);
    auto got = load_audio(path);
    ASSERT_TRUE(got.has_value()) << to_string(got.error());
    EXPECT_EQ(got->sample_rate, 44100u);
    ASSERT_EQ(got->channels.size(), 2u);
    ASSERT_TRUE(audio_channels_consistent(*got));
    const std::size_t frames = audio_frames(*got);
    if (c.exact) {
      ASSERT_EQ(frames, ref_frames);
      EXPECT_EQ(got->channels, ref->channels);
      // And sample for sample what ffmpeg itself decodes.
      EXPECT_EQ(interleave_channels(*got), ffmpeg_f32(path));
    } else {
      // Lossy codecs add priming and padding: the length is near, never pinned.
      EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(ref_frames), 4096.0);
      // The level of each channel survives the codec within a dB or so.
      for (std::size_t ch = 0; ch < 2; ++ch) {
        double a = 0, b = 0;
        for (float v : ref->channels[ch]) a += double(v) * v;
        for (float v : got->channels[ch]) b += double(v) * v;
        const double ra = std::sqrt(a / ref_frames), rb = std::sqrt(b / frames);
        EXPECT_NEAR(rb / ra, 1.0, 0.12) << "channel " << ch;
      }
      // The drained decoder delivers everything ffmpeg delivers.
      EXPECT_EQ(frames * 2, ffmpeg_f32(path).size());
    }
  }
}

TEST_F(AudioFiles, DecoderFailuresAreReported) {
  const auto garbage = dir / "garbage.mp3";
  write_bytes(garbage, std::string(5000, '\x5A'));
  const auto video = dir / "video.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i color=c=black:s=16x16:d=0.2 -c:v mjpeg " +
                sh_quote(video))
                .status,
            0);
  const auto empty = dir / "empty.flac";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 0 -c:a flac " +
                sh_quote(empty))
                .status,
            0);
  // A playlist naming another file: the decoder must not follow it.
  const auto secret = dir / "secret.wav";
  write_bytes(secret, wav_bytes(1, 1, 8000, 2, 16, std::string(200, '\x10')));
  const auto playlist = dir / "list.wav";
  write_bytes(playlist, "ffconcat version 1.0\nfile '" + secret.string() + "'\n");

  struct Case {
    const char* name;
    std::filesystem::path path;
    AudioErrorKind kind;
    const char* text;  // exact text, or empty to skip
  };
  const Case cases[] = {
      {"missing file", dir / "nope.ogg", AudioErrorKind::io, "io: No such file or directory"},
      {"garbage", garbage, AudioErrorKind::decode, ""},
      {"video only", video, AudioErrorKind::decode, "decode: no audio track"},
      {"concat list", playlist, AudioErrorKind::decode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = load_audio(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << to_string(got.error());
    if (*c.text != '\0') {
      EXPECT_EQ(to_string(got.error()), c.text);
    }
  }

  // A container with a track but no packets holds nothing to edit: an error,
  // not an empty success.
  auto none = load_audio(empty);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(to_string(none.error()), "decode: no audio data");
}

TEST_F(AudioFiles, LyingDurationBoundsTheFirstReservation) {
  // Eight channels of noise in FLAC, whose STREAMINFO then claims 2^36 - 1
  // frames: what is reserved before decoding follows the file's size over all
  // channels together, never the claim (nor the size once per channel).
  const auto path = dir / "lying.flac";
  ASSERT_EQ(run("sox -n -r 48000 -c 8 -b 16 " + sh_quote(path) + " synth 0.1 whitenoise").status,
            0);
  std::string bytes = read_bytes(path);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  // Total samples: the low 4 bits of byte 21 and bytes 22 to 25.
  bytes[21] = static_cast<char>(static_cast<unsigned char>(bytes[21]) | 0x0F);
  bytes.replace(22, 4, std::string(4, '\xFF'));
  write_bytes(path, bytes);

  auto got = load_audio(path);
  ASSERT_TRUE(got.has_value()) << to_string(got.error());
  ASSERT_EQ(got->channels.size(), 8u);
  EXPECT_EQ(audio_frames(*got), 4800u);
  for (const std::vector<float>& c : got->channels) {
    EXPECT_LE(c.capacity() * 8, bytes.size() * 4);
  }
}

// ---------------------------------------------------------------- WAV fast path

TEST_F(AudioFiles, WavFastPathScalesEachSampleLayout) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<float> expect;  // channel 0
  };
  const Case cases[] = {
      {"8-bit: 0, 255, 128",
       wav_bytes(1, 1, 8000, 1, 8, std::string("\x00\xFF\x80", 3)),
       {-1.0f, 0.9921875f, 0.0f}},
      {"16-bit: 32767, -32768",
       wav_bytes(1, 1, 8000, 2, 16, le(32767, 2) + le(0x8000, 2)),
       {32767.0f / 32768.0f, -1.0f}},
      {"24-bit packed",
       wav_bytes(1, 1, 8000, 3, 24, le(0x123456, 3) + le(0xFFFFFF, 3)),
       {static_cast<float>(0x123456 / 8388608.0), static_cast<float>(-1 / 8388608.0)}},
      // 24 valid bits in a 4-byte container: the upper three bytes carry the
      // sample, the lowest byte is padding (here deliberately not zero).
      {"24-bit in 4 bytes, extensible",
       wav_bytes(0xFFFE, 1, 8000, 4, 32, le(0x123456AB, 4) + le(0xFFFFFF00, 4), 24),
       {static_cast<float>(0x123456 / 8388608.0), static_cast<float>(-1 / 8388608.0)}},
      {"24-bit in 4 bytes, plain", wav_bytes(1, 1, 8000, 4, 24, le(0x80000000u, 4)), {-1.0f}},
      {"32-bit",
       wav_bytes(1, 1, 8000, 4, 32, le(0x7FFFFFFF, 4)),
       {static_cast<float>(2147483647.0 / 2147483648.0)}},
      {"float",
       wav_bytes(3, 1, 8000, 4, 32, le(std::bit_cast<std::uint32_t>(-0.25f), 4)),
       {-0.25f}},
      {"float extensible",
       wav_bytes(0xFFFE, 1, 8000, 4, 32, le(std::bit_cast<std::uint32_t>(0.5f), 4), 32, 3),
       {0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "x.wav";
    write_bytes(path, c.file);
    auto got = read_wav_file(path);
    ASSERT_TRUE(got.has_value()) << to_string(got.error());
    ASSERT_EQ(got->channels.size(), 1u);
    EXPECT_EQ(got->channels[0], c.expect);
    EXPECT_EQ(got->sample_rate, 8000u);
  }
}

// Data of a few megabytes is read in pieces on several threads, or on one
// that reads every piece through the same block: every sample lands where it
// belongs, for each layout, a last piece shorter than the others and frames
// that straddle the pieces' byte cuts; ffmpeg judges one of them.
TEST_F(AudioFiles, WavFastPathReadsLongDataInPieces) {
  const unsigned machine_limit = job_thread_limit();
  struct RestoreLimit {
    unsigned limit;
    ~RestoreLimit() { set_job_thread_limit(limit); }
  } restore{machine_limit};
  struct Case {
    const char* name;
    std::uint16_t tag, channels, container, bits, valid;
  };
  const Case cases[] = {
      {"8-bit mono", 1, 1, 1, 8, 0},
      {"16-bit mono", 1, 1, 2, 16, 0},
      {"16-bit stereo", 1, 2, 2, 16, 0},
      {"24-bit, 3 channels", 1, 3, 3, 24, 0},
      {"24 in 32, extensible", 0xFFFE, 2, 4, 32, 24},
      {"32-bit, 5 channels", 1, 5, 4, 32, 0},
      {"float stereo", 3, 2, 4, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frame_bytes = std::size_t{c.channels} * c.container;
    const std::size_t frames = (std::size_t{5} << 19) / frame_bytes + 7;  // 2.5 MB and a bit
    const unsigned bits = c.valid != 0 ? c.valid : c.bits;
    std::string data;
    data.reserve(frames * frame_bytes);
    std::vector<std::vector<float>> expect(c.channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        if (c.tag == 3) {
          const float v = std::sin(0.001f * static_cast<float>(i) + static_cast<float>(ch));
          data += le(std::bit_cast<std::uint32_t>(v), 4);
          expect[ch][i] = v;
          continue;
        }
        const std::uint64_t raw =
            (i * 2654435761u + ch * 40503u) & ((std::uint64_t{1} << bits) - 1);
        const std::int64_t value =
            bits == 8 ? static_cast<std::int64_t>(raw) - 128
                      : (raw >= (std::uint64_t{1} << (bits - 1))
                             ? static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits)
                             : static_cast<std::int64_t>(raw));
        const std::uint64_t stored = c.container * 8 > bits ? raw << (c.container * 8 - bits) : raw;
        data += le(stored, c.container);
        expect[ch][i] = static_cast<float>(static_cast<double>(value) *
                                           std::ldexp(1.0, 1 - static_cast<int>(bits)));
      }
    }
    const auto path = dir / "long.wav";
    write_bytes(path, wav_bytes(c.tag, c.channels, 48000, c.container, c.bits, data, c.valid));
    for (const unsigned limit : {machine_limit, 1u}) {
      SCOPED_TRACE(limit == 1 ? "one thread" : "the machine's threads");
      set_job_thread_limit(limit);
      auto got = read_wav_file(path);
      ASSERT_TRUE(got.has_value()) << to_string(got.error());
      EXPECT_EQ(got->sample_rate, 48000u);
      EXPECT_EQ(got->channels, expect);
      if (c.bits == 16 && c.channels == 2 && limit != 1) {
        EXPECT_EQ(interleave_channels(*got), ffmpeg_f32(path));
      }
    }
  }
}

TEST_F(AudioFiles, WavFastPathDistributesChannelsAndAgreesWithFfmpeg) {
  // Extensible 24-in-32 written by ffmpeg itself: its layout must match ours.
  const auto path = dir / "s24in32.wav";
  ASSERT_EQ(run("sox -n -r 48000 -c 3 -b 16 " + sh_quote(dir / "src.wav") +
                " synth 0.1 sine 300 sine 500 sine 700")
                .status,
            0);
  ASSERT_EQ(run("ffmpeg -v error -y -i " + sh_quote(dir / "src.wav") +
                " -c:a pcm_s32le -bits_per_raw_sample 24 " + sh_quote(path))
                .status,
            0);
  auto got = read_wav_file(path);
  ASSERT_TRUE(got.has_value()) << to_string(got.error());
  ASSERT_EQ(got->channels.size(), 3u);
  EXPECT_EQ(audio_frames(*got), 4800u);
  EXPECT_EQ(interleave_channels(*got), ffmpeg_f32(path));
}

TEST_F(AudioFiles, WavFastPathRefusesBadHeaders) {
  const std::string ok16 = wav_bytes(1, 2, 8000, 2, 16, std::string(8, '\0'));
  std::string bad_rate = ok16;
  bad_rate.replace(28, 4, le(12345, 4));  // byte rate != block align x rate
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"not RIFF", "RIFX" + ok16.substr(4)},
      {"not WAVE", ok16.substr(0, 8) + "AVI " + ok16.substr(12)},
      {"no channels", wav_bytes(1, 0, 8000, 2, 16, "")},
      {"byte rate", bad_rate},
      {"partial frame", wav_bytes(1, 2, 8000, 2, 16, std::string(6, '\0'))},
      {"64-bit float", wav_bytes(3, 1, 8000, 8, 64, std::string(8, '\0'))},
      {"20 bits in 3 bytes", wav_bytes(1, 1, 8000, 3, 20, std::string(3, '\0'))},
      {"bits beyond container", wav_bytes(1, 1, 8000, 2, 24, std::string(2, '\0'))},
      {"truncated header", ok16.substr(0, 30)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "bad.wav";
    write_bytes(path, c.file);
    auto got = read_wav_file(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, AudioErrorKind::wav) << to_string(got.error());
  }

  // load_audio hands a refused WAV to the general decoder; only that
  // decoder's verdict counts.
  const auto path = dir / "f64.wav";
  write_bytes(path, wav_bytes(3, 1, 8000, 8, 64, std::string(16, '\0')));
  auto got = load_audio(path);
  ASSERT_TRUE(got.has_value()) << to_string(got.error());
  EXPECT_EQ(got->channels.size(), 1u);
  EXPECT_EQ(audio_frames(*got), 2u);
}

// ---------------------------------------------------------------- writers

TEST_F(AudioFiles, WrittenFilesReadBackByOutsideTools) {
  struct Case {
    const char* name;
    bool aiff;
    SampleFormat format;
    std::size_t channels;
    const char* codec;   // as ffprobe names it
    std::size_t header;  // bytes before the samples
  };
  const Case cases[] = {
      {"wav 8 mono", false, SampleFormat::Int8, 1, "pcm_u8", 44},
      {"wav 16 stereo", false, SampleFormat::Int16, 2, "pcm_s16le", 44},
      {"wav 16 three channels", false, SampleFormat::Int16, 3, "pcm_s16le", 68},
      {"wav 24 mono", false, SampleFormat::Int24, 1, "pcm_s24le", 68},
      {"wav 32 stereo", false, SampleFormat::Int32, 2, "pcm_s32le", 68},
      {"wav float stereo", false, SampleFormat::Float32, 2, "pcm_f32le", 68},
      {"aiff 8 mono", true, SampleFormat::Int8, 1, "pcm_s8", 54},
      {"aiff 16 stereo", true, SampleFormat::Int16, 2, "pcm_s16be", 54},
      {"aiff 24 stereo", true, SampleFormat::Int24, 2, "pcm_s24be", 54},
      {"aiff 32 mono", true, SampleFormat::Int32, 1, "pcm_s32be", 54},
      {"aifc float stereo", true, SampleFormat::Float32, 2, "pcm_f32be", 76},
  };
  const std::size_t frames = 4411;  // odd, so 8-bit mono AIFF needs its pad byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioBuffer buffer = test_signal(44100, c.channels, frames);
    const auto path = dir / (c.aiff ? "out.aiff" : "out.wav");
    auto written = c.aiff ? write_aiff(path, buffer, c.format) : write_wav(path, buffer, c.format);
    ASSERT_TRUE(written.has_value()) << to_string(written.error());

    const std::string bytes = read_bytes(path);
    const std::size_t bytes_per = sample_format_bits(c.format) / 8;
    const std::size_t data = frames * c.channels * bytes_per;
    EXPECT_EQ(bytes.size(), c.header + data + (c.aiff ? data % 2 : 0));

    const Probe p = ffprobe(path);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, 44100u);
    EXPECT_EQ(p.channels, c.channels);
    const auto sox = run("sox --i -s " + sh_quote(path));
    EXPECT_EQ(sox.out, std::to_string(frames) + "\n");

    // Decoded by ffmpeg: the quantised samples, within one code.
    const std::vector<float> decoded = ffmpeg_f32(path);
    const std::vector<float> original = interleave_channels(buffer);
    ASSERT_EQ(decoded.size(), original.size());
    const double step = c.format == SampleFormat::Float32
                            ? 0.0
                            : std::ldexp(1.0, 1 - static_cast<int>(sample_format_bits(c.format)));
    double worst = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      worst = std::max(worst, std::abs(double(decoded[i]) - original[i]));
    }
    EXPECT_LE(worst, step * 0.5 + 1e-7);
    // And our own reader gives what ffmpeg gives.
    auto ours = load_audio(path);
    ASSERT_TRUE(ours.has_value()) << to_string(ours.error());
    EXPECT_EQ(interleave_channels(*ours), decoded);
  }
}

TEST_F(AudioFiles, QuantisationClampsAndZeroesNaN) {
  AudioBuffer b;
  b.sample_rate = 8000;
  b.channels = {{1.5f, -1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), -7.0f,
                 std::numeric_limits<float>::infinity()}};
  struct Case {
    SampleFormat format;
    std::vector<std::int64_t> codes;
  };
  const Case cases[] = {
      {SampleFormat::Int8, {255, 0, 255, 128, 0, 255}},  // unsigned in WAV
      {SampleFormat::Int16, {32767, -32768, 32767, 0, -32768, 32767}},
      {SampleFormat::Int24, {8388607, -8388608, 8388607, 0, -8388608, 8388607}},
      {SampleFormat::Int32, {2147483647, -2147483648LL, 2147483647, 0, -2147483648LL, 2147483647}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sample_format_bits(c.format));
    const auto path = dir / "q.wav";
    ASSERT_TRUE(write_wav(path, b, c.format).has_value());
    const std::string bytes = read_bytes(path);
    const std::size_t n = sample_format_bits(c.format) / 8;
    const std::size_t header = n <= 2 ? 44 : 68;
    ASSERT_EQ(bytes.size(), header + 6 * n);
    for (std::size_t i = 0; i < 6; ++i) {
      std::uint64_t raw = 0;
      for (std::size_t k = 0; k < n; ++k) {
        raw |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[header + i * n + k]))
               << (8 * k);
      }
      std::int64_t v = static_cast<std::int64_t>(raw);
      if (c.format != SampleFormat::Int8 && (raw >> (8 * n - 1)) != 0) {
        v -= static_cast<std::int64_t>(1) << (8 * n);
      }
      EXPECT_EQ(v, c.codes[i]) << "sample " << i;
    }
  }
}

TEST_F(AudioFiles, AiffLayoutDetails) {
  // 8-bit mono with an odd frame count: one pad byte, counted by FORM only.
  AudioBuffer odd = audio_buffer_silence(44100, 1, 3);
  const auto a = dir / "odd.aiff";
  ASSERT_TRUE(write_aiff(a, odd, SampleFormat::Int8).has_value());
  const std::string ab = read_bytes(a);
  ASSERT_EQ(ab.size(), 54u + 3 + 1);
  EXPECT_EQ(be32(ab, 4), ab.size() - 8);
  EXPECT_EQ(be32(ab, 42), 3u + 8);
  EXPECT_EQ(ab.back(), '\0');
  EXPECT_EQ(ab.substr(28, 10), std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));

  // Float AIFC, 48 kHz stereo: FVER, a 28-byte COMM body, samples at 76.
  AudioBuffer st = audio_buffer_silence(48000, 2, 2);
  st.channels[0][0] = 0.25f;
  const auto c = dir / "f.aifc";
  ASSERT_TRUE(write_aiff(c, st, SampleFormat::Float32).has_value());
  const std::string cb = read_bytes(c);
  EXPECT_EQ(cb.substr(8, 8), "AIFCFVER");
  EXPECT_EQ(be32(cb, 28), 28u);
  EXPECT_EQ(cb.substr(40, 10), std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10));
  EXPECT_EQ(cb.substr(50, 10), std::string("fl32\x04"
                                           "fl32\0",
                                           10));
  EXPECT_EQ(be32(cb, 76), std::bit_cast<std::uint32_t>(0.25f));
  EXPECT_EQ(cb.size(), 76u + 16);

  // WAV field checks of the extensible form.
  const auto w = dir / "e.wav";
  ASSERT_TRUE(write_wav(w, audio_buffer_silence(48000, 20, 1), SampleFormat::Int16).has_value());
  const std::string wb = read_bytes(w);
  EXPECT_EQ(le32(wb, 40), (1u << 18) - 1);  // channel mask: at most 18 bits
  EXPECT_EQ(le32(wb, 4), wb.size() - 8);
  EXPECT_EQ(le32(wb, 64), 40u);
}

TEST_F(AudioFiles, WritersRefuseBadBuffersAndKeepTheOldFile) {
  AudioBuffer none;
  none.sample_rate = 44100;
  AudioBuffer ragged = audio_buffer_silence(44100, 2, 10);
  ragged.channels[1].resize(9);
  struct Case {
    const char* name;
    AudioBuffer buffer;
  };
  const Case cases[] = {{"no channels", none}, {"unequal channels", ragged}};
  const auto wav = dir / "keep.wav";
  const auto aiff = dir / "keep.aiff";
  write_bytes(wav, "old wav");
  write_bytes(aiff, "old aiff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = write_wav(wav, c.buffer, SampleFormat::Int16);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind, AudioErrorKind::wav);
    auto a = write_aiff(aiff, c.buffer, SampleFormat::Int16);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(read_bytes(wav), "old wav");
    EXPECT_EQ(read_bytes(aiff), "old aiff");
  }
  // A folder that does not exist: an error and nothing left behind.
  auto w = write_wav(dir / "no" / "x.wav", audio_buffer_silence(8000, 1, 4), SampleFormat::Int16);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, AudioErrorKind::wav);
  auto a = write_aiff(dir / "no" / "x.aiff", audio_buffer_silence(8000, 1, 4), SampleFormat::Int16);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, AudioErrorKind::io);

  // A successful write replaces the old file and leaves no temporary behind.
  ASSERT_TRUE(write_wav(wav, audio_buffer_silence(8000, 1, 4), SampleFormat::Int16).has_value());
  EXPECT_EQ(read_bytes(wav).size(), 44u + 8);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

// ---------------------------------------------------------------- hostile files

using LoadResult = std::expected<AudioBuffer, AudioError>;

// Runs `load` on a thread of its own and gives its result, or none when it is
// still running after `limit`. A load that hangs is then released by
// `release` (or left to end by itself), so the test itself always ends.
std::optional<LoadResult> within(std::chrono::seconds limit, std::function<LoadResult()> load,
                                 const std::function<void()>& release = {}) {
  auto done = std::make_shared<std::promise<LoadResult>>();
  std::future<LoadResult> result = done->get_future();
  std::thread([done, load = std::move(load)] { done->set_value(load()); }).detach();
  if (result.wait_for(limit) == std::future_status::ready) return result.get();
  if (release) release();
  return std::nullopt;
}

std::string be(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An AIFF by hand: COMM of the given frame count, then SSND with `data`
// (or SSND first, when asked).
std::string aiff_bytes(std::uint16_t channels, std::uint32_t frames, const std::string& data,
                       std::uint16_t bits = 16, bool sound_first = false) {
  std::string comm = be(channels, 2) + be(frames, 4) + be(bits, 2) +
                     std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);  // 44100 Hz
  const std::string comm_chunk = "COMM" + be(comm.size(), 4) + comm;
  const std::string sound_chunk = "SSND" + be(data.size() + 8, 4) + std::string(8, '\0') + data;
  const std::string body =
      "AIFF" + (sound_first ? sound_chunk + comm_chunk : comm_chunk + sound_chunk);
  return "FORM" + be(body.size(), 4) + body;
}

TEST_F(AudioFiles, OnlyRegularFilesAreOpenedAndNoneHangs) {
  const auto fifo_wav = dir / "pipe.wav";
  const auto fifo_mp3 = dir / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo_wav.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_mp3.c_str(), 0600), 0);
  const auto zero_mp3 = dir / "zero.mp3";
  const auto zero_wav = dir / "zero.wav";
  std::filesystem::create_symlink("/dev/zero", zero_mp3);
  std::filesystem::create_symlink("/dev/zero", zero_wav);
  const auto folder = dir / "folder.flac";
  std::filesystem::create_directory(folder);

  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"a FIFO named .wav", fifo_wav},
      {"a FIFO named .mp3", fifo_mp3},
      {"/dev/zero named .mp3", zero_mp3},
      {"/dev/zero named .wav", zero_wav},
      {"a folder", folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loader stuck in its open is let go by a writer that opens and closes.
    const auto release = [path = c.path] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    };
    const auto got = within(
        std::chrono::seconds(10), [&] { return load_audio(c.path); }, release);
    ASSERT_TRUE(got.has_value()) << "load_audio did not return";
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(to_string(got->error()), "io: not a regular file");
    const auto wav = within(
        std::chrono::seconds(10), [&] { return read_wav_file(c.path); }, release);
    ASSERT_TRUE(wav.has_value()) << "read_wav_file did not return";
    ASSERT_FALSE(wav->has_value());
    EXPECT_EQ(to_string(wav->error()), "wav: not a regular file");
  }
}

TEST_F(AudioFiles, ProbingAFileOfZerosIsBounded) {
  // 256 MiB of zeros (a sparse file) under a name that invites the MP3 probe,
  // which would read it whole and hold twice its size: the probe's read
  // budget ends it.
  const auto zeros = dir / "zeros.mp3";
  {
    const int fd = ::open(zeros.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);
    ::close(fd);
  }
  const auto got = within(std::chrono::seconds(30), [&] { return load_audio(zeros); });
  ASSERT_TRUE(got.has_value()) << "probing did not end";
  ASSERT_FALSE(got->has_value());
  // The read budget ends it on a quick machine; on a slow or loaded one
  // (a sanitizer build among eight others) the probe's time limit may come
  // first. Either bound ends it, with its own text.
  const std::string probe_error = to_string(got->error());
  EXPECT_TRUE(probe_error == "decode: probing the stream read more than 64 MiB" ||
              probe_error == "decode: probing the stream took longer than 5 s")
      << probe_error;

  // Twelve seconds of MP3 followed by zeros: the probe, which looks at ten,
  // succeeds, and the demuxer,
  // finding no frame in the zeros, would gather them all into one packet.
  const auto tail = dir / "tail.mp3";
  ASSERT_EQ(
      run("ffmpeg -v error -y -f lavfi -i sine=d=12 -c:a libmp3lame " + sh_quote(tail)).status, 0);
  ASSERT_EQ(::truncate(tail.c_str(), off_t{256} << 20), 0);
  const auto tailed = within(std::chrono::seconds(30), [&] { return load_audio(tail); });
  ASSERT_TRUE(tailed.has_value()) << "decoding did not end";
  ASSERT_FALSE(tailed->has_value());
  EXPECT_EQ(to_string(tailed->error()), "decode: no packet in 64 MiB of the stream");
}

TEST_F(AudioFiles, FilesWithoutSamplesOrRateAreErrorsOnBothPaths) {
  const std::string pcm(400, '\x10');
  std::string no_data_chunk = wav_bytes(1, 2, 44100, 2, 16, "");
  no_data_chunk.resize(no_data_chunk.size() - 8);  // the data chunk's header goes too
  no_data_chunk.replace(4, 4, le(no_data_chunk.size() - 8, 4));
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    const char* load_text;  // exact text of load_audio, or empty for any error
    const char* wav_text;   // exact text of read_wav_file, or nullptr when not a WAV
  };
  const Case cases[] = {
      {"header-only WAV", "header.wav", wav_bytes(1, 2, 44100, 2, 16, ""), "decode: no audio data",
       "wav: no audio data"},
      {"WAV without a data chunk", "nodata.wav", no_data_chunk, "", "wav: no data chunk found"},
      {"header-only AIFF", "header.aiff", aiff_bytes(2, 0, ""), "decode: no audio data", nullptr},
      {"WAV at 0 Hz", "rate0.wav", wav_bytes(1, 1, 0, 2, 16, pcm), "", "wav: no sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file;
    write_bytes(path, c.bytes);
    auto got = load_audio(path);
    ASSERT_FALSE(got.has_value()) << audio_frames(*got) << " frames, " << got->channels.size()
                                  << " channels";
    if (*c.load_text != '\0') {
      EXPECT_EQ(to_string(got.error()), c.load_text);
    }
    if (c.wav_text != nullptr) {
      auto wav = read_wav_file(path);
      ASSERT_FALSE(wav.has_value());
      EXPECT_EQ(to_string(wav.error()), c.wav_text);
    }
  }
}

// ---------------------------------------------------------------- AIFF fast path

TEST_F(AudioFiles, AiffFastPathReadsWhatTheDecoderReads) {
  // Float noise, so that every integer layout keeps bits of its own.
  const auto ref = dir / "noise.wav";
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -e floating-point -b 32 " + sh_quote(ref) +
                " synth 0.2 whitenoise gain -3")
                .status,
            0);
  struct Case {
    const char* name;
    const char* make;  // the command that makes "$f" from "$r"
    bool fast;         // read by the fast path (else left to the decoder)
  };
  const Case cases[] = {
      {"8-bit", "ffmpeg -v error -y -i \"$r\" -c:a pcm_s8 \"$f\"", true},
      {"16-bit", "ffmpeg -v error -y -i \"$r\" -c:a pcm_s16be \"$f\"", true},
      {"24-bit", "ffmpeg -v error -y -i \"$r\" -c:a pcm_s24be \"$f\"", true},
      {"32-bit", "ffmpeg -v error -y -i \"$r\" -c:a pcm_s32be \"$f\"", true},
      {"24-bit by sox", "sox \"$r\" -b 24 \"$f\"", true},
      {"AIFC fl32", "ffmpeg -v error -y -i \"$r\" -c:a pcm_f32be \"$f\"", true},
      {"AIFC fl64", "ffmpeg -v error -y -i \"$r\" -c:a pcm_f64be \"$f\"", true},
      {"AIFC sowt", "ffmpeg -v error -y -i \"$r\" -c:a pcm_s16le \"$f\"", true},
      {"AIFC ulaw", "ffmpeg -v error -y -i \"$r\" -c:a pcm_mulaw \"$f\"", false},
      {"AIFC alaw", "ffmpeg -v error -y -i \"$r\" -c:a pcm_alaw \"$f\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "x.AIF";
    ASSERT_EQ(run("r=" + sh_quote(ref) + " f=" + sh_quote(path) + "; " + c.make).status, 0);
    auto general = detail::decode_with_ffmpeg(path, max_decoded_samples);
    ASSERT_TRUE(general.has_value()) << to_string(general.error());
    auto fast = read_aiff_file(path);
    ASSERT_EQ(fast.has_value(), c.fast);
    if (fast) {
      EXPECT_EQ(fast->sample_rate, general->sample_rate);
      EXPECT_EQ(fast->channels, general->channels);
    } else {
      EXPECT_EQ(fast.error().kind, AudioErrorKind::decode) << to_string(fast.error());
    }
    auto loaded = load_audio(path);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    EXPECT_EQ(loaded->sample_rate, 44100u);
    EXPECT_EQ(loaded->channels, general->channels);
    EXPECT_EQ(interleave_channels(*loaded), ffmpeg_f32(path));
  }
}

TEST_F(AudioFiles, AiffFastPathLeavesUnusualLayoutsToTheDecoder) {
  std::string pcm;
  for (int i = 0; i < 2 * 100; ++i) pcm += be(static_cast<std::uint16_t>(i * 331), 2);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fast_text;  // the fast path's refusal
    bool loads;             // whether the decoder, through load_audio, then reads it
  };
  const Case cases[] = {
      {"sound data before COMM", aiff_bytes(2, 100, pcm, 16, true),
       "decode: SSND chunk before COMM chunk", true},
      {"COMM states more frames than there are", aiff_bytes(2, 101, pcm),
       "decode: frame count differs from the sound data", true},
      {"half a frame", aiff_bytes(2, 100, pcm + "\x01\x02"),
       "decode: sound data is not a whole number of frames", false},
      {"no FORM", "RIFF" + aiff_bytes(2, 100, pcm).substr(4), "decode: no FORM tag found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "odd.aiff";
    write_bytes(path, c.bytes);
    auto fast = read_aiff_file(path);
    ASSERT_FALSE(fast.has_value());
    EXPECT_EQ(to_string(fast.error()), c.fast_text);
    auto loaded = load_audio(path);
    EXPECT_EQ(loaded.has_value(), c.loads) << (loaded ? "" : to_string(loaded.error()));
    if (loaded) {
      EXPECT_EQ(interleave_channels(*loaded), ffmpeg_f32(path));
    }
  }

  // Integer samples of fewer bits than their bytes are left-justified and
  // scaled by the bytes, as the decoder scales them.
  const auto twelve = dir / "twelve.aiff";
  write_bytes(twelve, aiff_bytes(1, 2, be(0x7FF0, 2) + be(0x8000, 2), 12));
  auto got = read_aiff_file(twelve);
  ASSERT_TRUE(got.has_value()) << to_string(got.error());
  EXPECT_EQ(got->channels[0], (std::vector<float>{32752.0f / 32768.0f, -1.0f}));
  EXPECT_EQ(got->channels, detail::decode_with_ffmpeg(twelve, max_decoded_samples)->channels);
}

TEST(FfmpegLibraries, MissingLibrariesAreAFailureThatNamesThem) {
  auto files = detail::ffmpeg_library_files();
  files.codec = "libnv-no-such-codec.so.0";
  const auto got = detail::load_ffmpeg(files);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("reading this format needs FFmpeg (")) << got.error();
  EXPECT_NE(got.error().find("libnv-no-such-codec.so.0: cannot open shared object file"),
            std::string::npos)
      << got.error();
}

TEST_F(AudioFiles, DataClaimedPastTheEndGivesWhatIsThereOnBothPaths) {
  // 22050 stereo frames under a data chunk that claims almost 4 GB: both paths
  // give the frames there are, the same samples. Cut inside a frame, both
  // refuse it (the decoder's last packet would not decode).
  std::string pcm;
  for (int i = 0; i < 2 * 22050; ++i) pcm += le(static_cast<std::uint16_t>(i * 7), 2);
  struct Case {
    const char* name;
    std::string tail;
    bool loads;
  };
  const Case cases[] = {{"whole frames", "", true}, {"half a frame more", "\x01\x02", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = wav_bytes(1, 2, 44100, 2, 16, pcm + c.tail);
    file.replace(40, 4, le(0xFFFFFFFCu, 4));
    const auto path = dir / "cut.wav";
    write_bytes(path, file);
    const auto general = dir / "cut";  // the same bytes, past the fast path
    write_bytes(general, file);
    auto fast = read_wav_file(path);
    auto decoded = load_audio(general);
    auto loaded = load_audio(path);
    ASSERT_EQ(fast.has_value(), c.loads);
    ASSERT_EQ(decoded.has_value(), c.loads);
    ASSERT_EQ(loaded.has_value(), c.loads);
    if (!c.loads) continue;
    EXPECT_EQ(audio_frames(*fast), 22050u);
    EXPECT_EQ(decoded->channels, fast->channels);
    EXPECT_EQ(loaded->channels, fast->channels);
    EXPECT_EQ(decoded->sample_rate, 44100u);
  }
}

TEST_F(AudioFiles, DecodedLengthIsCappedBeforeItIsAllocated) {
  // Two seconds of 8 kHz mono in FLAC, 16000 samples: a cap below them is an
  // error, a cap at them loads and reserves no more than the cap.
  const auto path = dir / "two.flac";
  ASSERT_EQ(run("sox -n -r 8000 -c 1 -b 16 " + sh_quote(path) + " synth 2 sine 440").status, 0);
  auto refused = detail::decode_with_ffmpeg(path, 10000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_string(refused.error()),
            "unsupported: audio longer than 10000 samples over all channels");
  auto loaded = detail::decode_with_ffmpeg(path, 16000);
  ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
  ASSERT_EQ(audio_frames(*loaded), 16000u);
  EXPECT_LE(loaded->channels[0].capacity(), 16000u);
  // The published cap says what it is.
  EXPECT_EQ(detail::too_long_text(max_decoded_samples),
            "audio longer than 1073741824 samples over all channels");
}

TEST(AudioNames, SampleFormatFromName) {
  struct Case {
    const char* name;
    std::optional<SampleFormat> expect;
  };
  const Case cases[] = {
      {"8", SampleFormat::Int8},
      {"16", SampleFormat::Int16},
      {"24", SampleFormat::Int24},
      {"32", SampleFormat::Int32},
      {"32i", SampleFormat::Int32},
      {"32f", SampleFormat::Float32},
      {"f32", SampleFormat::Float32},
      {"float", SampleFormat::Float32},
      {"Float", std::nullopt},
      {"32F", std::nullopt},
      {"", std::nullopt},
      {"16 ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sample_format_from_name(c.name), c.expect);
  }
}

}  // namespace
}  // namespace nv
