// "render" and "export.audio": formats, rates, ranges, channel counts, per-track
// files, and what a refused or failed export leaves behind; judged by ffprobe,
// soxi and python3-soundfile.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "commands/families/export/cmd_export.hpp"
#include "commands/families/export/export_test_support.hpp"

namespace nv {
namespace {

using test::shell;
using namespace cmd_export;
namespace fs = std::filesystem;

// codec,rate,channels of the first stream, as ffprobe reads it.
std::string probe(const std::string& path) {
  // Selecting a:0 and printing csv without the section name leaves one bare line, such as
  // "pcm_s24le,44100,2", that a test can compare whole. The path goes between single quotes, so it
  // must not hold an apostrophe itself.
  return shell(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels -of csv=p=0 '" +
      path + "'");
}
// The count is per channel: a stereo file of 4800 frames gives "4800", not "9600". Messages from
// soxi are thrown away, so a file it can't open shows up as a mismatch in the comparison rather
// than as stray text.
std::string soxi_frames(const std::string& path) {
  return shell("soxi -s '" + path + "' 2>/dev/null");
}
// SHA-256 of the file's samples read back as interleaved little-endian f32.
std::string soundfile_sha(const std::string& path) {
  // always_2d keeps a mono file as rows of one sample, so the bytes run frame by frame for any
  // channel count, and '<f4' fixes the byte order whatever the host's is. The digest can then be
  // compared with the "sha256" that render replies.
  return shell(
      "/usr/bin/python3 -c \"import sys, hashlib, soundfile; "
      "d, _ = soundfile.read(sys.argv[1], dtype='float32', always_2d=True); "
      "print(hashlib.sha256(d.astype('<f4').tobytes()).hexdigest())\" '" +
      path + "'");
}

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
// failure the caller gets a null value, so the message with the command and its arguments is the
// one to read first.
json::Value ok(ProjectState& st, std::string_view command, const json::Value& args) {
  auto r = execute_command(st, command, args);
  EXPECT_TRUE(r) << command << " " << args.dump() << ": " << test::error_text(r);
  return r ? *r : json::Value();
}

// An unexpected success comes back as the text "(success)", so a test can compare one string and
// still show plainly that nothing was refused.
std::string refusal(ProjectState& st, std::string_view command, const json::Value& args) {
  auto r = execute_command(st, command, args);
  return r ? std::string("(success)") : to_string(r.error());
}

using RenderCommand = test::ScratchFolder;

// The bass starts at 1200 and lasts 2400 frames, so it ends at 3600, inside the lead's 4800. The
// mix therefore has the lead's length and, from the stereo lead, two channels.
TEST_F(RenderCommand, WritesEachFormatAndHashesTheFloatStream) {
  ProjectState st = new_project_state(48000);
  test::add_audio_track(st, "lead", test::tone(48000, 2, 4800));
  test::add_audio_track(st, "bass", test::tone(48000, 1, 2400), 1200);
  struct Case {
    const char* file;
    json::Value format;
    const char* codec;  // ffprobe's codec of the written file
  };
  // Depths are taken as numbers or as text. A bare 32 means integer samples, while "f32", "float"
  // and "32f" mean float. The AIFF names give big-endian codecs and match in either letter case.
  const std::vector<Case> cases = {
      {"default.wav", nullptr, "pcm_f32le"}, {"f32.wav", "f32", "pcm_f32le"},
      {"float.wav", "float", "pcm_f32le"},   {"8.wav", 8, "pcm_u8"},
      {"16.wav", "16", "pcm_s16le"},         {"24.wav", 24, "pcm_s24le"},
      {"32.wav", 32, "pcm_s32le"},           {"32i.wav", "32i", "pcm_s32le"},
      {"float.aifc", "32f", "pcm_f32be"},    {"upper.AIFF", 16, "pcm_s16be"},
      {"named.flac", 16, "pcm_s16le"},  // not an AIFF name: WAV whatever the extension
      {"no_extension", 24, "pcm_s24le"},
  };
  // Filled by the first case and compared by the later ones. On its own this shows only that the
  // replies agree with each other; the soundfile check after the loop ties the value to real
  // samples.
  std::string sha;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    json::Value args{{"out", at(c.file)}};
    // A null format means the key is left out altogether, which is how the default of f32 is
    // reached.
    if (!c.format.is_null()) args["format"] = c.format;
    const json::Value r = ok(st, "render", args);
    EXPECT_EQ(r.at("out"), at(c.file));
    EXPECT_EQ(r.at("frames"), 4800);
    EXPECT_EQ(r.at("channels"), 2);
    EXPECT_TRUE(r.at("seconds").is_number_float());
    EXPECT_EQ(probe(at(c.file)), std::string(c.codec) + ",48000,2");
    EXPECT_EQ(soxi_frames(at(c.file)), "4800");
    // The fingerprint is of the float stream whatever the file holds.
    if (sha.empty()) sha = r.at("sha256");
    EXPECT_EQ(r.at("sha256"), sha);
  }
  // Only f32.wav is hashed from disk, since it holds the float samples unchanged; the integer
  // files have been rounded and would give other digests. A missing soundfile fails the test
  // instead of skipping it.
  if (test::python_has("soundfile"))
    EXPECT_EQ(soundfile_sha(at("f32.wav")), sha);
  else
    ADD_FAILURE() << "python3-soundfile is not installed";
}

TEST_F(RenderCommand, RangesAreRenderedAsAskedWithinTheMemoryBound) {
  ProjectState st = new_project_state(48000);
  test::add_audio_track(st, "lead", test::tone(48000, 1, 4800));
  struct Case {
    const char* name;
    json::Value args;
    int frames;
  };
  // The length is end minus start, with 0 and the document's end standing in for a bound not
  // given: 4800 - 800 = 4000, and 10 - (-100) = 110. A reversed range gives 0 frames and is no
  // error.
  const std::vector<Case> cases = {
      {"whole document", json::Value::object(), 4800},
      {"start only", {{"start", 800}}, 4000},
      {"end only", {{"end", 1000}}, 1000},
      {"end before start is empty", {{"start", 3000}, {"end", 100}}, 0},
      // Outside the clips the range holds silence, as many frames as asked.
      {"end past the document", {{"start", 4000}, {"end", 6000}}, 2000},
      {"start before the document", {{"start", -100}, {"end", 10}}, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = c.args;
    // Every case writes to the same path, so each successful render also has to replace the file
    // of the case before it. The frame count would show a leftover.
    args["out"] = at("range.wav");
    EXPECT_EQ(ok(st, "render", args).at("frames"), c.frames);
    EXPECT_EQ(soxi_frames(at("range.wav")), std::to_string(c.frames));
  }
  // Far past the document (or the whole signed range): the memory bound
  // refuses the mix before anything is taken for it.
  for (const json::Value& far : {json::Value{{"start", 4000}, {"end", std::int64_t{1} << 62}},
                                 json::Value{{"start", std::numeric_limits<std::int64_t>::min()},
                                             {"end", std::numeric_limits<std::int64_t>::max()}}}) {
    // The second range runs from the lowest to the highest signed 64-bit value. Its length, 2^64 -
    // 1, doesn't fit in that type, so a plain signed subtraction would overflow before any bound
    // could be compared.
    json::Value args = far;
    args["out"] = at("far.wav");
    EXPECT_NE(refusal(st, "render", args).find("is longer than a mix may hold"), std::string::npos)
        << far.dump();
    EXPECT_FALSE(fs::exists(at("far.wav")));
  }
  // An empty document still writes a file, of no frames.
  ProjectState empty = new_project_state(48000);
  const json::Value r = ok(empty, "render", {{"out", at("empty.wav")}});
  EXPECT_EQ(r.at("frames"), 0);
  // With no source to take a channel count from, the mix is mono: one channel is the least a file
  // gets here.
  EXPECT_EQ(r.at("channels"), 1);
  EXPECT_EQ(soxi_frames(at("empty.wav")), "0");
}

TEST_F(RenderCommand, AudioThatCannotBeFoundFailsNamingTheFile) {
  ProjectState st = new_project_state(48000);
  test::add_audio_track(st, "lead", test::tone(48000, 1, 4800));
  const std::uint32_t bass = test::add_audio_track(st, "bass", test::tone(48000, 1, 2400));
  // The key is the source's id, the same 2 that the expected message names. The document still
  // lists the source and its path, which is how the error can say which file to put back.
  st.source_audio.erase(2);  // the bass track's file was not found when the project opened
  const std::string missing =
      "the audio of source 2 is missing (/audio/bass.wav): put the file back beside the project, "
      "or point the source at it with source.relink";
  struct Case {
    const char* command;
    json::Value args;
  };
  // The mix commands and the per-track export must give the same text, so the check on missing
  // audio has to answer alike on all three routes.
  const Case cases[] = {
      {"render", {{"out", at("r.wav")}}},
      {"export.audio", {{"out", at("r.wav")}}},
      {"export.audio", {{"out", at("tracks")}, {"per_track", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(refusal(st, c.command, c.args), missing);
    EXPECT_FALSE(fs::exists(at("r.wav")));
  }
  // A muted track is silent whatever its audio: the mix goes on without it.
  for (Track& t : st.document.tracks) t.muted = t.id == bass;
  // This succeeds with source 2 still absent, so the lookup of audio has to pass over muted
  // tracks. The loop above sets the flag on every track and leaves only the bass muted.
  EXPECT_EQ(ok(st, "render", {{"out", at("r.wav")}}).at("frames"), 4800);
}

TEST_F(RenderCommand, ABadFormatOrPlaceIsAClearErrorAndLeavesNoFile) {
  ProjectState st = new_project_state(48000);
  test::add_audio_track(st, "lead", test::tone(48000, 1, 480));
  fs::create_directories(dir_ / "folder");
  // Opening a FIFO for writing normally blocks until something reads from it. The kind of the
  // target has to be looked at before it is opened, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(at("fifo.wav").c_str(), 0600), 0);
  fs::create_directories(dir_ / "locked");
  // Read and execute without write lets the test list the folder while an ordinary user can't
  // create an entry in it.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes into read-only folders
  struct Case {
    const char* name;
    json::Value args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"upper-case format",
       {{"out", at("x.wav")}, {"format", "F32"}},
       "invalid arguments: bad sample format F32"},
      {"format true",
       {{"out", at("x.wav")}, {"format", true}},
       "invalid arguments: bad sample format true"},
      {"format 12",
       {{"out", at("x.wav")}, {"format", 12}},
       "invalid arguments: bad sample format 12"},
      {"a folder", {{"out", at("folder")}}, at("folder") + ": not a regular file"},
      {"a FIFO", {{"out", at("fifo.wav")}}, at("fifo.wav") + ": not a regular file"},
      {"no such folder", {{"out", at("missing/x.wav")}}, at("missing") + ": no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(st, "render", c.args), c.message);
  }
  if (!root) {
    const std::string r = refusal(st, "render", {{"out", at("locked/x.wav")}});
    // Only the refusal is asserted, not its wording. The folder must also stay empty, with no
    // partial or temporary file in it.
    EXPECT_NE(r, "(success)");
    EXPECT_TRUE(fs::is_empty(dir_ / "locked"));
  }
  // Comparing the whole listing catches a leftover under any name. It also shows that render did
  // not create the folder "missing" for the path inside it.
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"fifo.wav", "folder", "locked"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

using ExportAudio = test::ScratchFolder;

TEST_F(ExportAudio, TheMixHasTheChannelsAndRateAsked) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sources;  // channels of each source
    json::Value args;
    std::string probed;  // codec,rate,channels
    std::string frames;
  };
  // Cases without "bits" come out as pcm_s24le, so the default here is 24 bits, where render's is
  // float. The channel count follows the widest source but stops at two.
  const std::vector<Case> cases = {
      {"mono sources give a mono mix", {1, 1}, json::Value::object(), "pcm_s24le,48000,1", "4800"},
      {"a stereo source gives two channels", {1, 2}, {{"bits", 16}}, "pcm_s16le,48000,2", "4800"},
      {"six channels still mix to two", {6}, {{"bits", "32f"}}, "pcm_f32le,48000,2", "4800"},
      // 4800 x 44100 / 48000 = 4410 frames.
      {"44.1 kHz from a 48 kHz project",
       {2},
       {{"sample_rate", 44100}},
       "pcm_s24le,44100,2",
       "4410"},
      {"8 bits", {1}, {{"bits", 8}}, "pcm_u8,48000,1", "4800"},
      {"the project rate leaves the samples",
       {1},
       {{"sample_rate", 48000}},
       "pcm_s24le,48000,1",
       "4800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    for (std::size_t ch : c.sources)
      test::add_audio_track(st, "t" + std::to_string(ch), test::tone(48000, ch, 4800));
    json::Value args = c.args;
    args["out"] = at("mix.wav");
    // The whole reply is compared. "written" is a list even for a single mix, the same shape that
    // the per-track export returns.
    EXPECT_EQ(ok(st, "export.audio", args), json::Value({{"written", {at("mix.wav")}}}));
    EXPECT_EQ(probe(at("mix.wav")), c.probed);
    EXPECT_EQ(soxi_frames(at("mix.wav")), c.frames);
  }
}

TEST_F(ExportAudio, TailsAreTrimmedOnlyWhenAsked) {
  ProjectState st = new_project_state(48000);
  // The source is 3000 frames of tone followed by 1000 of zeros. Kept, they make 4000 frames; with
  // include_tails false, the zeros at the end go and 3000 remain.
  test::add_audio_track(st, "lead", test::tone(48000, 1, 3000, 1000));
  ok(st, "export.audio", {{"out", at("tails.wav")}});
  EXPECT_EQ(soxi_frames(at("tails.wav")), "4000");
  ok(st, "export.audio", {{"out", at("trimmed.wav")}, {"include_tails", false}});
  EXPECT_EQ(soxi_frames(at("trimmed.wav")), "3000");
  // Only zeros: no frames at all.
  ProjectState silent = new_project_state(48000);
  test::add_audio_track(silent, "rest", test::tone(48000, 1, 0, 500));
  ok(silent, "export.audio", {{"out", at("silent.wav")}, {"include_tails", false}});
  EXPECT_EQ(soxi_frames(at("silent.wav")), "0");
}

TEST_F(ExportAudio, RangesNameTheWholeTheCycleOrATrack) {
  ProjectState st = new_project_state(48000);
  test::add_audio_track(st, "a", test::tone(48000, 1, 1000));
  // Setting next_track_id first gives the second track the id 7, so an id can't be mistaken for a
  // position in the list. The track covers 2000 to 2500, which makes the whole document 2500
  // frames long.
  const std::uint32_t seven = [&] {
    st.document.next_track_id = 7;
    return test::add_audio_track(st, "b", test::tone(48000, 1, 500), 2000);
  }();
  ASSERT_EQ(seven, 7u);
  struct Case {
    const char* range;
    std::string result;  // frames written, or the refusal
  };
  // "bad track" is for text that isn't an id, "no track" for a proper number that no track has.
  // 4294967296 is 2^32, one more than 32 bits hold: cut down to 32 bits it would become 0 and
  // answer "no track" instead.
  const std::vector<Case> cases = {
      {"entire", "2500"},
      {"track:7", "500"},
      {"track:+7", "500"},
      {"track:0", "invalid arguments: no track"},
      {"track:-7", "invalid arguments: bad track"},
      {"track:", "invalid arguments: bad track"},
      {"track:7x", "invalid arguments: bad track"},
      {"track:4294967296", "invalid arguments: bad track"},
      {"track: 7", "invalid arguments: bad track"},
      {"track:9", "invalid arguments: no track"},
      {"Entire", "invalid arguments: bad range Entire"},
      {"", "invalid arguments: bad range "},
      {"cycle", "no cycle range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = execute_command(st, "export.audio", {{"out", at("r.wav")}, {"range", c.range}});
    // One expected string serves both outcomes. The file is read only after a success, so what an
    // earlier case left in r.wav can't answer for a refusal.
    EXPECT_EQ(r ? soxi_frames(at("r.wav")) : to_string(r.error()), c.result);
  }
  // Set only after the loop, because the "cycle" case there relies on having no locators. The span
  // from 100 to 400 gives 300 frames.
  st.document.locators = SampleSpan{100, 400};
  ok(st, "export.audio", {{"out", at("cycle.wav")}, {"range", "cycle"}});
  EXPECT_EQ(soxi_frames(at("cycle.wav")), "300");
  EXPECT_EQ(refusal(st, "export.audio", {{"out", at("z.wav")}, {"sample_rate", 0}}),
            "invalid arguments: sample rate 0");
  EXPECT_EQ(refusal(st, "export.audio", {{"out", at("z.wav")}, {"bits", "12"}}),
            "invalid arguments: bad sample format 12");
  EXPECT_FALSE(fs::exists(at("z.wav")));
}

TEST_F(ExportAudio, PerTrackFilesHaveSafeDistinctNamesAndSoloFlagsComeBack) {
  ProjectState st = new_project_state(48000);
  std::string long_name;
  // With ".wav" the name takes 204 bytes, within the 255 that common file systems allow, so it is
  // expected back uncut.
  for (int i = 0; i < 100; ++i) long_name += "\xc3\xa9";  // 200 bytes of "é"
  test::add_audio_track(st, "Vocals", test::tone(48000, 6, 960));
  test::add_audio_track(st, "Vocals", test::tone(48000, 1, 480));
  test::add_audio_track(st, "NUL", test::tone(48000, 1, 480));
  test::add_audio_track(st, "a/b", test::tone(48000, 1, 480));
  test::add_audio_track(st, long_name, test::tone(48000, 1, 480));
  // A solo and a mute would normally decide what is heard, yet five files are expected, one per
  // track. The copy taken after these two lines is what the tracks must equal again later.
  st.document.tracks[1].solo = true;
  st.document.tracks[2].muted = true;
  const std::vector<Track> before = st.document.tracks;

  // Neither folder exists yet. For a per-track export "out" names a folder, and the missing levels
  // are created.
  const fs::path folder = dir_ / "stems" / "deep";
  const json::Value r =
      ok(st, "export.audio", {{"out", folder.string()}, {"per_track", true}, {"bits", 16}});
  ASSERT_EQ(r.at("written").size(), 5u);
  // A repeated name gets a number, a slash becomes an underscore so that it can't open a
  // subfolder, and NUL, a reserved device name on Windows, gets an underscore added. The order is
  // that of the tracks.
  const std::vector<std::string> expected = {
      (folder / "Vocals.wav").string(), (folder / "Vocals (2).wav").string(),
      (folder / "NUL_.wav").string(), (folder / "a_b.wav").string(),
      (folder / (long_name + ".wav")).string()};
  EXPECT_EQ(r.at("written").get<std::vector<std::string>>(), expected);
  EXPECT_EQ(st.document.tracks, before);
  for (const std::string& path : expected) {
    SCOPED_TRACE(path);
    // Every per-track file has the most channels of any source.
    EXPECT_EQ(probe(path), "pcm_s16le,48000,6");
    // Four of the five tracks hold 480 frames, but each file runs to the 960 of the longest, so
    // the files line up when laid side by side.
    EXPECT_EQ(soxi_frames(path), "960");
  }
  EXPECT_EQ(listing(folder).size(), 5u);

  // A write that fails still leaves every solo flag as it was.
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "Vocals.wav");  // a folder where the first file goes
  // The very first file is refused here, so the solo flags have to be put back on the way out
  // through the error as well as at the normal end.
  const std::string failed =
      refusal(st, "export.audio", {{"out", blocked.string()}, {"per_track", true}});
  EXPECT_EQ(failed, (blocked / "Vocals.wav").string() + ": not a regular file");
  EXPECT_EQ(st.document.tracks, before);
}

}  // namespace
}  // namespace nv
