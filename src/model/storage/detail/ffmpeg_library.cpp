/*
 * Opens the three FFmpeg libraries at run time and fills one table of function pointers from them.
 * ffmpeg_functions() runs load_ffmpeg() once, on the names ffmpeg_library_files() builds, and
 * keeps the result whether it is a table or an error text. A table is handed out only when every
 * name was resolved, and it then lives until the process ends. ffmpeg_loaded() uses the same names
 * but opens nothing.
 */
#include "model/storage/detail/ffmpeg_library.hpp"

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/shared_library.hpp"

namespace nv::detail {

namespace {

// The three libraries with the functions taken from them; never unloaded.
struct LoadedFfmpeg {
  // The handles are kept beside the table because its pointers are valid only while the libraries
  // stay loaded.
  SharedLibrary util;
  SharedLibrary codec;
  SharedLibrary format;
  FfmpegFunctions functions;
};

// With base "avutil" and major 57 this gives "avutil-57.dll" on Windows and "libavutil.so.57"
// elsewhere.
std::string file_name(const char* base, int major) {
#ifdef _WIN32
  return std::string(base) + "-" + std::to_string(major) + ".dll";
#else
  return "lib" + std::string(base) + ".so." + std::to_string(major);
#endif
}

std::string needs_text(const FfmpegLibraryFiles& files) {
  return "reading this format needs FFmpeg (" + files.format + ", " + files.codec + ", " +
         files.util + "), which could not be loaded: ";
}

}  // namespace

FfmpegLibraryFiles ffmpeg_library_files() {
  // The order must follow the struct's util, codec, format: all three are strings, so the compiler
  // would not notice a swap.
  return {file_name("avutil", LIBAVUTIL_VERSION_MAJOR),
          file_name("avcodec", LIBAVCODEC_VERSION_MAJOR),
          file_name("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

std::expected<const FfmpegFunctions*, std::string> load_ffmpeg(const FfmpegLibraryFiles& files) {
  const auto fail = [&](const std::string& text) {
    return std::unexpected(needs_text(files) + text);
  };
  // Dependencies come first: libavcodec needs libavutil, and libavformat needs both.
  auto util = SharedLibrary::open(files.util);
  if (!util) return fail(util.error());
  auto codec = SharedLibrary::open(files.codec);
  if (!codec) return fail(codec.error());
  auto format = SharedLibrary::open(files.format);
  if (!format) return fail(format.error());

  FfmpegFunctions f;
  std::string missing;
  // After the first name that fails, the remaining calls do nothing, so the error text names that
  // one.
  const auto take = [&](const SharedLibrary& library, const char* name, auto& out) {
    if (!missing.empty()) return;
    auto address = library.symbol(name);
    if (!address) {
      missing = address.error();
      return;
    }
    // The cast target is the member's own type, taken from FFmpeg's header, so a name passed with
    // the wrong member would still compile.
    out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(*address);
  };
  take(*util, "av_strerror", f.av_strerror);
  take(*util, "av_log_set_level", f.av_log_set_level);
  take(*util, "av_malloc", f.av_malloc);
  take(*util, "av_free", f.av_free);
  take(*util, "av_freep", f.av_freep);
  take(*util, "av_strdup", f.av_strdup);
  take(*util, "av_frame_alloc", f.av_frame_alloc);
  take(*util, "av_frame_free", f.av_frame_free);
  take(*util, "av_frame_unref", f.av_frame_unref);
  take(*codec, "av_packet_alloc", f.av_packet_alloc);
  take(*codec, "av_packet_free", f.av_packet_free);
  take(*codec, "av_packet_unref", f.av_packet_unref);
  take(*codec, "avcodec_alloc_context3", f.avcodec_alloc_context3);
  take(*codec, "avcodec_free_context", f.avcodec_free_context);
  take(*codec, "avcodec_parameters_to_context", f.avcodec_parameters_to_context);
  take(*codec, "avcodec_open2", f.avcodec_open2);
  take(*codec, "avcodec_send_packet", f.avcodec_send_packet);
  take(*codec, "avcodec_receive_frame", f.avcodec_receive_frame);
  take(*format, "avio_alloc_context", f.avio_alloc_context);
  take(*format, "avio_context_free", f.avio_context_free);
  take(*format, "avformat_alloc_context", f.avformat_alloc_context);
  take(*format, "avformat_open_input", f.avformat_open_input);
  take(*format, "avformat_find_stream_info", f.avformat_find_stream_info);
  take(*format, "av_find_best_stream", f.av_find_best_stream);
  take(*format, "av_read_frame", f.av_read_frame);
  take(*format, "avformat_close_input", f.avformat_close_input);
  if (!missing.empty()) return fail(missing);

  // The library would otherwise print its own diagnostics on standard
  // error; failures reach the caller as values instead.
  f.av_log_set_level(AV_LOG_QUIET);
  // Kept for the rest of the process: decoders on other threads may be using
  // the functions at any time.
  static std::vector<const LoadedFfmpeg*> kept;
  // The static in ffmpeg_functions() serializes only its own call; direct calls of load_ffmpeg()
  // can overlap, and they share this vector.
  static std::mutex kept_lock;
  const std::lock_guard lock(kept_lock);
  // The vector holds pointers, so when it grows the tables stay where they are and addresses
  // returned earlier remain valid. Each successful call adds an entry.
  kept.push_back(new LoadedFfmpeg{std::move(*util), std::move(*codec), std::move(*format), f});
  return &kept.back()->functions;
}

std::expected<const FfmpegFunctions*, std::string> ffmpeg_functions() {
  // Opened once, by whichever thread comes first; the others wait for it.
  static const std::expected<const FfmpegFunctions*, std::string> loaded =
      load_ffmpeg(ffmpeg_library_files());
  // A failure is kept as well: later calls return the same text without trying again.
  return loaded;
}

bool ffmpeg_loaded() {
  const FfmpegLibraryFiles files = ffmpeg_library_files();
  return shared_library_loaded(files.util) || shared_library_loaded(files.codec) ||
         shared_library_loaded(files.format);
}

}  // namespace nv::detail
