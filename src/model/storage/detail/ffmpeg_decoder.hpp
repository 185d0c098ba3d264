#pragma once
// The general decoder behind load_audio: FFmpeg's demuxers and decoders over a
// file we open ourselves, and the opening both readers share.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

#include "model/storage/audio_buffer.hpp"
#include "model/storage/storage_error.hpp"

namespace nv::detail {

// A file opened for reading, with its size in bytes.
struct OpenedFile {
  std::FILE* file = nullptr;  // the caller closes it
  std::int64_t size = 0;
};

// Opens `path` for reading only when it is a regular file. The open itself
// never blocks (a FIFO with no writer would hold it forever), and devices,
// FIFOs, sockets and folders are refused with "not a regular file"; other
// failures give the system's text.
std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path);

// The text of the decoded-length refusal, the same on both reading paths.
std::string too_long_text(std::uint64_t max_samples);

// Decodes with FFmpeg; refuses audio of more than `max_samples` samples over
// all channels before allocating for them.
std::expected<AudioBuffer, AudioError> decode_with_ffmpeg(const std::filesystem::path& path,
                                                          std::uint64_t max_samples);

}  // namespace nv::detail
