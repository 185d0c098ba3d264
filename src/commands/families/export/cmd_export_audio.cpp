// "render" and "export.audio": the project mix written as WAV or AIFF.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "commands/families/export/cmd_export.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/analysis_pool.hpp"
#include "math/resampler.hpp"
#include "model/storage/audio_hash.hpp"
#include "render/driver/export_mix.hpp"

namespace nv::cmd_export {

namespace {

// Output samples per resampling chunk spread over the analysis pool; the
// chunks give the same samples whatever the pool's size.
constexpr std::size_t kResampleChunk = 1 << 16;

// File names compared as the Windows file system does, without regard to
// ASCII case.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded, so "Vox.WAV" equals "vox.wav" while bytes outside ASCII must match
  // exactly. The size test comes first because std::equal reads as many characters from b as a
  // has.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The largest channel count among the loaded source audio (0 when none).
std::size_t loaded_channels(const ProjectState& state) {
  // A source whose audio pointer is null is passed over. The callers turn the 0 of an empty
  // project into at least one channel themselves.
  std::size_t m = 0;
  for (const auto& [id, audio] : state.source_audio)
    if (audio) m = std::max(m, audio->channels.size());
  return m;
}

// The range asked for, or the whole document (from 0 to its end sample).
// Samples outside the clips mix as silence; the memory bound of `mix` keeps
// a range far past the document from asking for more than a mix may hold.
SampleSpan range_or_document(const Document& doc, std::optional<SampleSpan> range) {
  return range ? *range : sample_span_new(0, document_end_sample(doc));
}

// A clip whose source has no audio loaded would mix as silence: a render
// that answers success with minutes of silence in place of the recording.
// Muted tracks are silent anyway and do not count.
std::expected<void, CommandError> check_audio_loaded(const ProjectState& state) {
  // Neither the range nor the solo flags are looked at: a clip on any unmuted track needs its
  // audio, even if it lies outside the span to be mixed. The first one missing ends the check.
  for (const Track& t : state.document.tracks) {
    if (t.muted) continue;
    for (const Clip& c : t.clips) {
      if (shared_source_audio(state, c.source)) continue;
      // The clip may name a source that the document does not hold; the message then shows an
      // empty path.
      const Source* source = find_source(state.document, c.source);
      const std::string path = source ? source->path : std::string();
      return std::unexpected(CommandError::failed(
          "the audio of source " + std::to_string(c.source) + " is missing (" + path +
          "): put the file back beside the project, or point the source at it with "
          "source.relink"));
    }
  }
  return {};
}

std::expected<AudioBuffer, CommandError> mix(const ProjectState& state, SampleSpan range,
                                             std::size_t channels) {
  // The checks run before the mixer is called, so missing audio or an oversized range is refused
  // before any mix buffer is asked for.
  if (auto loaded = check_audio_loaded(state); !loaded) return std::unexpected(loaded.error());
  // A span's end is never before its start, but the two may lie further apart
  // than a signed count can hold; the unsigned difference is exact.
  const std::uint64_t frames =
      static_cast<std::uint64_t>(range.end) - static_cast<std::uint64_t>(range.start);
  // The limit is divided by the channel count instead of multiplying the frames, which could
  // overflow for a huge range. In stereo the bound is thus half of max_decoded_samples, and the
  // max with 1 keeps a channel count of 0 from dividing by zero.
  if (frames > max_decoded_samples / std::max<std::size_t>(channels, 1))
    return std::unexpected(CommandError::failed(
        "the range of " + std::to_string(frames) + " frames is longer than a mix may hold (" +
        std::to_string(max_decoded_samples) + " samples over all channels)"));
  const render::AudioLookup lookup = [&state](std::uint32_t id) {
    return shared_source_audio(state, id);
  };
  // Exceptions from the mixer stop here and become command errors. The bad_alloc handler must stay
  // first, since the std::exception handler would catch it too.
  try {
    return render::render_export_mix(state.document, lookup, range, static_cast<unsigned>(channels),
                                     state.render);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommandError::failed("the mix does not fit in memory"));
  } catch (const std::exception& e) {
    return std::unexpected(CommandError::failed(std::string("the mix failed: ") + e.what()));
  }
}

// The frames up to the last one holding a sample that is not exactly zero
// (NaN counts as not zero).
void trim_tail(AudioBuffer& buffer) {
  // One length is kept for all channels, so that they stay aligned. Each channel is scanned from
  // its end and only down to what is already kept: if the left channel last sounds at index 99,
  // keep is 100 and the right one is searched only from index 100 up.
  std::size_t keep = 0;
  for (const std::vector<float>& ch : buffer.channels)
    for (std::size_t i = ch.size(); i > keep; --i)
      if (!(ch[i - 1] == 0.0f)) {
        keep = i;
        break;
      }
  // The min keeps resize from padding a shorter channel with zeros. A buffer of pure silence ends
  // with no frames.
  for (std::vector<float>& ch : buffer.channels) ch.resize(std::min(ch.size(), keep));
}

// "track:<id>": an unsigned 32-bit decimal, one optional leading "+".
std::optional<std::uint32_t> track_id_text(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is taken off first: "+7" gives 7, while
  // "++7" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t id = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  // The end pointer must reach the end of the text, which refuses "12x"; a number past 32 bits,
  // such as 4294967296, is refused through the error code.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text[0] == '-')
    return std::nullopt;
  return id;
}

// An empty optional means the whole document and is not an error; range_or_document later puts the
// actual span in its place.
std::expected<std::optional<SampleSpan>, CommandError> export_range(
    const Document& doc, const std::optional<std::string>& text) {
  const std::string_view r = text ? std::string_view(*text) : "entire";
  if (r == "entire") return std::optional<SampleSpan>();
  if (r == "cycle") {
    if (!doc.locators) return std::unexpected(CommandError::failed("no cycle range"));
    return std::optional<SampleSpan>(SampleSpan{doc.locators->start, doc.locators->end});
  }
  if (r.starts_with("track:")) {
    const auto id = track_id_text(r.substr(6));
    if (!id) return std::unexpected(CommandError::invalid_arguments("bad track"));
    const auto track = std::find_if(doc.tracks.begin(), doc.tracks.end(),
                                    [&](const Track& t) { return t.id == *id; });
    if (track == doc.tracks.end())
      return std::unexpected(CommandError::invalid_arguments("no track"));
    // Without this return the two extreme starting values below would be left as the span's ends.
    if (track->clips.empty()) return std::optional<SampleSpan>(SampleSpan{0, 0});
    // The span runs from the earliest clip start to the latest clip end, whatever the order of the
    // clips: positions 400 and 100 with lengths 200 and 50 give 100 to 600.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (const Clip& c : track->clips) {
      first = std::min(first, c.position);
      std::int64_t end = 0;
      // A signed sum that overflows is undefined in C++, so the builtin reports it and the end is
      // held at the largest sample position.
      if (__builtin_add_overflow(c.position, c.length, &end))
        end = std::numeric_limits<std::int64_t>::max();
      last = std::max(last, end);
    }
    return std::optional<SampleSpan>(sample_span_new(first, last));
  }
  return std::unexpected(CommandError::invalid_arguments("bad range " + std::string(r)));
}

// The format is settled before the mix, so a misspelt name is refused without waiting for a long
// render.
CommandOutcome<RenderResult> handle_render(ProjectState& state, Render args) {
  auto format = sample_format_argument(args.format, "f32");
  if (!format) return std::unexpected(std::move(format.error()));
  // The range stays empty when neither end is given. One end alone is completed from the document:
  // a start runs to the end sample, an end begins at 0.
  std::optional<SampleSpan> range;
  if (args.start || args.end)
    range = sample_span_new(args.start.value_or(0),
                            args.end.value_or(document_end_sample(state.document)));
  // Unlike the mix of "export.audio", this one keeps as many channels as the widest loaded source
  // has.
  const std::size_t channels = std::max<std::size_t>(loaded_channels(state), 1);
  // The seconds reported cover the mix alone, not the hashing or the writing of the file.
  const auto started = std::chrono::steady_clock::now();
  auto audio = mix(state, range_or_document(state.document, range), channels);
  if (!audio) return std::unexpected(std::move(audio.error()));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (auto w = write_audio_file(*audio, args.out, *format, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  // The hash is taken from the mixed buffer and not from the file, so the same mix gives the same
  // hash whichever sample format was written. args.out may be moved only now, after the write has
  // used it.
  return RenderResult{std::move(args.out), sha256_samples_hex(*audio), audio_frames(*audio),
                      audio->channels.size(), seconds};
}

// One file per track, each track soloed in turn; every solo flag is back to
// what it was before each file is written.
std::expected<std::vector<std::string>, CommandError> export_per_track(ProjectState& state,
                                                                       const ExportAudio& args,
                                                                       SampleSpan range,
                                                                       std::uint32_t rate,
                                                                       SampleFormat format) {
  const std::filesystem::path folder(args.out);
  // Access is checked before the folder is looked at or made, so a refused path is left untouched.
  auto checked = check_file_access(state.file_access, folder);
  if (!checked) return std::unexpected(command_error_from_io(checked.error()));
  std::error_code ec;
  // This has to be known before the folders are made, as it decides whether a refusal removes the
  // folder again. symlink_status does not follow links, so a link whose target is gone still
  // counts as existing.
  const bool folder_existed = std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
  if (auto made = make_named_folders(folder, state.file_access); !made)
    return std::unexpected(command_error_from_io(made.error()));

  std::vector<std::string> written;
  // A failed export takes back the files it made, so that a refusal leaves
  // the folder as it was; files it replaced keep their new content.
  std::vector<std::filesystem::path> made_files;
  const auto refuse = [&](CommandError e) -> std::expected<std::vector<std::string>, CommandError> {
    std::error_code ignored;
    // The files go first because remove deletes only an empty folder; one that holds anything else
    // stays. Errors while clearing up are dropped so that the caller gets the error that stopped
    // the export.
    for (const std::filesystem::path& f : made_files) std::filesystem::remove(f, ignored);
    if (!folder_existed) std::filesystem::remove(folder, ignored);
    return std::unexpected(std::move(e));
  };
  std::vector<std::filesystem::path> taken;
  std::vector<bool> solo;
  // The flags are saved by position and put back by position, which relies on the track list
  // keeping its order and size during the loop.
  for (const Track& t : state.document.tracks) solo.push_back(t.solo);
  const std::size_t channels = std::max<std::size_t>(loaded_channels(state), 1);
  for (std::size_t i = 0; i < state.document.tracks.size(); ++i) {
    std::vector<Track>& tracks = state.document.tracks;
    const std::uint32_t id = tracks[i].id;
    const std::string name = tracks[i].name;
    for (Track& t : tracks) t.solo = t.id == id;
    auto audio = mix(state, range, channels);
    // The flags are put back before the result is looked at, so a mix that answers with an error
    // does not leave one track soloed in the document.
    for (std::size_t k = 0; k < tracks.size(); ++k) tracks[k].solo = solo[k];
    if (!audio) return refuse(std::move(audio.error()));
    auto at_rate = resample_to_rate(std::move(*audio), rate);
    if (!at_rate) return refuse(std::move(at_rate.error()));
    // Two tracks of one name must not write one file: the second takes a
    // free name beside the first.
    const std::string stem = safe_file_name(name);
    std::filesystem::path path = folder / (stem + ".wav");
    const auto same = [&](const std::filesystem::path& p) {
      return equal_ascii_case(p.filename().string(), path.filename().string());
    };
    // Only names written in this run count as taken. A file already in the folder from earlier is
    // replaced, while tracks "Vox" and "vox" get two separate files.
    if (std::any_of(taken.begin(), taken.end(), same))
      path = free_file_path(folder, stem, ".wav", taken);
    // Asked before the write, since afterwards the file exists either way. Only files that were
    // not there before go into made_files, so a refusal never deletes one that the user already
    // had.
    const bool replaces = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (auto w = write_audio_file(*at_rate, path, format, state.file_access); !w)
      return refuse(std::move(w.error()));
    if (!replaces) made_files.push_back(path);
    taken.push_back(path);
    written.push_back(path.string());
  }
  return written;
}

CommandOutcome<WrittenResult> handle_export_audio(ProjectState& state, ExportAudio args) {
  auto format = sample_format_argument(args.bits, "24");
  if (!format) return std::unexpected(std::move(format.error()));
  auto range = export_range(state.document, args.range);
  if (!range) return std::unexpected(std::move(range.error()));
  // Without an argument the file keeps the document's rate, and resample_to_rate then hands the
  // mix back unchanged.
  const std::uint32_t rate = args.sample_rate.value_or(state.document.sample_rate);
  // A rate of 0 Hz has no samples to resample to (and would divide by zero).
  if (rate == 0) return std::unexpected(CommandError::invalid_arguments("sample rate 0"));
  const SampleSpan bounded = range_or_document(state.document, *range);
  if (args.per_track) {
    auto written = export_per_track(state, args, bounded, rate, *format);
    if (!written) return std::unexpected(std::move(written.error()));
    return WrittenResult{std::move(*written)};
  }
  // The mix is mono when no loaded source has more than one channel and stereo otherwise; a source
  // with six channels still gives two.
  const std::size_t channels = loaded_channels(state) < 2 ? 1 : 2;
  auto audio = mix(state, bounded, channels);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto at_rate = resample_to_rate(std::move(*audio), rate);
  if (!at_rate) return std::unexpected(std::move(at_rate.error()));
  // The trim follows the resampling, so it judges the very samples that will be written.
  if (!args.include_tails) trim_tail(*at_rate);
  if (auto w = write_audio_file(*at_rate, args.out, *format, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  return WrittenResult{{std::move(args.out)}};
}

}  // namespace

std::expected<SampleFormat, CommandError> sample_format_argument(
    const std::optional<json::Value>& value, std::string_view default_name) {
  std::string text;
  // The default name goes through the same lookup as a given one, so it too must be a name that
  // sample_format_from_name knows.
  if (!value || value->is_null())
    text = default_name;
  else if (value->is_string())
    text = value->get<std::string>();
  else
    text = value->dump(-1, ' ', false, json::Value::error_handler_t::replace);
  const auto format = sample_format_from_name(text);
  if (!format) return std::unexpected(CommandError::invalid_arguments("bad sample format " + text));
  return *format;
}

std::expected<void, CommandError> write_audio_file(const AudioBuffer& buffer,
                                                   const std::filesystem::path& path,
                                                   SampleFormat format, const FileAccess& access) {
  const std::string name = path.filename().string();
  std::string extension = "wav";
  // A leading dot does not start an extension, so a file named just ".aiff" is written as WAV.
  // "take.AIF" is lowered to "aif" and becomes AIFF.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && json::valid_utf8(name.substr(dot + 1))) {
    extension = name.substr(dot + 1);
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool aiff = extension == "aif" || extension == "aiff" || extension == "aifc";
  std::string writer_error;
  // The container is chosen above from the final path because the callback sees only the temporary
  // one, whose name need not carry the same extension.
  auto r = write_named_file_with(
      path,
      [&](const std::filesystem::path& temporary) -> std::expected<void, Error> {
        auto w =
            aiff ? write_aiff(temporary, buffer, format) : write_wav(temporary, buffer, format);
        if (!w) {
          writer_error = to_string(w.error());
          return std::unexpected(make_error(writer_error));
        }
        return {};
      },
      access);
  if (!r) return std::unexpected(CommandError::failed(r.error().message));
  return {};
}

std::expected<AudioBuffer, CommandError> resample_to_rate(AudioBuffer buffer, std::uint32_t rate) {
  if (buffer.sample_rate == rate) return buffer;
  const ResampleParams params{.half_width = 32, .table_size = 512, .beta = 8.6, .cutoff = 0.95};
  auto resampler = Resampler::create(buffer.sample_rate, rate, ResampleGain::unity, params);
  if (!resampler) return std::unexpected(command_error_from_io(resampler.error()));
  AudioBuffer out;
  out.sample_rate = rate;
  // The conversion is a lambda so that the same code can run inside the pool or, when there is
  // none, on the calling thread. The channels are converted one after another in order, and the
  // first failure ends it; the partly filled buffer is then dropped.
  const auto convert = [&]() -> std::expected<void, CommandError> {
    for (const std::vector<float>& ch : buffer.channels) {
      auto samples = resample_parallel(*resampler, ch, kResampleChunk);
      if (!samples) return std::unexpected(command_error_from_io(samples.error()));
      out.channels.push_back(std::move(*samples));
    }
    return {};
  };
  // Only running out of memory is turned into a command error here; any other exception passes on
  // to the caller.
  try {
    std::expected<void, CommandError> done;
    if (auto pool = analysis_thread_pool())
      done = pool->install(convert);
    else
      done = convert();
    if (!done) return std::unexpected(std::move(done.error()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommandError::failed("the resampled audio does not fit in memory"));
  }
  return out;
}

namespace detail {

CommandRows audio_rows() {
  // Both commands are declared as views although they write files, because the document ends as it
  // began. For the export per track this rests on the solo flags being put back.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_render>(
          "render",
          "Render the document headless to a file (WAV, AIFF; 32 bit float by default) and "
          "return the SHA 256 of the f32 stream.",
          Effect::view),
      make_command<&handle_export_audio>(
          "export.audio",
          "Export audio: WAV or AIFF at 8, 16, 24, 32 bit or 32 bit float, any rate; range "
          "entire, cycle or a track's range; stereo mix or one file per track.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_export
