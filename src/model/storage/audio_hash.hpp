#pragma once
// SHA-256 keys of audio: by a file's bytes (the key of an imported file and of
// its stored analysis) and by decoded samples (audio that arrives without a
// file, such as host audio). Digests are 64 lower-case hexadecimal digits.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "model/storage/audio_buffer.hpp"
#include "platform/error.hpp"

namespace nv {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_lower(std::span<const std::byte> bytes);

// SHA-256 of the samples interleaved frame by frame, each fed as its four
// little-endian IEEE bytes.
std::string sha256_samples_hex(const AudioBuffer& buffer);

// SHA-256 of the file's bytes; a read failure gives the I/O error's text.
std::expected<std::string, Error> sha256_file_hex(const std::filesystem::path& path);

}  // namespace nv
