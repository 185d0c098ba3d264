// Buffer operations and the SHA-256 keys of audio (judged by sha256sum).

#include "model/storage/audio_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/storage/audio_hash.hpp"
#include "model/storage/storage_test_support.hpp"

namespace nv {
namespace {

using test::have_tool;
using test::run;
using test::ScratchDir;
using test::sh_quote;
using test::write_bytes;

TEST(AudioBuffer, MixToMono) {
  const std::vector<std::vector<float>> one{{0.5f, -0.25f}};
  const MonoSamples borrowed = mix_to_mono(one);
  EXPECT_TRUE(borrowed.borrowed());
  EXPECT_EQ(borrowed.data(), one[0].data());  // no copy

  EXPECT_EQ(mix_to_mono({}).size(), 0u);

  // Summed in channel order in f32, then divided by the count as f32.
  const std::vector<std::vector<float>> three{{1e8f, 1.0f}, {1.0f, 2.0f}, {-1e8f, 3.0f}};
  const MonoSamples mixed = mix_to_mono(three);
  EXPECT_FALSE(mixed.borrowed());
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed.samples()[0], ((1e8f + 1.0f) + -1e8f) / 3.0f);
  EXPECT_EQ(mixed.samples()[1], 2.0f);

  // A shorter later channel counts as silence past its end, never read beyond.
  const std::vector<std::vector<float>> ragged{{1.0f, 1.0f, 1.0f}, {1.0f}};
  EXPECT_EQ(std::move(mix_to_mono(ragged)).take(), (std::vector<float>{1.0f, 0.5f, 0.5f}));
}

TEST(AudioBuffer, InterleaveFramesAndSilence) {
  AudioBuffer b;
  b.channels = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(interleave_channels(b), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(audio_frames(b), 3u);
  EXPECT_EQ(audio_frames(AudioBuffer{}), 0u);
  b.channels[1].pop_back();
  EXPECT_EQ(interleave_channels(b), (std::vector<float>{1, 4, 2, 5, 3, 0}));

  const AudioBuffer s = audio_buffer_silence(48000, 2, 0);
  EXPECT_EQ(s.sample_rate, 48000u);
  ASSERT_EQ(s.channels.size(), 2u);
  EXPECT_TRUE(s.channels[0].empty() && s.channels[1].empty());
  EXPECT_EQ(audio_buffer_silence(8000, 1, 3).channels[0], (std::vector<float>{0, 0, 0}));
}

TEST(AudioHash, HexLower) {
  const std::byte bytes[] = {std::byte{0x00}, std::byte{0xAB}, std::byte{0x0F}, std::byte{0xF0}};
  EXPECT_EQ(hex_lower(bytes), "00ab0ff0");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(AudioHash, AgreesWithSha256sum) {
  if (!have_tool("sha256sum")) GTEST_SKIP() << "sha256sum is needed";
  ScratchDir dir;
  const auto sum_of = [](const std::filesystem::path& p) {
    return run("sha256sum " + sh_quote(p)).out.substr(0, 64);
  };

  // Files: empty, small, and larger than one read block.
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  for (const std::string& content : {std::string(), std::string("abc"), big}) {
    SCOPED_TRACE(content.size());
    const auto p = dir / "f.bin";
    write_bytes(p, content);
    auto got = sha256_file_hex(p);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, sum_of(p));
  }
  EXPECT_FALSE(sha256_file_hex(dir / "missing").has_value());
  EXPECT_FALSE(sha256_file_hex(dir.path()).has_value());  // a folder cannot be read
  // A FIFO without a writer is refused at once instead of blocking the open.
  const auto fifo = dir / "take.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = sha256_file_hex(fifo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "not a regular file");

  // Samples: the interleaved little-endian f32 bytes.
  AudioBuffer b = audio_buffer_silence(44100, 2, 5000);
  for (std::size_t i = 0; i < 5000; ++i) {
    b.channels[0][i] = static_cast<float>(i) * 1e-4f;
    b.channels[1][i] = -static_cast<float>(i) * 3e-4f;
  }
  const std::vector<float> inter = interleave_channels(b);
  const auto p = dir / "samples.f32";
  write_bytes(p, std::string(reinterpret_cast<const char*>(inter.data()), inter.size() * 4));
  EXPECT_EQ(sha256_samples_hex(b), sum_of(p));
  EXPECT_EQ(sha256_samples_hex(AudioBuffer{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace nv
