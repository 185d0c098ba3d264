#pragma once
// The general decoder behind load_audio: FFmpeg's demuxers and decoders over a
// file we open ourselves.

#include <expected>
#include <filesystem>

#include "model/storage/audio_buffer.hpp"
#include "model/storage/storage_error.hpp"

namespace nv::detail {

std::expected<AudioBuffer, AudioError> decode_with_ffmpeg(const std::filesystem::path& path);

}  // namespace nv::detail
