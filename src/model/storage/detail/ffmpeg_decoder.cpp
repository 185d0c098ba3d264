#include "model/storage/detail/ffmpeg_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "model/storage/audio_file.hpp"
#include "model/storage/detail/ffmpeg_library.hpp"
#include "model/storage/detail/replacing_file.hpp"

namespace nv::detail {

namespace {

// The demuxers of the formats we read. Anything else (playlists, concat lists,
// image or network formats) is refused before it is probed.
constexpr const char* kDemuxers = "wav,aiff,caf,mov,ogg,mp3,flac";

// What probing a stream may cost: the library's probe looks at most at this
// much of the stream and analyses at most this much of its duration; reading
// may go further (a tag with a large picture is read whole), but never past
// the read budget, and the probe gives up after this long. A real file is
// probed within milliseconds and well within the budget; a file of zeros
// under an MP3 name would otherwise be read whole, holding about twice its
// size in memory.
constexpr std::int64_t kProbeBytes = std::int64_t{4} << 20;
constexpr std::int64_t kProbeReadBudget = std::int64_t{64} << 20;
constexpr std::int64_t kProbeMicroseconds = 10'000'000;  // 10 s of audio
constexpr auto kProbeTime = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

struct FileSource {
  std::FILE* file = nullptr;
  std::int64_t size = 0;
  // While probing: the moment it is abandoned and the bytes it may still
  // read. Reads past either fail, and the library's own loops ask
  // `past_deadline` between packets.
  std::optional<Clock::time_point> probe_deadline;
  std::int64_t probe_budget = 0;
  bool probe_expired = false;
  bool probe_over_budget = false;
  // After the probe: the bytes still to be read before the demuxer hands out
  // its next packet. A demuxer that finds no frame boundary gathers what it
  // reads into one packet; this bounds that packet.
  std::optional<std::int64_t> packet_budget;
  bool packet_over_budget = false;

  bool past_deadline() {
    if (probe_deadline && Clock::now() >= *probe_deadline) probe_expired = true;
    return probe_expired || probe_over_budget;
  }
};

int probe_interrupt(void* opaque) {
  return static_cast<FileSource*>(opaque)->past_deadline() ? 1 : 0;
}

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<FileSource*>(opaque);
  if (src->past_deadline()) return AVERROR_EXIT;
  if (src->probe_deadline) {
    if (src->probe_budget < size) {
      src->probe_over_budget = true;
      return AVERROR_EXIT;
    }
    src->probe_budget -= size;
  }
  if (src->packet_budget) {
    if (*src->packet_budget < size) {
      src->packet_over_budget = true;
      return AVERROR_EXIT;
    }
    *src->packet_budget -= size;
  }
  const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), src->file);
  if (n == 0) return std::ferror(src->file) ? AVERROR(EIO) : AVERROR_EOF;
  return static_cast<int>(n);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) return src->size;
  whence &= ~AVSEEK_FORCE;
  if (seek_file(src->file, offset, whence) != 0) return AVERROR(errno);
  return tell_file(src->file);
}

// A container never makes us open another file or URL.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// An FFmpeg error code with the library's text.
AudioError error_text(const FfmpegFunctions& ff, int av_error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff.av_strerror(av_error, text, sizeof text);
  return AudioError::decode(text);
}

struct Resources {
  explicit Resources(const FfmpegFunctions& functions) : ff(functions) {}
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  const FfmpegFunctions& ff;
  FileSource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~Resources() {
    ff.av_frame_free(&frame);
    ff.av_packet_free(&packet);
    ff.avcodec_free_context(&codec);
    ff.avformat_close_input(&format);
    if (io != nullptr) {
      ff.av_freep(&io->buffer);
      ff.avio_context_free(&io);
    }
    if (source.file != nullptr) std::fclose(source.file);
  }
};

template <typename T, typename F>
void append_interleaved(const AVFrame* frame, int n, std::vector<std::vector<float>>& channels,
                        F convert) {
  const int count = frame->nb_samples;
  const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
  for (int c = 0; c < n; ++c) {
    std::vector<float>& dst = channels[static_cast<std::size_t>(c)];
    const std::size_t old = dst.size();
    dst.resize(old + static_cast<std::size_t>(count));
    float* out = dst.data() + old;
    for (int i = 0; i < count; ++i) out[i] = convert(src[static_cast<std::size_t>(i) * n + c]);
  }
}

template <typename T, typename F>
void append_planar(const AVFrame* frame, int n, std::vector<std::vector<float>>& channels,
                   F convert) {
  const int count = frame->nb_samples;
  for (int c = 0; c < n; ++c) {
    const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
    std::vector<float>& dst = channels[static_cast<std::size_t>(c)];
    const std::size_t old = dst.size();
    dst.resize(old + static_cast<std::size_t>(count));
    float* out = dst.data() + old;
    for (int i = 0; i < count; ++i) out[i] = convert(src[i]);
  }
}

// Makes room for `extra` more samples per channel. Capacity doubles as usual
// but never past `per_channel_limit`, so the buffer at the decoded-length cap
// is the cap and not twice it.
void make_room(std::vector<std::vector<float>>& channels, std::size_t extra,
               std::size_t per_channel_limit) {
  for (std::vector<float>& c : channels) {
    const std::size_t needed = c.size() + extra;
    if (needed <= c.capacity()) continue;
    c.reserve(std::min(std::max(needed, 2 * c.capacity()), std::max(needed, per_channel_limit)));
  }
}

// Standard scaling: signed integers over 2^(bits-1), unsigned offset first.
std::expected<void, AudioError> append_frame(const AVFrame* frame,
                                             std::vector<std::vector<float>>& channels) {
  const int n = static_cast<int>(channels.size());
  const auto u8 = [](std::uint8_t v) { return static_cast<float>(v - 128) * (1.0f / 128.0f); };
  const auto s16 = [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); };
  const auto s32 = [](std::int32_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
  };
  const auto s64 = [](std::int64_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
  };
  const auto f32 = [](float v) { return v; };
  const auto f64 = [](double v) { return static_cast<float>(v); };
  switch (static_cast<AVSampleFormat>(frame->format)) {
    case AV_SAMPLE_FMT_U8:
      append_interleaved<std::uint8_t>(frame, n, channels, u8);
      break;
    case AV_SAMPLE_FMT_S16:
      append_interleaved<std::int16_t>(frame, n, channels, s16);
      break;
    case AV_SAMPLE_FMT_S32:
      append_interleaved<std::int32_t>(frame, n, channels, s32);
      break;
    case AV_SAMPLE_FMT_S64:
      append_interleaved<std::int64_t>(frame, n, channels, s64);
      break;
    case AV_SAMPLE_FMT_FLT:
      append_interleaved<float>(frame, n, channels, f32);
      break;
    case AV_SAMPLE_FMT_DBL:
      append_interleaved<double>(frame, n, channels, f64);
      break;
    case AV_SAMPLE_FMT_U8P:
      append_planar<std::uint8_t>(frame, n, channels, u8);
      break;
    case AV_SAMPLE_FMT_S16P:
      append_planar<std::int16_t>(frame, n, channels, s16);
      break;
    case AV_SAMPLE_FMT_S32P:
      append_planar<std::int32_t>(frame, n, channels, s32);
      break;
    case AV_SAMPLE_FMT_S64P:
      append_planar<std::int64_t>(frame, n, channels, s64);
      break;
    case AV_SAMPLE_FMT_FLTP:
      append_planar<float>(frame, n, channels, f32);
      break;
    case AV_SAMPLE_FMT_DBLP:
      append_planar<double>(frame, n, channels, f64);
      break;
    default:
      return std::unexpected(AudioError::decode("unsupported decoded sample format"));
  }
  return {};
}

// Probes the container and finds its audio stream: open, stream information
// and the codec, all within the probe's bounds.
std::expected<int, AudioError> probe(Resources& r, const std::filesystem::path& path) {
  constexpr int kReadBuffer = 64 * 1024;
  auto* io_buffer = static_cast<unsigned char*>(r.ff.av_malloc(kReadBuffer));
  if (io_buffer == nullptr) return std::unexpected(error_text(r.ff, AVERROR(ENOMEM)));
  r.io = r.ff.avio_alloc_context(io_buffer, kReadBuffer, 0, &r.source, read_packet, nullptr,
                                 seek_packet);
  if (r.io == nullptr) {
    r.ff.av_free(io_buffer);
    return std::unexpected(error_text(r.ff, AVERROR(ENOMEM)));
  }
  r.format = r.ff.avformat_alloc_context();
  if (r.format == nullptr) return std::unexpected(error_text(r.ff, AVERROR(ENOMEM)));
  r.format->pb = r.io;
  r.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  r.format->io_open = refuse_nested_open;
  r.format->format_whitelist = r.ff.av_strdup(kDemuxers);
  r.format->probesize = kProbeBytes;
  r.format->format_probesize = static_cast<int>(kProbeBytes);
  r.format->max_analyze_duration = kProbeMicroseconds;
  r.format->interrupt_callback = {probe_interrupt, &r.source};
  r.source.probe_deadline = Clock::now() + kProbeTime;
  r.source.probe_budget = kProbeReadBudget;
  const auto probe_failure = [&](int err) {
    if (r.source.probe_over_budget) {
      return AudioError::decode("probing the stream read more than " +
                                std::to_string(kProbeReadBudget >> 20) + " MiB");
    }
    if (r.source.probe_expired) {
      return AudioError::decode("probing the stream took longer than " +
                                std::to_string(kProbeTime.count()) + " s");
    }
    return error_text(r.ff, err);
  };
  // The path is handed over only as a name: its extension steers the probe,
  // but the bytes come from the file opened above, never from a protocol.
  // UTF-8, as the library takes names; string() would throw on Windows for a
  // name that the narrow code page cannot spell.
  const std::u8string name8 = path.u8string();
  const std::string name(name8.begin(), name8.end());
  if (int err = r.ff.avformat_open_input(&r.format, name.c_str(), nullptr, nullptr); err < 0) {
    return std::unexpected(probe_failure(err));
  }
  if (int err = r.ff.avformat_find_stream_info(r.format, nullptr); err < 0) {
    return std::unexpected(probe_failure(err));
  }
  if (r.source.past_deadline()) return std::unexpected(probe_failure(AVERROR_EXIT));
  r.source.probe_deadline.reset();
  r.format->interrupt_callback = {nullptr, nullptr};

  const AVCodec* decoder = nullptr;
  const int stream_index =
      r.ff.av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream_index == AVERROR_STREAM_NOT_FOUND) {
    return std::unexpected(AudioError::decode("no audio track"));
  }
  if (stream_index < 0) return std::unexpected(error_text(r.ff, stream_index));
  const AVStream* stream = r.format->streams[stream_index];
  r.codec = r.ff.avcodec_alloc_context3(decoder);
  if (r.codec == nullptr) return std::unexpected(error_text(r.ff, AVERROR(ENOMEM)));
  if (int err = r.ff.avcodec_parameters_to_context(r.codec, stream->codecpar); err < 0) {
    return std::unexpected(error_text(r.ff, err));
  }
  r.codec->pkt_timebase = stream->time_base;
  if (int err = r.ff.avcodec_open2(r.codec, decoder, nullptr); err < 0) {
    return std::unexpected(error_text(r.ff, err));
  }
  if (stream->codecpar->sample_rate <= 0) {
    return std::unexpected(AudioError::decode("no sample rate"));
  }
  return stream_index;
}

std::expected<AudioBuffer, AudioError> decode(const std::filesystem::path& path,
                                              std::uint64_t max_samples) {
  // The file is looked at before the libraries: a name that is no file is
  // that, whether or not FFmpeg is there.
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(AudioError::io(opened.error()));
  const auto functions = ffmpeg_functions();
  if (!functions) {
    std::fclose(opened->file);
    return std::unexpected(AudioError::unsupported(functions.error()));
  }
  Resources r(**functions);
  r.source.file = opened->file;
  r.source.size = opened->size;

  const auto stream_index = probe(r, path);
  if (!stream_index) return std::unexpected(stream_index.error());
  const AVStream* stream = r.format->streams[*stream_index];

  AudioBuffer out;
  out.sample_rate = static_cast<std::uint32_t>(stream->codecpar->sample_rate);
  // A first reservation from the stated duration, bounded by the file's size
  // so that a lying header cannot make us reserve more than a few times the
  // data there is: at most four samples per file byte over all channels
  // (about what a lossy file at a middling bit rate holds). The vectors grow
  // from there.
  std::size_t reserve_frames = 0;
  if (stream->duration > 0 && stream->time_base.den > 0) {
    const double seconds =
        static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
    const double frames = seconds * out.sample_rate;
    const double bound = static_cast<double>(r.source.size) * 4.0;
    reserve_frames = static_cast<std::size_t>(std::clamp(frames, 0.0, bound));
  }

  r.packet = r.ff.av_packet_alloc();
  r.frame = r.ff.av_frame_alloc();
  if (r.packet == nullptr || r.frame == nullptr) {
    return std::unexpected(error_text(r.ff, AVERROR(ENOMEM)));
  }

  bool started = false;
  std::uint64_t samples = 0;  // over all channels
  std::size_t per_channel_limit = 0;
  const auto receive_all = [&]() -> std::expected<void, AudioError> {
    for (;;) {
      const int err = r.ff.avcodec_receive_frame(r.codec, r.frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
      if (err < 0) return std::unexpected(error_text(r.ff, err));
      const int n = r.frame->ch_layout.nb_channels;
      if (!started) {
        if (n <= 0) return std::unexpected(AudioError::decode("decoded audio has no channels"));
        out.channels.resize(static_cast<std::size_t>(n));
        per_channel_limit = static_cast<std::size_t>(max_samples / static_cast<std::uint64_t>(n));
        const std::size_t per_channel =
            std::min({reserve_frames,
                      static_cast<std::size_t>(r.source.size) * 4 / static_cast<std::size_t>(n),
                      per_channel_limit});
        for (auto& c : out.channels) c.reserve(per_channel);
        started = true;
      } else if (static_cast<std::size_t>(n) != out.channels.size()) {
        return std::unexpected(AudioError::decode("channel count changed within the stream"));
      }
      // The cap is checked before the channels grow for this block.
      const auto block = static_cast<std::uint64_t>(std::max(r.frame->nb_samples, 0));
      samples += block * static_cast<std::uint64_t>(n);
      if (samples > max_samples)
        return std::unexpected(AudioError::unsupported(too_long_text(max_samples)));
      make_room(out.channels, static_cast<std::size_t>(block), per_channel_limit);
      auto appended = append_frame(r.frame, out.channels);
      r.ff.av_frame_unref(r.frame);
      if (!appended) return appended;
    }
  };

  for (;;) {
    r.source.packet_budget = kProbeReadBudget;
    const int err = r.ff.av_read_frame(r.format, r.packet);
    if (err == AVERROR_EOF) break;
    if (r.source.packet_over_budget) {
      return std::unexpected(AudioError::decode(
          "no packet in " + std::to_string(kProbeReadBudget >> 20) + " MiB of the stream"));
    }
    if (err < 0) return std::unexpected(error_text(r.ff, err));
    if (r.packet->stream_index != *stream_index) {
      r.ff.av_packet_unref(r.packet);
      continue;
    }
    const int sent = r.ff.avcodec_send_packet(r.codec, r.packet);
    r.ff.av_packet_unref(r.packet);
    if (sent < 0) return std::unexpected(error_text(r.ff, sent));
    if (auto got = receive_all(); !got) return std::unexpected(got.error());
  }
  // Drain: the decoder may still hold the last frames.
  if (int err = r.ff.avcodec_send_packet(r.codec, nullptr); err < 0 && err != AVERROR_EOF) {
    return std::unexpected(error_text(r.ff, err));
  }
  if (auto got = receive_all(); !got) return std::unexpected(got.error());
  // A stream that holds no sample is not audio a user can work on, however
  // well-formed its header.
  if (samples == 0) return std::unexpected(AudioError::decode("no audio data"));
  return out;
}

}  // namespace

std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string text = errno_text();
    ::close(fd);
    return std::unexpected(std::move(text));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  // Reads of a regular file never block for long; the flag only kept the
  // open from waiting.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    std::string text = errno_text();
    ::close(fd);
    return std::unexpected(std::move(text));
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    std::string text = errno_text();
    ::close(fd);
    return std::unexpected(std::move(text));
  }
  return OpenedFile{file, static_cast<std::int64_t>(st.st_size)};
}

std::string too_long_text(std::uint64_t max_samples) {
  return "audio longer than " + std::to_string(max_samples) + " samples over all channels";
}

std::expected<AudioBuffer, AudioError> decode_with_ffmpeg(const std::filesystem::path& path,
                                                          std::uint64_t max_samples) {
  // Nothing thrown inside may cross the library boundary: an allocation that
  // fails is the decoder's error like any other.
  return catch_out_of_memory([&] { return decode(path, max_samples); },
                             [] { return AudioError::decode(out_of_memory_text()); });
}

}  // namespace nv::detail
