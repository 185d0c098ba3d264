// "source.import" and "source.detect": the project rate, names, clips and
// tracks of an import, the reading of algorithm names, refused inputs that
// leave the project as it was, and the three steps of a detection job.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/families/source/sidecar_writing.hpp"
#include "commands/runtime/beat_job.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "math/resampler.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/project_archive.hpp"

namespace nv {
namespace {

using test::answer;
using test::run;

// Runs import and detection on short WAV files written into a temporary folder, then reads the
// project, the answer and the files. An import hashes and loads the file, settles the project
// rate, resamples if needed, adds source, clip and track, and detects notes unless `no_detect` is
// set. Detection has three steps: a job is built from the project, run apart from it, and applied
// back. The tests call these steps singly where they need to change the project in between.
// Arguments are built as JSON, with extra keys merged over the path.
std::string import_args(const std::string& path, const std::string& more = "") {
  json::Value a{{"path", path}};
  if (!more.empty()) a.update(json::Value::parse(more));
  return a.dump();
}

TEST(SourceImport, ProjectRateNameTrackAndLength) {
  test::TempFolder dir;
  // Two rates that differ from the project's 48 kHz and from each other, so that both taking a
  // rate and resampling to it can be seen.
  const std::string at44 = test::write_phrase(dir / "vocals.take2.wav", 44100);
  const std::string at22 = test::write_phrase(dir / "b.wav", 22050);
  // The phrase is computed the same way each time, so a second copy tells the length of the one in
  // the file.
  const std::int64_t frames44 = static_cast<std::int64_t>(audio_frames(test::phrase(44100)));

  // An empty project takes the first file's rate.
  ProjectState st = new_project_state(48000);
  auto r = answer(st, "source.import", import_args(at44, R"({"no_detect": true})"));
  EXPECT_EQ(st.document.sample_rate, 44100u);
  // The tempo keeps its own copy of the rate, which has to move together with the document's.
  EXPECT_EQ(st.document.tempo.sample_rate, 44100u);
  EXPECT_EQ(r, json::Value::parse(R"({"length": )" + std::to_string(frames44) +
                                  R"(, "source": 1, "track": 1})"));
  const Source& s = st.document.sources.at(0);
  // Only the last extension is cut off; the dot inside the name stays.
  EXPECT_EQ(s.name, "vocals.take2");
  EXPECT_EQ(st.document.tracks.at(0).name, "vocals.take2");
  EXPECT_EQ(s.algorithm, Algorithm::melodic);
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.sha256, *sha256_file_hex(at44));

  // A second import keeps the rate and is resampled; `track` naming a track
  // appends there, naming none makes a new one.
  r = answer(st, "source.import", import_args(at22, R"({"no_detect": true, "track": 1})"));
  EXPECT_EQ(st.document.sample_rate, 44100u);
  EXPECT_EQ(r["track"], 1);
  // From 22050 to 44100 Hz the ratio is exactly 2, so the length doubles without rounding.
  EXPECT_EQ(r["length"], 2 * static_cast<std::int64_t>(audio_frames(test::phrase(22050))));
  EXPECT_EQ(st.document.tracks.at(0).clips.size(), 2u);
  r = answer(st, "source.import",
             import_args(at22, R"({"no_detect": true, "track": 9, "position": -480})"));
  // Track 9 does not exist. The new track gets the next id, 2, and not the number asked for.
  EXPECT_EQ(r["track"], 2);
  // A clip may start before zero; the position is kept as given.
  EXPECT_EQ(st.document.tracks.at(1).clips.at(0).position, -480);

  // A project with a track but no source keeps its rate: 44.1 kHz into 48 kHz.
  ProjectState with_track = new_project_state(48000);
  // A track alone is enough to make the project count as started, so the file has to adapt to the
  // project and not the other way round.
  with_track.document.tracks.push_back(Track{.id = 7, .name = "empty"});
  r = answer(with_track, "source.import", import_args(at44, R"({"no_detect": true})"));
  EXPECT_EQ(with_track.document.sample_rate, 48000u);
  // The length is scaled by 48000 / 44100 and rounded to the nearest frame: 86436 frames become
  // 94080.
  const std::int64_t expected =
      static_cast<std::int64_t>(std::llround(static_cast<double>(frames44) * 48000.0 / 44100.0));
  EXPECT_EQ(r["length"], expected);
  EXPECT_EQ(with_track.document.sources.at(0).sample_rate, 48000u);
  // The stored audio must have the length that the source states, not just the answer.
  EXPECT_EQ(audio_frames(*with_track.source_audio.at(1)), static_cast<std::size_t>(expected));
}

TEST(SourceImport, TakesAHashStartedAheadOnlyForItsFileAndAccess) {
  // A hash handed over in `import_hash_ahead` is used by the import of the
  // same path through the same file access; any other is dropped and the
  // import hashes its file itself. Each case imports a.wav; a hash taken
  // from the wrong file or through an access that cannot read it shows as
  // a wrong hash or a failed import.
  test::TempFolder dir;
  // The only folder the confined access may read; it holds nothing, so a.wav lies outside it.
  test::TempFolder empty;
  const std::string a = test::write_phrase(dir / "a.wav", 44100);
  // Written at another rate, so its bytes and its hash differ from those of a.wav.
  const std::string b = test::write_phrase(dir / "b.wav", 22050);
  struct Case {
    const char* name;
    std::string ahead_path;
    FileAccess ahead_access;
  };
  const Case cases[] = {
      {"the same path and access", a, FileAccess::unconfined()},
      {"another file", b, FileAccess::unconfined()},
      {"an access that cannot read it", a, FileAccess::confined_to({empty.path()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    // Put in place by hand, as a caller would do before the import.
    st.import_hash_ahead =
        std::make_shared<cmd_source::FileHashAhead>(c.ahead_access, c.ahead_path);
    answer(st, "source.import", import_args(a, R"({"no_detect": true})"));
    ASSERT_EQ(st.document.sources.size(), 1u);
    EXPECT_EQ(st.document.sources.at(0).sha256, *sha256_file_hex(a));
    // The import takes the hash out of the state whether or not it could use it, so it cannot leak
    // into a later import.
    EXPECT_EQ(st.import_hash_ahead, nullptr);
  }
}

// A sidecar asked for in `import_sidecar` is started by the import once its
// detection is applied, held: placed, it holds the source as the import left
// it, the bytes "source.save_assignment" writes then. An import that fails
// after its detection (here the dispatcher refuses a project of more tracks
// than a project file holds) leaves it unplaced, and the file beside the
// audio stays what it was. An import without detection starts none. The
// request is taken either way.
TEST(SourceImport, StartsTheSidecarACallerAsksForOnceItsDetectionIsApplied) {
  struct Case {
    const char* name;
    bool detect;
    bool refused;     // a project already holding as many tracks as a file does
    bool older_file;  // a sidecar beside the audio before
  };
  const Case cases[] = {
      {"detected", true, false, false},
      {"detected, over an older sidecar", true, false, true},
      {"without detection", false, false, false},
      {"refused after its detection", true, true, false},
      {"refused after its detection, an older sidecar there", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const std::string audio = test::write_phrase(dir / "take.wav", 22050);
    const std::string beside = sidecar_path(audio).string();
    if (c.older_file) test::write_bytes(beside, "an older sidecar");
    ProjectState st = new_project_state(48000);
    // Fills the project to the limit, so the one track that the import adds is the one too many.
    if (c.refused)
      for (std::uint32_t id = 1; id <= max_tracks_per_project; ++id)
        st.document.tracks.push_back(Track{.id = id, .name = "full"});
    // The test keeps its own share of the request: the import clears the state's pointer, and this
    // one still shows which writing was started.
    auto request = std::make_shared<cmd_source::ImportSidecar>();
    st.import_sidecar = request;
    auto r =
        run(st, "source.import", json::Value{{"path", audio}, {"no_detect", !c.detect}}.dump());
    EXPECT_EQ(st.import_sidecar, nullptr);
    // The import succeeds exactly when the case is not a refused one; whichever of the two came
    // out is printed.
    ASSERT_EQ(static_cast<bool>(r), !c.refused) << (r ? r->dump() : r.error().message);
    // Holds for the refused cases too: the writing starts when the detection is applied, before
    // the project is refused for its size.
    ASSERT_EQ(request->writing != nullptr, c.detect);
    if (c.refused) {
      EXPECT_NE(r.error().message.find("the project would no longer open"), std::string::npos)
          << r.error().message;
      // The state has already let go of the request, so this drops the test's hold on the writing
      // without placing it. Only after that does the file beside the audio tell whether anything
      // was left there.
      request.reset();  // the caller lets the writing go unplaced
      if (c.older_file)
        EXPECT_EQ(test::read_bytes(beside), "an older sidecar");
      else
        EXPECT_FALSE(std::filesystem::exists(beside));
      continue;
    }
    if (!c.detect) continue;
    // The writing is held until it is placed, so this has to come before `finish`, which answers
    // the path written or the error.
    request->writing->place();
    auto written = request->writing->finish();
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_EQ(*written, beside);
    // Another name, so that the command's file does not overwrite the one it is compared with.
    const std::string by_command = dir / "by-command.analysis";
    ASSERT_TRUE(run(st, "source.save_assignment", json::Value{{"path", by_command}}.dump()));
    EXPECT_EQ(test::read_bytes(beside), test::read_bytes(by_command));
  }
  // Waits for the beat work that imports hand to a shared worker, so none of it is still running
  // when the test ends.
  import_beat_worker().wait_idle();
}

// Files made by sox and ffmpeg, read back by ffprobe (rate, channels), by
// ffmpeg's own decoder (the frame count) and by sha256sum (the hash).
TEST(SourceImport, OutsideToolsAgreeWithTheImportedSource) {
  // The tools are the judges here, so without one of them the test is skipped and not failed.
  for (const char* tool : {"sox", "ffmpeg", "ffprobe", "sha256sum"})
    if (!test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  test::TempFolder dir;
  struct Case {
    const char* file;
    std::string make;  // the command that writes it; {} is the path
  };
  // None of the files is at 48 kHz, so the project's rate has to change each time. Sample formats,
  // channel counts and containers vary along with it.
  const Case cases[] = {
      {"stereo.flac", "sox -n -r 44100 -c 2 -b 16 {} synth 1.3 sine 440"},
      {"mono24.aiff", "sox -n -r 32000 -c 1 -b 24 {} synth 0.7 sine 300"},
      {"float.wav", "sox -n -r 22050 -c 2 -e floating-point -b 32 {} synth 0.5 sine 500"},
      {"stereo.mp3",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1.1:r=44100 -ac 2 -c:a libmp3lame {}"},
  };
  // Reads the digits at the front and stops at the first other character: "44100,2" gives 44100.
  auto number = [](const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    std::string make = c.make;
    // The path is put in quotes for the shell, since the command line is passed to it as text.
    make.replace(make.find("{}"), 2, "'" + path + "'");
    ASSERT_EQ(std::system((make + " 2>/dev/null").c_str()), 0) << make;
    const std::string probe = test::shell(
        "ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + path + "'");
    const std::uint64_t rate = number(probe);
    // The text after the comma is the channel count: "44100,2" gives 2.
    const std::uint64_t channels = number(probe.substr(probe.find(',') + 1));
    // The decoder writes raw 32-bit floats, so a frame takes 4 bytes for each channel: 8000 bytes
    // of stereo are 1000 frames. Counting decoded frames avoids working from the nominal duration,
    // which a lossy format need not keep to the sample.
    const std::uint64_t frames =
        number(test::shell("ffmpeg -v error -i '" + path + "' -f f32le - | wc -c")) /
        (4 * channels);

    ProjectState st = new_project_state(48000);
    ASSERT_TRUE(run(st, "source.import", import_args(path, R"({"no_detect": true})")));
    const Source& s = st.document.sources.at(0);
    EXPECT_EQ(st.document.sample_rate, rate);
    EXPECT_EQ(s.channels, channels);
    EXPECT_EQ(static_cast<std::uint64_t>(s.length), frames);
    // The tool prints the 64 hex digits first and the file name after them.
    EXPECT_EQ(s.sha256, test::shell("sha256sum '" + path + "'").substr(0, 64));

    // Into a project that keeps 48 kHz: the resampled frame count.
    ProjectState kept = new_project_state(48000);
    // Any track makes the project keep its rate, which forces the import to resample.
    kept.document.tracks.push_back(Track{.id = 3, .name = "48 kHz"});
    ASSERT_TRUE(run(kept, "source.import", import_args(path, R"({"no_detect": true})")));
    // The float file, for example: 0.5 s at 22050 Hz are 11025 frames, which become 11025 * 48000
    // / 22050 = 24000.
    EXPECT_EQ(kept.document.sources.at(0).length,
              std::llround(static_cast<double>(frames) * 48000.0 / static_cast<double>(rate)));
  }
}

TEST(SourceImport, AlgorithmNames) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    // Empty stands for the automatic choice; for a refused text it is not looked at.
    std::optional<Algorithm> algorithm;
  };
  // The words for the automatic choice must be in lower case, while algorithm names are read in
  // either case and with a hyphen or a space. Spaces around a name are not trimmed, and the
  // message repeats the text as it was given, which explains the double space in the last case.
  const Case cases[] = {
      {"auto", "", std::nullopt},
      {"automatic", "", std::nullopt},
      {"Automatic", "invalid arguments: unknown algorithm Automatic", std::nullopt},
      {"AUTO", "invalid arguments: unknown algorithm AUTO", std::nullopt},
      {"Poly-Sustain", "", Algorithm::poly_sustain},
      {"polyphonic sustain", "", Algorithm::poly_sustain},
      {"Polyphonic-Decay", "", Algorithm::poly_decay},
      {"Percussive Pitched", "", Algorithm::percussive_pitched},
      {" melodic", "invalid arguments: unknown algorithm  melodic", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = cmd_source::read_algorithm_choice(c.text);
    // Looks at the first character: an empty text ends at once and counts as false, so the case
    // expects success.
    if (*c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(to_string(read.error()), c.error);
    } else {
      ASSERT_TRUE(read) << to_string(read.error());
      EXPECT_EQ(*read, c.algorithm);
    }
  }
  // An import's algorithm: the text, else the default, else the instance's.
  ProjectState st = new_project_state(48000);
  // The star unwraps the result of the call; the empty value inside it means that the detection is
  // to choose.
  EXPECT_EQ(*cmd_source::resolve_import_algorithm(st, std::nullopt), std::nullopt);
  // From here each step adds a stronger source while the weaker ones stay set, so each answer
  // shows which one wins: the instance's choice, then the document's default, then the text.
  st.auto_algorithm = Algorithm::percussive;
  EXPECT_EQ(*cmd_source::resolve_import_algorithm(st, std::nullopt), Algorithm::percussive);
  st.document.prefs.default_algorithm = Algorithm::universal;
  EXPECT_EQ(*cmd_source::resolve_import_algorithm(st, std::nullopt), Algorithm::universal);
  EXPECT_EQ(*cmd_source::resolve_import_algorithm(st, "melodic"), Algorithm::melodic);
}

TEST(SourceImport, RefusedInputsLeaveTheProjectAsItWas) {
  test::TempFolder dir;
  // Opening a FIFO to read waits for a writer, and there is none here. An import that opened it
  // like a plain file would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.wav");
  test::write_bytes(dir / "text.wav", "this is not audio\n");
  // A WAV header claiming 1 Hz, and one whose data chunk claims 2 GiB.
  auto wav = [](std::uint32_t rate, std::uint32_t data_bytes, std::size_t real_bytes) {
    // Builds a minimal PCM header by hand. The size that the header claims and the number of bytes
    // that follow are separate, so a file can promise more than it holds.
    std::string h = "RIFF";
    auto u32 = [&](std::uint32_t v) {
      // Lowest byte first, the byte order of WAV files: 48000 is 0x0000BB80 and is written as 80
      // BB 00 00.
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
      h += static_cast<char>(v & 0xFF);
      h += static_cast<char>(v >> 8);
    };
    // The RIFF size counts what follows it: 36 bytes of header and then the data.
    u32(36 + data_bytes);
    h += "WAVEfmt ";
    u32(16);
    // Format 1 is plain PCM, and the next field is the channel count, one.
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second, then the frame size and the bits: one 16-bit channel makes 2 bytes a
    // frame.
    u32(rate * 2);
    u16(2);
    u16(16);
    h += "data";
    u32(data_bytes);
    h += std::string(real_bytes, '\0');
    return h;
  };
  test::write_bytes(dir / "zero_rate.wav", wav(0, 400, 400));
  test::write_bytes(dir / "one_hz.wav", wav(1, 4000, 4000));
  // Claims almost 2 GiB and holds no sample at all, so memory must not be given out on the word of
  // the header.
  test::write_bytes(dir / "giant.wav", wav(48000, 0x7FFFFFF0u, 0));

  struct Case {
    const char* name;
    std::string path;
  };
  // /dev/zero can be read without end, so a reader that goes on to the end of the file would never
  // come back.
  const Case cases[] = {
      {"a FIFO", dir / "pipe.wav"},
      {"a folder", dir / "folder.wav"},
      {"a device", "/dev/zero"},
      {"text, not audio", dir / "text.wav"},
      {"a WAV at 0 Hz", dir / "zero_rate.wav"},
      {"a WAV claiming 1 Hz", dir / "one_hz.wav"},
      {"a WAV whose data is not there", dir / "giant.wav"},
      {"no such file", dir / "gone.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    // Detection is left on, because the file at 1 Hz is only refused there.
    auto r = run(st, "source.import", import_args(c.path));
    ASSERT_FALSE(r);
    // A bad file is a failed command, not one with invalid arguments.
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    // The decoder names the file; a rate the detection cannot work at is
    // refused by the detection's settings check.
    if (std::string_view(c.name) != "a WAV claiming 1 Hz") {
      EXPECT_TRUE(r.error().message.starts_with(c.path + ": ")) << r.error().message;
    }
    // Checked for every case, also for the one refused as late as its detection: by then a source
    // could already have been added, and it has to be gone again together with its track, its
    // audio, the new rate and the undo step.
    EXPECT_TRUE(st.document.sources.empty());
    EXPECT_TRUE(st.document.tracks.empty());
    EXPECT_TRUE(st.source_audio.empty());
    EXPECT_EQ(st.document.sample_rate, 48000u);
    EXPECT_TRUE(st.undo_stack.empty());
  }
}

TEST(SourceImport, ASampleRateOfZeroIsRefusedWhereACallerNamesIt) {
  ProjectState st = new_project_state(48000);
  auto loaded = cmd_source::load_audio_at_rate(st, "/nonexistent.wav", 0);
  ASSERT_FALSE(loaded);
  // The path does not exist either, yet the message is about the rate: the rate is checked before
  // the file is opened.
  EXPECT_EQ(loaded.error().message, "/nonexistent.wav: sample rate 0");
  AudioBuffer silent = audio_buffer_silence(0, 1, 100);
  EXPECT_FALSE(cmd_source::add_source_from_host_audio(st, "host", "h", silent, 0));
  EXPECT_TRUE(st.document.sources.empty());
}

TEST(SourceImport, TheRationalPathGivesTheResamplersSamples) {
  struct Case {
    std::uint32_t from, to;
  };
  // Ratios up and down. 44100 to 48000 reduces to 160/147, while 44100 to 44101 shares no factor
  // and keeps its large numbers, the hardest case for exact fractions.
  for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{22050, 48000},
                       Case{8000, 44100}, Case{44100, 44101}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    AudioBuffer in;
    in.sample_rate = c.from;
    // A fixed seed, so each run compares the same noise.
    std::uint64_t seed = 12345;
    std::vector<float> x(3000);
    // Noise holds all frequencies at once, so a deviation anywhere in the band can show.
    for (float& v : x) v = static_cast<float>(next_gaussian(seed) * 0.3);
    x[100] = 0.0f;
    in.channels = {x};
    auto fast = cmd_source::resample_to_rate(in, c.to);
    ASSERT_TRUE(fast);
    // The plain resampler must be set up like the one behind `resample_to_rate`, or the comparison
    // would measure a difference in filters.
    auto r = Resampler::create(c.from, c.to, ResampleGain::unity, {32, 512, 8.6, 0.95});
    auto plain = resample(*r, x);
    // Has to stop the test when it fails: the loop below indexes both outputs by the length of
    // one.
    ASSERT_EQ(fast->channels.at(0).size(), plain->size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < plain->size(); ++i)
      worst = std::max(worst, std::abs(fast->channels[0][i] - (*plain)[i]));
    // Positions are exact fractions here, the plain walk divides by the
    // ratio in doubles: the kernels differ in the last bits (-100 dB).
    EXPECT_LT(worst, 1e-5f);
    EXPECT_EQ(fast->sample_rate, c.to);
  }
}

TEST(SourceHostAudio, TakesOrResamplesTheHostsRate) {
  ProjectState st = new_project_state(48000);
  auto first = cmd_source::add_source_from_host_audio(st, "host", "ara:1", test::phrase(44100), 0);
  ASSERT_TRUE(first);
  // Audio from a host follows the rule of a file import: the empty project takes its rate.
  EXPECT_EQ(st.document.sample_rate, 44100u);
  // There is no file to hash, so the samples are hashed.
  EXPECT_EQ(st.document.sources.at(0).sha256, sha256_samples_hex(test::phrase(44100)));
  auto second =
      cmd_source::add_source_from_host_audio(st, "host 2", "ara:2", test::phrase(22050), 100);
  ASSERT_TRUE(second);
  // The project now stands at 44.1 kHz, so the second source is resampled to it.
  EXPECT_EQ(st.source_audio.at(*second)->sample_rate, 44100u);
  EXPECT_EQ(st.document.tracks.size(), 2u);
  EXPECT_EQ(st.document.tracks.at(1).clips.at(0).position, 100);

  // Replaces the audio of a source that exists. The new audio has two channels instead of one and
  // another rate, so the channel count and the length, doubled from 22050 to 44100 Hz, must both
  // be renewed.
  ASSERT_TRUE(cmd_source::set_source_audio_from_host(st, *first, test::phrase(22050, 2)));
  const Source& s = *find_source(st.document, *first);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.length, 2 * static_cast<std::int64_t>(audio_frames(test::phrase(22050))));
  auto missing = cmd_source::set_source_audio_from_host(st, 99, test::phrase(22050));
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_string(missing.error()), "invalid arguments: no source 99");
}

// --- detection ----------------------------------------------------------------------

struct Imported {
  ProjectState state = new_project_state(48000);
  // The folder is removed together with this struct, so the imported file stays on disk for the
  // whole test.
  test::TempFolder dir;
  // Stays 0 until the import has succeeded.
  std::uint32_t source = 0;
  json::Value answer;
};

// Returns nothing because a failing ASSERT leaves only this function, which must be void for that.
// The test that called it goes on, with `source` still 0.
void import_phrase(Imported& p, const std::string& more = "") {
  const std::string path = test::write_phrase(p.dir / "phrase.wav", 22050);
  auto r = run(p.state, "source.import", import_args(path, more));
  ASSERT_TRUE(r) << test::error_text(r);
  p.answer = *r;
  p.source = (*r)["source"].get<std::uint32_t>();
}

TEST(SourceDetect, ImportDetectsWithFreshIdsAndAutomaticSetsTheInstanceAlgorithm) {
  Imported p;
  import_phrase(p);
  const json::Value& d = p.answer["detection"];
  EXPECT_EQ(d["source"], p.source);
  // No algorithm, no default, no earlier choice: the detection chose.
  EXPECT_TRUE(d["automatic"].get<bool>());
  // The algorithm that the detection chose is kept as the instance's choice and serves later
  // imports that name none.
  EXPECT_EQ(p.state.auto_algorithm, p.state.document.sources.at(0).algorithm);
  EXPECT_TRUE(d["seconds"].is_number());
  const Source& s = p.state.document.sources.at(0);
  EXPECT_GT(s.notes.size(), 0u);
  EXPECT_EQ(d["notes"], s.notes.size());
  ASSERT_TRUE(s.detection);
  EXPECT_EQ(s.detection->version, 2u);  // rule set 7: stamped
  // The stamp is the hash of the "detect" section as "settings.dump" shows it.
  const json::Value dumped = answer(p.state, "settings.dump", "{}")["settings"]["detect"];
  // Compared with the settings as a user would see them, so the stamp can be checked from outside.
  EXPECT_EQ(s.detection->settings_hash, settings_hash(dumped));

  // The ids are copied because the next detection replaces the notes.
  std::vector<std::uint64_t> old_ids;
  for (const Note& n : s.notes) old_ids.push_back(n.id);
  // Selects every note, so the new detection has a selection to clear; otherwise it would name
  // notes that no longer exist.
  p.state.document.selection = old_ids;
  auto r = answer(p.state, "source.detect", R"({"algorithm": "automatic"})");
  EXPECT_TRUE(r["automatic"].get<bool>());
  ASSERT_TRUE(p.state.auto_algorithm);
  EXPECT_EQ(r["algorithm"], algorithm_name(*p.state.auto_algorithm));
  const Source& again = p.state.document.sources.at(0);
  // An id is not used a second time, so an old id cannot come to mean another note.
  for (const Note& n : again.notes)
    EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), n.id), 0) << n.id;
  EXPECT_TRUE(p.state.document.selection.empty());
  std::uint64_t highest = 0;
  for (const Note& n : again.notes) highest = std::max(highest, n.id);
  // Potential notes draw their ids after the notes, from the same counter, so no id can stand for
  // both.
  for (const Note& n : again.potential_notes) EXPECT_GT(n.id, highest);
  // The counter must lie past the ids given out, or the next new note would repeat one.
  EXPECT_GT(p.state.document.next_note_id, highest);

  // Below rule set 7 nothing is stamped.
  p.state.document.rules = 6;
  answer(p.state, "source.detect", "{}");
  EXPECT_TRUE(p.state.document.sources.at(0).detection->settings_hash.empty());
}

TEST(SourceDetect, AnApplyAfterTheAudioChangedChangesNothing) {
  Imported p;
  import_phrase(p);
  ProjectState& st = p.state;
  // Cleared so that a refused apply that still stored its choice would be noticed further down.
  st.auto_algorithm.reset();
  auto job = cmd_source::build_detection_job(st, p.source, std::nullopt);
  ASSERT_TRUE(job);
  auto out = cmd_source::run_detection_job(*job, {});
  // Two layers: the outer one holds an error, the inner one is empty when the job was stopped.
  ASSERT_TRUE(out && *out);
  // The host refreshed the audio while the job ran.
  st.source_audio[p.source] = std::make_shared<const AudioBuffer>(*st.source_audio[p.source]);
  // Taken after the job has run and before the apply, to show that a refusal uses up no ids.
  const std::uint64_t next_id = st.document.next_note_id;
  const std::vector<Note> notes = st.document.sources.at(0).notes.to_vector();
  auto applied = cmd_source::apply_detection_with_undo(st, *job, std::move(**out));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "the source changed while it was being detected");
  EXPECT_EQ(st.document.next_note_id, next_id);
  EXPECT_FALSE(st.auto_algorithm);  // the job was automatic
  EXPECT_EQ(st.document.sources.at(0).notes.size(), notes.size());
  EXPECT_EQ(st.document.sources.at(0).notes.at(0).id, notes.at(0).id);
  // The import is still the only undo step; a refused apply must not leave an empty one behind.
  EXPECT_EQ(project_state_undo_labels(st), std::vector<std::string>{"source.import"});

  // A source gone from the document: refused before any id is drawn.
  auto job2 = cmd_source::build_detection_job(st, p.source, std::nullopt);
  auto out2 = cmd_source::run_detection_job(*job2, {});
  st.document.sources.clear();
  auto gone = cmd_source::apply_detection_result(st, *job2, std::move(**out2));
  ASSERT_FALSE(gone);
  EXPECT_EQ(to_string(gone.error()), "invalid arguments: no source 1");
  EXPECT_EQ(st.document.next_note_id, next_id);
  EXPECT_FALSE(st.auto_algorithm);
}

TEST(SourceDetect, NoticesBecomeOneWarningAndTheirList) {
  Imported p;
  // Imported without detection, so the test can run the job itself and reach its result before it
  // is applied.
  import_phrase(p, R"({"no_detect": true})");
  auto job = cmd_source::build_detection_job(p.state, p.source, Algorithm::melodic);
  auto out = cmd_source::run_detection_job(*job, {});
  ASSERT_TRUE(out && *out);
  (*out)->notices = {"the pitch model is missing.", "the beat model is missing."};
  auto applied = cmd_source::apply_detection_result(p.state, *job, std::move(**out));
  ASSERT_TRUE(applied);
  const json::Value r = *json::write_value(*applied);
  // The notices are joined with a space into one text, while `warnings` keeps them apart.
  EXPECT_EQ(r["warning"], "the pitch model is missing. the beat model is missing.");
  EXPECT_EQ(r["warnings"],
            json::Value({"the pitch model is missing.", "the beat model is missing."}));
  // The job was given an algorithm, so the answer must not call the choice automatic.
  EXPECT_FALSE(r["automatic"].get<bool>());
}

// The parameters stay with the algorithm they were set for.
TEST(SourceDetect, TheSameAlgorithmKeepsTheParametersAnotherStartsFromItsDefaults) {
  Imported p;
  import_phrase(p, R"({"algorithm": "melodic"})");
  // Moves one parameter away from its default, as a mark that is either kept or lost below.
  ASSERT_TRUE(run(p.state, "source.set_params", R"({"params": {"formant_center_hz": 800}})"));
  const Source& s = p.state.document.sources.at(0);
  answer(p.state, "source.detect", "{}");  // its own algorithm
  // The detection data is made anew each time, so 800 is here only if it was carried over from the
  // data before.
  EXPECT_EQ(s.detection->params.formant_center_hz, 800.0f);
  answer(p.state, "source.detect", R"({"algorithm": "Melodic"})");
  EXPECT_EQ(s.detection->params.formant_center_hz, 800.0f);
  answer(p.state, "source.detect", R"({"algorithm": "universal"})");
  // The whole set is compared: a change of algorithm must not carry over the 800 or any other
  // value.
  EXPECT_EQ(s.detection->params, algorithm_default_params(Algorithm::universal));
  EXPECT_EQ(s.algorithm, Algorithm::universal);
}

TEST(SourceDetect, StopsWhenAskedAndRefusesWhatItCannotRun) {
  Imported p;
  import_phrase(p, R"({"no_detect": true})");
  auto job = cmd_source::build_detection_job(p.state, p.source, std::nullopt);
  ASSERT_TRUE(job);
  int reads = 0;
  // Called with the progress while the job works; answering false asks it to stop. Calls 1 and 2
  // answer true and the third answers false.
  auto stopped = cmd_source::run_detection_job(*job, [&](float) { return ++reads < 3; });
  // A stop is not an error: the call succeeds and its result is empty.
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);

  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // A name that cannot be read and a value of the wrong type are both invalid arguments, but the
  // type is refused while the arguments are read, so that message names the command. A source
  // without audio is a plain failure.
  const Case cases[] = {
      {"unknown algorithm", R"({"algorithm": "fast"})",
       "invalid arguments: unknown algorithm fast"},
      {"no audio", R"({"source": 5})", "source 5 has no audio"},
      {"not a text", R"({"algorithm": 3})",
       "invalid arguments: source.detect: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(p.state, "source.detect", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.error);
  }
  ProjectState empty = new_project_state(48000);
  auto none = run(empty, "source.detect", "{}");
  ASSERT_FALSE(none);
  EXPECT_EQ(to_string(none.error()), "no source in the document");
}

// --- algorithms -----------------------------------------------------------------------

TEST(SourceAlgorithm, SetAlgorithmWarnsWhenEditsAreLost) {
  Imported p;
  import_phrase(p);
  auto r = answer(p.state, "source.set_algorithm", R"({"algorithm": "melodic"})");
  // The detection is repeated here as well, but no note was edited, so nothing is lost and no
  // warning is due.
  EXPECT_EQ(r["warning"], "");
  // One edited note is enough to call for the warning.
  p.state.document.sources.at(0).notes.at(0).edits.pitch_offset_cents = 100;
  r = answer(p.state, "source.set_algorithm", R"({"algorithm": "Universal"})");
  // Only the start is compared, as notices of the new detection may follow it.
  EXPECT_TRUE(r["warning"].get<std::string>().starts_with(
      "Changing algorithm requires the detection analysis to be repeated. All editing of the "
      "existing analysis was lost."));
  EXPECT_EQ(p.state.document.sources.at(0).algorithm, Algorithm::universal);

  ProjectState empty = new_project_state(48000);
  // Two things are wrong here, the name and the empty project; the missing source is reported
  // first.
  auto none = run(empty, "source.set_algorithm", R"({"algorithm": "nonsense"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(to_string(none.error()), "no source in the document");
}

TEST(SourceAlgorithm, DefaultAlgorithmAndTheInstancesChoice) {
  ProjectState st = new_project_state(48000);
  st.auto_algorithm = Algorithm::percussive;
  EXPECT_EQ(answer(st, "source.set_default_algorithm", R"({"algorithm": "melodic"})"),
            json::Value::parse(R"({"automatic": false, "default_algorithm": "melodic"})"));
  EXPECT_EQ(st.document.prefs.default_algorithm, Algorithm::melodic);
  // Setting a default drops the instance's earlier choice, which would otherwise come back once
  // the default is taken away.
  EXPECT_FALSE(st.auto_algorithm);
  // Automatic is stored as no default at all, which the answer shows as null.
  EXPECT_EQ(answer(st, "source.set_default_algorithm", R"({"algorithm": "automatic"})"),
            json::Value::parse(R"({"automatic": true, "default_algorithm": null})"));
  EXPECT_FALSE(st.document.prefs.default_algorithm);
  // The word for the automatic choice is bound to lower case here too.
  auto bad = run(st, "source.set_default_algorithm", R"({"algorithm": "Auto"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "invalid arguments: unknown algorithm Auto");
}

}  // namespace
}  // namespace nv
