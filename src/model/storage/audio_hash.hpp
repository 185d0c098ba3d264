#pragma once
// SHA-256 keys: of audio by a file's bytes (the key of an imported file and
// of its stored analysis) and by decoded samples (audio that arrives without
// a file, such as host audio), and of texts (settings fingerprints). Digests
// are lower-case hexadecimal digits, 64 for a whole one.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "model/storage/audio_buffer.hpp"
#include "platform/error.hpp"

namespace nv {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_lower(std::span<const std::byte> bytes);

// SHA-256 of the samples interleaved frame by frame, each fed as its four
// little-endian IEEE bytes.
std::string sha256_samples_hex(const AudioBuffer& buffer);

// SHA-256 of the text's bytes: the first `bytes` bytes of the digest (at
// most its 32).
std::expected<std::string, Error> sha256_text_hex(std::string_view text, std::size_t bytes = 32);

// SHA-256 of the file's bytes; a read failure gives the I/O error's text.
std::expected<std::string, Error> sha256_file_hex(const std::filesystem::path& path);

}  // namespace nv
