#pragma once
// FFmpeg's libraries, opened the first time a file needs the general decoder
// rather than when the program starts: the programs start without them, and
// WAV and AIFF are read without them. Only the decoder includes this header.

#include <expected>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace nv::detail {

// Every FFmpeg function the decoder calls, resolved from the libraries.
struct FfmpegFunctions {
  // libavutil
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_freep) av_freep = nullptr;
  decltype(&::av_strdup) av_strdup = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_unref) av_frame_unref = nullptr;
  // libavcodec
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  // libavformat
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
};

// The files of the three libraries, of the major versions whose headers this
// build was compiled with ("libavutil.so.57", ...): structures are laid out
// as those headers say, so no other version will do.
struct FfmpegLibraryFiles {
  std::string util;
  std::string codec;
  std::string format;
};
FfmpegLibraryFiles ffmpeg_library_files();

// The decoder's functions. The first call opens the libraries and resolves
// every name; later calls (from any thread) give the same table, or the same
// failure: the text names what was missing, e.g. "reading this format needs
// FFmpeg (libavformat.so.59, libavcodec.so.59, libavutil.so.57), which could
// not be loaded: libavformat.so.59: cannot open shared object file: ...".
std::expected<const FfmpegFunctions*, std::string> ffmpeg_functions();

// What ffmpeg_functions() does on its first call, from the given files, for
// tests: the libraries stay loaded until the process ends.
std::expected<const FfmpegFunctions*, std::string> load_ffmpeg(const FfmpegLibraryFiles& files);

// Whether any of the three libraries is loaded in this process (never loads
// them).
bool ffmpeg_loaded();

}  // namespace nv::detail
