#pragma once
// Audio files: decoding any supported file into an AudioBuffer, the WAV fast
// path, and the WAV and AIFF/AIFC writers.
//
// None of these functions keeps state; any thread may call them at once on
// different paths. Failures come back as AudioError values (model/storage_error.hpp).
//
// Read: WAV, AIFF, CAF, MP4/M4A (AAC, ALAC), Ogg Vorbis, MP3, FLAC.
// Write: WAV (plain or extensible) and AIFF (integer formats) / AIFC (float).
// Writers never replace a file with a partial one: they write a temporary file
// beside the target and rename it over the target only after a complete write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model/storage/audio_buffer.hpp"
#include "model/storage/storage_error.hpp"

namespace nv {

enum class SampleFormat : std::uint8_t {
  Int8 = 0,
  Int16 = 1,
  Int24 = 2,
  Int32 = 3,
  Float32 = 4,
};

// 8, 16, 24, 32 or 32.
unsigned sample_format_bits(SampleFormat format);

// "8", "16", "24", "32"/"32i", "32f"/"f32"/"float"; exact, case-sensitive.
std::optional<SampleFormat> sample_format_from_name(std::string_view name);

// The longest audio either reading path takes: 2^30 samples over all channels,
// 4 GiB of 32-bit samples in memory (3.1 hours of 48 kHz stereo, 6.2 hours of
// 48 kHz mono). Longer audio is refused with AudioError::unsupported "audio
// longer than 1073741824 samples over all channels" before anything is
// allocated for the samples past the cap.
inline constexpr std::uint64_t max_decoded_samples = std::uint64_t{1} << 30;

// Decodes any supported file. Files named *.wav / *.wave (any case) try the
// WAV fast path first, *.aif / *.aiff / *.aifc (any case) the AIFF one;
// whatever they refuse goes to the general decoder, whose failure alone is
// reported (except the length cap, which holds on both paths, and an AIFF
// name that is no readable file). The general decoder's libraries are opened
// the first time it is needed; without them, its formats are "unsupported"
// with a text that names the libraries.
// All or nothing: no partial buffer after an error. Only regular files are
// read; the open never blocks on a FIFO or a device ("not a regular file"). A
// file without a single sample is "no audio data"; a stream whose probe reads
// more than a few megabytes or takes more than 5 s is refused. Nothing throws:
// an allocation that fails is an AudioError like any other.
std::expected<AudioBuffer, AudioError> load_audio(const std::filesystem::path& path);

// The WAV fast path: integer PCM of 8, 16, 24 (in 3 or 4 bytes) or 32 bits and
// 32-bit float, plain or extensible. A 24-bit sample in a 4-byte container is
// taken as the extensible format lays it out: the valid bits are the upper
// three bytes and the lowest byte is padding. A data chunk that claims more
// than the file holds gives the whole frames that are there, as the general
// decoder does; no samples at all, a sample rate of 0 or audio past
// max_decoded_samples are AudioError::wav.
std::expected<AudioBuffer, AudioError> read_wav_file(const std::filesystem::path& path);

// The AIFF fast path, which load_audio takes for *.aif, *.aiff and *.aifc
// (any case): integer samples of 1 to 32 bits (AIFF, or AIFC "NONE"/"twos"),
// 16-bit little-endian ("sowt") and 32- or 64-bit float ("fl32"/"fl64"),
// scaled as the general decoder scales them. Files it leaves alone (compressed
// samples, sound data before COMM, cut short or of another length than COMM
// states) are AudioError::decode, and load_audio hands them to the general
// decoder; audio past max_decoded_samples is AudioError::unsupported.
std::expected<AudioBuffer, AudioError> read_aiff_file(const std::filesystem::path& path);

// Writes a WAV file. Refuses a buffer without channels, with channels of
// unequal length, with more than 65535 channels or whose sizes do not fit the
// format's 32-bit fields.
std::expected<void, AudioError> write_wav(const std::filesystem::path& path,
                                          const AudioBuffer& buffer, SampleFormat format);

// Writes AIFF for the integer formats and AIFC ("fl32") for Float32, with the
// same refusals as write_wav.
std::expected<void, AudioError> write_aiff(const std::filesystem::path& path,
                                           const AudioBuffer& buffer, SampleFormat format);

}  // namespace nv
