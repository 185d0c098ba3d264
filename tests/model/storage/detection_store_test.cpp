// "detection.bin": round trips (NaN curve values bit for bit, non-finite
// metadata numbers), the deferred beats, the read checks in their order, and
// the layout judged by Python's struct and json modules.

#include "model/storage/detection_store.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <string>
#include <thread>

#include "model/storage/storage_test_support.hpp"
#include "platform/thread_name.hpp"
#include "support/error_prefix.hpp"

namespace nv {
namespace {

using test::have_tool;
using test::run;
using test::ScratchDir;
using test::sh_quote;
using test::write_bytes;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each cast to char keeps the low byte of the shifted value, so the order is little-endian on any
// host: 256 gives the bytes 00 01 00 00. The braces build the string from four characters, so zero
// bytes stay in it.
std::string le32(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
// The explicit length 8 is needed because the literal holds zero bytes; without it the string
// would end after the five letters.
const std::string kMagic("QXDET\0\0\x01", 8);

// A record of four frames in which the stored curves, the metadata numbers and the optional parts
// are filled, with NaN and infinities spread among them. Tests spell out its values in expected
// text, so a change here must be carried over there.
DetectionData full_record() {
  DetectionData d;
  d.pitch = {220.0f, kNaN, 0.0f, 440.5f};
  d.confidence = {0.9f, 0.0f, 0.1f, 1.0f};
  d.rms = {0.1f, 0.2f, 0.3f, 0.4f};
  d.flatness = {0.5f, 0.25f, 0.125f, 0.0625f};
  d.high_ratio = {0, 1, 0, 1};
  d.flux = {1e-3f, 2e-3f, kNaN, 4e-3f};
  // band_flux, zcr, mfcc and formants are not part of the binary. They are filled here so that
  // expect_same_record can show that they come back empty.
  d.band_flux = {1, 2, 3, 4};
  d.zcr = {1, 2, 3, 4};
  // Two coefficients for each of the four frames, hence eight values with mfcc_count 2.
  d.mfcc = {1, 2, 3, 4, 5, 6, 7, 8};
  d.mfcc_count = 2;
  d.formants = {{500, 1500}, {500, 1500}, {500, 1500}, {500, 1500}};
  d.hop = 256;
  d.sample_rate = 44100;
  // The three kinds of non-finite strength sit at indices 1 to 3, which are the indices the
  // "non_finite" paths name. The negative sample position has to survive as well.
  d.events = {{0, 0.5f}, {1024, kNaN}, {-5, kInf}, {2048, -kInf}};
  // The second span ends before it starts; it must come back as it was given, neither swapped nor
  // dropped.
  d.sibilants = {{100, 200}, {300, 250}};
  d.tracker = "yin-viterbi-1 (swiftf0 missing)";
  d.settings_hash = "abc123";
  ChordSpan c;
  c.start_beat = 0.5;
  c.end_beat = std::numeric_limits<double>::quiet_NaN();
  c.chord = Chord{2, ChordQuality::minor7, std::uint8_t{5}};
  c.alternatives = {Chord{}};
  d.chords = std::vector<ChordSpan>{c};
  d.keys = std::vector<KeySpan>{KeySpan{0.0, 16.0, 9, KeyMode::dorian}};
  Beats b;
  b.beats = {0, 22050, 44100};
  b.downbeats = {0};
  b.confidence = kNaN;
  b.tracker = "beat_this";
  d.beats = BeatsCell(b);
  d.params.engine = RenderEngine::harmonic;
  d.params.synth_volume_db = -kInf;
  d.params.transients_pct = 12.5f;
  d.version = 2;
  d.algorithm = Algorithm::melodic;
  return d;
}

// Equal floats, or both NaN; infinities by value.
bool same(double a, double b) {
  // NaN never equals itself, so a plain == would fail on a NaN that was restored correctly. Floats
  // widen to double without loss, so one helper serves both types.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Comparing the bits lets NaN match NaN and tells apart what == does not, such as 0.0 and -0.0. A
// failed ASSERT leaves just this helper, so the caller goes on to its next check.
void expect_curve_bits(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << i;
  }
}

// Judges a record that was read against the one that was written. The two are not expected to be
// equal throughout: the curves that are not stored must be empty in `got`, whatever `want` holds.
void expect_same_record(const DetectionData& got, const DetectionData& want) {
  expect_curve_bits(got.pitch, want.pitch);
  expect_curve_bits(got.confidence, want.confidence);
  expect_curve_bits(got.rms, want.rms);
  expect_curve_bits(got.flatness, want.flatness);
  expect_curve_bits(got.high_ratio, want.high_ratio);
  expect_curve_bits(got.flux, want.flux);
  EXPECT_TRUE(got.band_flux.empty() && got.zcr.empty() && got.mfcc.empty() && got.mfcc_count == 0 &&
              got.formants.empty());
  EXPECT_EQ(got.hop, want.hop);
  EXPECT_EQ(got.sample_rate, want.sample_rate);
  ASSERT_EQ(got.events.size(), want.events.size());
  for (std::size_t i = 0; i < got.events.size(); ++i) {
    EXPECT_EQ(got.events[i].sample, want.events[i].sample);
    EXPECT_TRUE(same(got.events[i].strength, want.events[i].strength)) << i;
  }
  EXPECT_EQ(got.sibilants, want.sibilants);
  EXPECT_EQ(got.tracker, want.tracker);
  EXPECT_EQ(got.settings_hash, want.settings_hash);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.algorithm, want.algorithm);
  // The volume may be non-finite, so it is compared by itself and then set to 0 in copies of both
  // parameter sets. The == on the copies then covers the other parameters without tripping over a
  // NaN.
  EXPECT_TRUE(same(got.params.synth_volume_db, want.params.synth_volume_db));
  AlgorithmParams a = got.params, b = want.params;
  a.synth_volume_db = b.synth_volume_db = 0;
  EXPECT_EQ(a, b);
  const Beats* gb = got.beats.get_ready();
  const Beats* wb = want.beats.get_ready();
  // Both sides must have beats or both lack them. After this check a non-null `gb` also proves
  // that `wb` can be dereferenced.
  ASSERT_EQ(gb == nullptr, wb == nullptr);
  if (gb != nullptr) {
    EXPECT_EQ(gb->beats, wb->beats);
    EXPECT_EQ(gb->downbeats, wb->downbeats);
    EXPECT_TRUE(same(gb->confidence, wb->confidence));
    EXPECT_EQ(gb->tracker, wb->tracker);
    EXPECT_EQ(gb->tracker_note, wb->tracker_note);
  }
  ASSERT_EQ(got.chords.has_value(), want.chords.has_value());
  if (got.chords) {
    ASSERT_EQ(got.chords->size(), want.chords->size());
    for (std::size_t i = 0; i < got.chords->size(); ++i) {
      EXPECT_TRUE(same((*got.chords)[i].start_beat, (*want.chords)[i].start_beat));
      EXPECT_TRUE(same((*got.chords)[i].end_beat, (*want.chords)[i].end_beat));
      EXPECT_EQ((*got.chords)[i].chord, (*want.chords)[i].chord);
      EXPECT_EQ((*got.chords)[i].alternatives, (*want.chords)[i].alternatives);
    }
  }
  ASSERT_EQ(got.keys.has_value(), want.keys.has_value());
  if (got.keys) {
    ASSERT_EQ(got.keys->size(), want.keys->size());
    for (std::size_t i = 0; i < got.keys->size(); ++i) {
      EXPECT_EQ((*got.keys)[i].tonic, (*want.keys)[i].tonic);
      EXPECT_EQ((*got.keys)[i].mode, (*want.keys)[i].mode);
      EXPECT_EQ((*got.keys)[i].end_beat, (*want.keys)[i].end_beat);
    }
  }
}

// Cuts the metadata text out of a binary: its length is the 32-bit number at offset 8, after the
// magic, and the text starts at offset 12. The input must hold at least those 12 bytes, and the
// host must be little-endian for the memcpy to give the right number.
std::string meta_text(const std::string& bytes) {
  std::uint32_t len = 0;
  std::memcpy(&len, bytes.data() + 8, 4);
  return bytes.substr(12, len);
}

TEST(DetectionStore, RoundTrips) {
  DetectionData empty;  // zero frames, default metadata, no beats
  struct Case {
    const char* name;
    DetectionData data;
  };
  const Case cases[] = {{"zero frames", empty}, {"full record", full_record()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = write_detection(c.data);
    ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
    const std::string text = meta_text(*bytes);
    // The fixed 24 bytes are the magic (8), the text length (4) and the frame header of hop,
    // sample rate and frame count (12). Each frame then adds six floats of 4 bytes, so the full
    // record's four frames take 96 bytes.
    EXPECT_EQ(bytes->size(), 24 + text.size() + 24 * c.data.pitch.size());
    auto back = read_detection(*bytes);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    expect_same_record(*back, c.data);
    // What was read writes the same bytes again.
    auto again = write_detection(*back);
    ASSERT_TRUE(again.has_value());
    // Equal bytes also cover what expect_same_record does not compare, such as a key's start_beat.
    EXPECT_EQ(*again, *bytes);
  }
}

// The exact text pins the key order, the spelling of default values and the absence of spaces. A
// default record has no "settings_hash" key at all, while its beats, chords and keys are written
// as null.
TEST(DetectionStore, MetadataTextIsCompactAndInFieldOrder) {
  auto bytes = write_detection(DetectionData{});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(meta_text(*bytes),
            "{\"version\":1,\"algorithm\":\"universal\",\"params\":{\"playback_type\":\"tonal\","
            "\"engine\":\"auto\",\"character\":\"smooth\",\"transients_pct\":50.0,"
            "\"formant_correction_up_pct\":100.0,\"formant_correction_down_pct\":100.0,"
            "\"formant_character_pct\":0.0,\"formant_center_hz\":1000.0,"
            "\"sibilant_handling\":true,\"robust_pitch_curve\":false,\"separate_auto\":true,"
            "\"preview\":\"off\",\"preview_sibilance_pct\":0.0,\"synth_volume_db\":0.0},"
            "\"events\":[],\"sibilants\":[],\"beats\":null,\"chords\":null,\"keys\":null,"
            "\"tracker\":\"\"}");

  // Non-finite numbers: 0 in place, listed under the trailing key.
  auto full = write_detection(full_record());
  ASSERT_TRUE(full.has_value());
  const std::string text = meta_text(*full);
  EXPECT_NE(text.find("{\"sample\":1024,\"strength\":0.0}"), std::string::npos) << text;
  // The entries follow the order of the fields in the text, and array elements are named by index.
  // The closing "}}" shows that the key is the last one of the metadata object.
  EXPECT_NE(text.find("\"settings_hash\":\"abc123\",\"non_finite\":{"
                      "\"params.synth_volume_db\":\"-inf\",\"events[1].strength\":\"NaN\","
                      "\"events[2].strength\":\"inf\",\"events[3].strength\":\"-inf\","
                      "\"beats.confidence\":\"NaN\",\"chords[0].end_beat\":\"NaN\"}}"),
            std::string::npos)
      << text;
}

// Every floating-point number of the metadata, one at a time, as NaN, +inf and
// -inf: the text spells none of them as a number, a reader that does not know the trailing
// "non_finite" key skips it and sees 0, and read_detection restores the value.
TEST(DetectionStore, EveryNonFiniteMetadataNumberRoundTrips) {
  using Get = double (*)(DetectionData&);
  // One number of the record: `path` is its spelling under "non_finite", `get` and `set` reach it
  // as a double even where the member is a float. The lambdas capture nothing, which is what lets
  // them convert to plain function pointers.
  struct Field {
    const char* path;
    Get get;
    void (*set)(DetectionData&, double);
  };
  // A record in which every number exists (one event, beats, one chord, one key).
  const auto base = [] {
    // All numbers here are finite, so the one a test sets afterwards must be the sole entry under
    // "non_finite".
    DetectionData d;
    d.events = {{10, 0.5f}};
    Beats b;
    b.beats = {0, 100};
    b.confidence = 0.5f;
    d.beats = BeatsCell(b);
    ChordSpan c;
    c.start_beat = 1;
    c.end_beat = 2;
    d.chords = std::vector<ChordSpan>{c};
    d.keys = std::vector<KeySpan>{KeySpan{3.0, 4.0, 0, KeyMode::major}};
    return d;
  };
// The one argument gives both the path, by #name, and the member that is read and set, so the two
// cannot drift apart: transients_pct becomes "params.transients_pct" and d.params.transients_pct.
#define NV_PARAM(name)                                                            \
  Field {                                                                         \
    "params." #name, [](DetectionData& d) { return double(d.params.name); },      \
        [](DetectionData& d, double v) { d.params.name = static_cast<float>(v); } \
  }
  const Field fields[] = {
      NV_PARAM(transients_pct),
      NV_PARAM(formant_correction_up_pct),
      NV_PARAM(formant_correction_down_pct),
      NV_PARAM(formant_character_pct),
      NV_PARAM(formant_center_hz),
      NV_PARAM(preview_sibilance_pct),
      NV_PARAM(synth_volume_db),
      {"events[0].strength", [](DetectionData& d) { return double(d.events[0].strength); },
       [](DetectionData& d, double v) { d.events[0].strength = static_cast<float>(v); }},
      {"beats.confidence", [](DetectionData& d) { return double(detection_beats(d)->confidence); },
       [](DetectionData& d, double v) {
         // The beats are copied out, changed and put into a new cell, which replaces the one the
         // record had.
         Beats b = *detection_beats(d);
         b.confidence = static_cast<float>(v);
         d.beats = BeatsCell(b);
       }},
      {"chords[0].start_beat", [](DetectionData& d) { return (*d.chords)[0].start_beat; },
       [](DetectionData& d, double v) { (*d.chords)[0].start_beat = v; }},
      {"chords[0].end_beat", [](DetectionData& d) { return (*d.chords)[0].end_beat; },
       [](DetectionData& d, double v) { (*d.chords)[0].end_beat = v; }},
      {"keys[0].start_beat", [](DetectionData& d) { return (*d.keys)[0].start_beat; },
       [](DetectionData& d, double v) { (*d.keys)[0].start_beat = v; }},
      {"keys[0].end_beat", [](DetectionData& d) { return (*d.keys)[0].end_beat; },
       [](DetectionData& d, double v) { (*d.keys)[0].end_beat = v; }},
  };
#undef NV_PARAM
  // The words are case-sensitive on reading too: ReadChecksInOrder expects "nan" in lower case to
  // be refused.
  const struct {
    double value;
    const char* word;
  } values[] = {{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                {std::numeric_limits<double>::infinity(), "inf"},
                {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const Field& f : fields) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(f.path) + " = " + v.word);
      DetectionData d = base();
      f.set(d, v.value);
      auto bytes = write_detection(d);
      ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
      const std::string text = meta_text(*bytes);
      // The search is case-sensitive, so the word "NaN" in the trailing key does not match; a
      // number printed as nan would.
      EXPECT_EQ(text.find("nan"), std::string::npos) << text;
      // The braces on both sides of the entry prove that it is the only one and that nothing
      // follows it.
      EXPECT_NE(text.find("\"non_finite\":{\"" + std::string(f.path) + "\":\"" + v.word + "\"}}"),
                std::string::npos)
          << text;

      auto back = read_detection(*bytes);
      ASSERT_TRUE(back.has_value()) << to_string(back.error());
      EXPECT_TRUE(same(f.get(*back), v.value)) << f.get(*back);

      // The same text with the key under a name no reader knows: skipped, 0 seen.
      std::string renamed = *bytes;
      // The quoted key and its replacement are both 12 characters long, so the text length stored
      // at offset 8 stays right and the frame header does not move.
      renamed.replace(renamed.find("\"non_finite\""), 12, "\"non_finitX\"");
      auto plain = read_detection(renamed);
      ASSERT_TRUE(plain.has_value()) << to_string(plain.error());
      EXPECT_EQ(f.get(*plain), 0.0);
    }
  }
}

// A second, independent reader checks the layout, so a mistake shared by write_detection and
// read_detection cannot hide. Python's json accepts NaN and Infinity by default; parse_constant
// turns them into an error. The unpack formats begin with '<', which fixes little-endian order
// without padding, and for four frames the curve format is 24 floats, pitch first.
TEST(DetectionStore, LayoutReadByPython) {
  if (!have_tool("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed";
  ScratchDir dir;
  auto bytes = write_detection(full_record());
  ASSERT_TRUE(bytes.has_value());
  write_bytes(dir / "d.bin", *bytes);
  // Strict JSON (no NaN or Infinity constants), then the frame grid and curves.
  const auto r =
      run("/usr/bin/python3 -c \"import json,struct,sys,math\n"
          "b=open(sys.argv[1],'rb').read()\n"
          "assert b[:8]==b'QXDET\\x00\\x00\\x01'\n"
          "L=struct.unpack_from('<I',b,8)[0]\n"
          "def bad(c): raise ValueError(c)\n"
          "m=json.loads(b[12:12+L].decode(),parse_constant=bad)\n"
          "hop,sr,n=struct.unpack_from('<3I',b,12+L)\n"
          "c=struct.unpack_from('<%df'%(6*n),b,24+L)\n"
          "print(list(m)[:3],m['tracker'],hop,sr,n,len(b)==24+L+24*n,c[0],math.isnan(c[1]))\" " +
          sh_quote(dir / "d.bin"));
  // A failed assert or a refused constant ends the script with a non-zero status, before it prints
  // its line.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "['version', 'algorithm', 'params'] yin-viterbi-1 (swiftf0 missing) 256 44100 4 True "
            "220.0 True\n");
}

TEST(DetectionStore, WritesDeferredBeatsOnceComputed) {
  auto [cell, sender] = BeatsCell::pending();
  DetectionData d;
  d.beats = cell;
  // The result is sent once the writer has been started, whenever that is:
  // the writer waits for it, however the two threads interleave.
  std::latch writing(1);
  // The sender is moved into the thread, and the lambda is mutable so that it can send through it.
  // The latch is held by reference and must outlive the thread, which the join below ensures.
  std::thread analysis([s = std::move(sender), &writing]() mutable {
    set_current_thread_name("norvane-vantone-beats");
    writing.wait();
    Beats b;
    b.beats = {10, 20};
    b.confidence = 0.75f;
    s.send(b);
  });
  // This has to come before write_detection: the thread sends nothing until the latch opens, and
  // the write would wait for it forever.
  writing.count_down();
  auto bytes = write_detection(d);
  // Joined before the first ASSERT, because a failed one returns from the test, and destroying a
  // thread that is still joinable ends the program.
  analysis.join();
  ASSERT_TRUE(bytes.has_value());
  auto back = read_detection(*bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_NE(back->beats.get_ready(), nullptr);
  EXPECT_EQ(back->beats.get_ready()->beats, (std::vector<std::int64_t>{10, 20}));
  // A tracker that was not set is left out of the beats object, so it closes right after the
  // confidence. 0.75 is exact in a float, so its text is short.
  EXPECT_NE(meta_text(*bytes).find("\"beats\":{\"beats\":[10,20],\"downbeats\":[],"
                                   "\"confidence\":0.75}"),
            std::string::npos);
}

// The frame header holds one count for all six curves, so with one of them a value short a reader
// would take every later curve from the wrong place.
TEST(DetectionStore, RefusesCurvesOfDifferentLengths) {
  DetectionData d = full_record();
  d.confidence.pop_back();
  auto r = write_detection(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()), "malformed: frame arrays differ in length");
}

// A binary with the given metadata text and frame header, curves cut to `curve_bytes`.
std::string framed(const std::string& meta, std::uint32_t n, std::size_t curve_bytes,
                   std::uint32_t len_override = 0) {
  // An override of 0 means the true length, so a stored length of 0 cannot be made here; the "L =
  // 0" case joins its bytes by hand.
  std::string b = kMagic + le32(len_override != 0 ? len_override : meta.size()) + meta;
  // The frame count is written as given and is not checked against `curve_bytes`, which lets a
  // case claim more frames than it carries.
  b += le32(256) + le32(48000) + le32(n);
  b += std::string(curve_bytes, '\0');
  return b;
}

TEST(DetectionStore, ReadChecksInOrder) {
  auto good = write_detection(DetectionData{});
  ASSERT_TRUE(good.has_value());
  const std::string meta = meta_text(*good);
  std::string wrong_magic = *good;
  wrong_magic[7] = 0x02;
  std::string with_tail = *good + "trailing bytes";
  // Drops the closing brace, appends another member and closes the object again; the other texts
  // with added keys are made the same way.
  const std::string dup_tracker = meta.substr(0, meta.size() - 1) + ",\"tracker\":\"x\"}";
  std::string no_events = meta;
  // The removed text, comma included, is 12 characters long, so what remains is still valid JSON
  // and only the field is missing.
  no_events.replace(no_events.find("\"events\":[],"), 12, "");
  const std::string unknown = meta.substr(0, meta.size() - 1) + ",\"later\":{\"x\":[1]}}";
  // Nine values in field order, from version to tracker, with settings_hash as the optional tenth
  // left out. The empty object for params stands for the defaults. `array11` has one value more
  // than there are fields.
  const std::string array9 = "[1,\"percussive\",{},[[5,0.5]],[[1,2]],null,null,null,\"t\"]";
  const std::string array11 = "[1,\"percussive\",{},[],[],null,null,null,\"t\",\"h\",1]";
  const std::string bad_patch =
      meta.substr(0, meta.size() - 1) + ",\"non_finite\":{\"params.transients_pct\":\"nan\"}}";
  const std::string deep = std::string(200, '[') + std::string(200, ']');

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // display text prefix; nullptr: reads
  };
  // The order shows in inputs with more than one flaw: seven wrong bytes are reported as
  // truncated, not as bad magic. A length of 0xFFFFFFFF plus the 12 bytes before the text would
  // wrap to 11 in 32 bits. For 1000 frames the curves need 24000 bytes: an input of 23999 bytes in
  // all fails the check on the count, while one of 24000 passes it and is found truncated, since
  // the headers and the text take part of those bytes.
  const Case cases[] = {
      {"7 arbitrary bytes", "abcdefg", "malformed: truncated detection data"},
      {"only the magic", kMagic, "malformed: truncated detection data"},
      {"last magic byte 2", wrong_magic, "malformed: bad detection magic"},
      {"length cut short", kMagic + "\x05\x00", "malformed: truncated detection data"},
      {"L past the end", framed(meta, 0, 0, 0xFFFFFFFFu), "malformed: truncated detection data"},
      {"L = 0", kMagic + le32(0) + le32(1) + le32(1) + le32(0), "json: "},
      {"no frame header", kMagic + le32(meta.size()) + meta + le32(256),
       "malformed: truncated detection data"},
      {"N x 24 beyond the input", framed(meta, 1000, 23999 - 24 - meta.size()),
       "malformed: frame count exceeds data"},
      {"N = 1000, curves cut short", framed(meta, 1000, 24000 - 24 - meta.size()),
       "malformed: truncated detection data"},
      {"huge N", framed(meta, 0xFFFFFFFFu, 64), "malformed: frame count exceeds data"},
      {"bytes after the curves", with_tail, nullptr},
      {"repeated tracker", framed(dup_tracker, 0, 0), "json: duplicate field `tracker`"},
      {"missing events", framed(no_events, 0, 0), "json: missing field `events`"},
      {"unknown keys", framed(unknown, 0, 0), nullptr},
      {"array form without settings_hash", framed(array9, 0, 0), nullptr},
      {"array form too long", framed(array11, 0, 0), "json: "},
      {"trailing characters", framed(meta + " x", 0, 0), "json: trailing characters"},
      {"nesting too deep", framed(deep, 0, 0), "json: "},
      {"bad non-finite word", framed(bad_patch, 0, 0), "json: invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_detection(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << to_string(r.error());
      continue;
    }
    // Only the start of the message is compared, so cases that give just "json: " leave the
    // parser's own wording open.
    EXPECT_TRUE(test::fails_with_prefix(r, c.error));
  }

  // The array form's values land in their fields.
  auto a = read_detection(framed(array9, 0, 0));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->algorithm, Algorithm::percussive);
  ASSERT_EQ(a->events.size(), 1u);
  EXPECT_EQ(a->events[0].sample, 5);
  EXPECT_EQ(a->sibilants, (std::vector<SampleSpan>{{1, 2}}));
  EXPECT_EQ(a->tracker, "t");
  EXPECT_EQ(a->beats.get_ready(), nullptr);
  // A null in the text gives a cell that is already filled, with no beats in it, and not one whose
  // result is still awaited.
  EXPECT_TRUE(a->beats.is_filled());
}

}  // namespace
}  // namespace nv
