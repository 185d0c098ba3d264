/*
 * Pins the stored JSON form of a document from both sides: the text the writer gives, and what the
 * reader accepts, fills in or refuses. Many tests start from a new document or from
 * rich_document(), change one thing in the struct or in the text, and pass it through the writer,
 * the reader or both. Text is edited with a JSON type that keeps key order, since order is part of
 * the form. Error rows compare whole messages, so a changed wording fails them too, and one test
 * lets Python read the output as an independent check.
 */
#include "model/document/document_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace nv {
namespace {

using Ordered = nlohmann::ordered_json;

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, which the caller has to check for.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of a new document with some keys changed or removed (null removes).
std::string doc_text(const Ordered& changes = Ordered::object()) {
  // The base is the writer's own output, so it follows the current form by itself. Because null
  // removes a key, a stored null cannot be asked for here; doc_with_raw can write one.
  Ordered j = Ordered::parse(write_document_text(new_document(48000)).value());
  for (const auto& [k, v] : changes.items()) {
    if (v.is_null())
      j.erase(k);
    else
      j[k] = v;
  }
  return j.dump(2);
}

// A text whose key `key` holds the raw JSON `raw`.
std::string doc_with_raw(const std::string& key, const std::string& raw) {
  Ordered j = Ordered::parse(doc_text());
  // The placeholder is dumped with its quotes, and those four characters are then swapped for the
  // raw text: "prefs": "@@" with raw null becomes "prefs": null. Since the raw part is never
  // parsed here, it can hold what a parsed value would lose or refuse, such as a key given twice
  // or very deep nesting. A key the document lacks is added.
  j[key] = "@@";
  std::string t = j.dump(2);
  return t.replace(t.find("\"@@\""), 4, raw);
}

// The chromatic scale and a one-point tempo map as compact JSON.
std::string scale_json() {
  // Texts written by hand below borrow this, as the reader does not supply a scale of its own.
  return Ordered::parse(doc_text())["scale"].dump();
}
const std::string kTempo = R"({"sample_rate": 48000, "points": [[0, 0]], "bpm": 120})";

// Spans follow from the id, so notes with different ids do not overlap: note 1 covers samples 100
// to 150, note 2 covers 200 to 250. The NaN in the curve stands for a frame without pitch and is
// stored as null.
Note small_note(std::uint64_t id) {
  Note n;
  n.id = id;
  const auto start = static_cast<std::int64_t>(id) * 100;
  n.span = {start, start + 50};
  n.analysed.centre_cents = 6000.5f;
  n.analysed.curve = std::vector<float>{6000.0f, std::numeric_limits<float>::quiet_NaN()};
  n.analysed.drift = std::vector<float>{6000.0f, 6001.0f};
  return n;
}

// A document holding every kind of value the form knows.
Document rich_document() {
  // A field left at its default would hide a key that the writer or reader drops, because the
  // default fills the gap. A new field therefore needs some other value here for the round trip to
  // test it.
  Document d = new_document(44100);
  Track t;
  t.id = 2;
  // The quotes and the backslash need escapes in JSON; the last letter is two bytes of UTF-8.
  t.name = "Lead \"vocal\" \\ \xc3\xa9";
  // A clip may start before zero, so positions have to survive as signed numbers.
  t.clips = {Clip{1, -4800, 0, 44100}, Clip{1, 90000, 100, 10}};
  t.gain_db = -3.5f;
  t.pan = 0.1f;
  t.editable = false;
  t.editing_mix_db = 1.0f;
  t.formant_cents = -50.0f;
  d.tracks.push_back(t);
  Source s;
  s.id = 1;
  s.name = "take";
  s.path = "/audio/take.wav";
  s.sha256 = std::string(64, 'a');
  s.sample_rate = 44100;
  s.channels = 2;
  // Lengths are signed too; the reader takes -1 as it stands.
  s.length = -1;
  s.notes = {small_note(1), small_note(2)};
  s.potential_notes = {small_note(3)};
  s.sound.harmonics_db[3] = -6.0f;
  s.sound.macros.comb_pct = 12.5f;
  s.sound.amplitude_env.enabled = false;
  s.replace_ranges = {{0, 100}, {200, 300}};
  s.transfer_host_start = 123456;
  FileTempo ft;
  ft.map.sample_rate = 44100;
  ft.map.points = {{0, 0}, {1, 22050}};
  ft.map.origin = TempoOrigin::detected;
  ft.regions = {{0.0, 1}, {22050.5, 4}};
  // Either end of a free range may be open, and each case appears once.
  ft.free = {{std::nullopt, 12.0}, {3.0, std::nullopt}};
  ft.confirmed = true;
  s.file_tempo = ft;
  s.traced_shift = TracedShift{{{0.0, 0.0}, {1.5, 100.0}}, {{0.0, 1.5}}};
  s.algorithm = Algorithm::melodic;
  d.sources.push_back(s);
  d.chords.resize(1);
  d.chords[0].start_beat = 0;
  d.chords[0].end_beat = 4;
  d.keys.resize(1);
  d.keys[0].end_beat = 8;
  d.host_context.keys = true;
  d.reference_pitch = 441.5;
  d.reference_source = ReferenceSource::typed;
  d.prefs.time_grid = TimeGridNote{8, true};
  d.prefs.default_algorithm = Algorithm::poly_sustain;
  d.prefs.transfer_path = "/tmp/takes";
  d.prefs.editing_mix = 0.5f;
  d.selection = {1, 2};
  // The two selections differ, so swapping them would show.
  d.last_selection = {2};
  d.locators = SampleSpan{100, 200};
  d.assignment_mode = true;
  d.applied_macros.correct_pitch = AppliedCorrectPitch{100.0, 12.5, true};
  d.applied_macros.quantize_time = AppliedQuantizeTime{"1/8T", 80.0};
  d.applied_macros.level = AppliedLevel{0.1, 33.0};
  // Each counter is one above the highest id in use: notes 1 to 3, source 1, track 2. The reader
  // raises counters that are too low, so smaller values would change the text on its second
  // writing and break the byte-for-byte round trip.
  d.next_note_id = 4;
  d.next_source_id = 2;
  d.next_track_id = 3;
  return d;
}

TEST(DocumentJson, NewDocumentMatchesTheGoldenText) {
  const std::string golden =
      slurp(std::string(NV_SOURCE_DIR) + "/tests/model/document/data/new_document_project.json");
  // Keeps a golden file that is missing or empty from looking like a difference in the writer.
  ASSERT_FALSE(golden.empty());
  // The comparison covers every byte, so a new key, another key order, other indentation or
  // another number format all require a new golden file.
  EXPECT_EQ(write_document_text(new_document(48000)).value(), golden);
}

TEST(DocumentJson, RichDocumentRoundTripsByteForByte) {
  const std::string first = write_document_text(rich_document()).value();
  const auto read = read_document_text(first);
  ASSERT_TRUE(read) << read.error().text();
  // The notes hold a NaN, which never equals itself, so the whole document is compared as text.
  // The struct comparisons below keep to parts that have none.
  EXPECT_EQ(write_document_text(*read).value(), first);
  EXPECT_EQ(read->tracks[0], rich_document().tracks[0]);
  EXPECT_EQ(read->prefs, rich_document().prefs);
  EXPECT_EQ(read->sources[0].sound, rich_document().sources[0].sound);
  EXPECT_EQ(read->sources[0].traced_shift, rich_document().sources[0].traced_shift);
  // Only the present member of the applied macros, and all four host flags.
  EXPECT_EQ(read->applied_macros, rich_document().applied_macros);
  EXPECT_NE(first.find("\"host_context\": {\n    \"tempo\": false,\n    \"meter\": false"),
            std::string::npos);
  EXPECT_NE(first.find("\"time_grid\": {\n      \"note\": {\n        \"division\": 8"),
            std::string::npos);
  // The closing brace right after the value shows that editing_mix is the last key of the
  // preferences.
  EXPECT_NE(first.find("\"notes_reflect\": \"none\",\n    \"editing_mix\": 0.5\n  }"),
            std::string::npos);
}

TEST(DocumentJson, EveryTimeGridRoundTrips) {
  // One value for each alternative the reader knows. The list is kept by hand, so a new kind of
  // grid has to be added here to be covered.
  const TimeGrid grids[] = {TimeGridOff{}, TimeGridSeconds{0.125}, TimeGridBar{},
                            TimeGridNote{16, false}, TimeGridAuto{}};
  for (const TimeGrid& g : grids) {
    SCOPED_TRACE(g.index());
    Document d = new_document(48000);
    d.prefs.time_grid = g;
    const std::string first = write_document_text(d).value();
    const auto read = read_document_text(first);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->prefs.time_grid, g);
    EXPECT_EQ(write_document_text(*read).value(), first);
  }
}

TEST(DocumentJson, AnOutsideJsonReaderSeesTheKeysInTableOrder) {
  const std::string path = std::string(NV_BINARY_DIR) + "/document_json_outside.json";
  {
    // The inner scope closes the stream, so the whole text is on disk before Python opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << write_document_text(rich_document()).value();
  }
  // The hook divides by zero when an object repeats a key, which ends Python with an error.
  // Otherwise it builds plain dicts, which keep their insertion order, so the keys print in the
  // order of the file.
  const std::string cmd =
      "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1]), "
      "object_pairs_hook=lambda p: dict(p) if len(set(k for k,_ in p))==len(p) else 1/0); "
      "print(','.join(d.keys())); print(d['sources'][0]['notes'][0]['analysed']['curve'])\" " +
      path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::string got;
  while (std::fgets(buf, sizeof buf, p)) got += buf;
  // A Python error shows here as an exit status other than 0; its message goes to stderr and is
  // not part of the collected text.
  ASSERT_EQ(pclose(p), 0) << got;
  // The NaN frame of the curve reaches Python as None, since it is stored as null. "rules" is
  // present because a new document does not use rule set 6, the one that is left out.
  EXPECT_EQ(got,
            "schema_version,rules,sample_rate,tracks,sources,tempo,time_signatures,chords,keys,"
            "host_context,"
            "scale,reference_pitch,reference_source,prefs,selection,last_selection,locators,"
            "assignment_mode,"
            "compare,applied_macros,next_note_id,next_source_id,next_track_id\n[6000.0, None]\n");
}

TEST(DocumentJson, MissingKeysTakeTheStoredDefaults) {
  // Left out here, among others, are the rules, time signatures, preferences, selections and
  // applied macros. The reference pitch is a whole number on purpose of the check below: it still
  // reads as a floating-point value.
  const std::string text =
      R"({"schema_version": 1, "sample_rate": 44100, "tracks": [], "sources": [],
    "tempo": {"sample_rate": 44100, "points": [[0, 0]], "bpm": 100}, "scale": )" +
      scale_json() + R"(,
    "reference_pitch": 440, "next_note_id": 1, "next_source_id": 1, "next_track_id": 1})";
  const auto d = read_document_text(text);
  ASSERT_TRUE(d) << d.error().text();
  // An absent "rules" has one fixed meaning, set 6, whatever set a new document uses. Changing
  // this default would change how texts without the key are read.
  EXPECT_EQ(d->rules, 6u);
  EXPECT_EQ(d->time_signatures, TimeSignatureMap{});
  EXPECT_TRUE(d->chords.empty() && d->keys.empty() && d->selection.empty() &&
              d->last_selection.empty());
  EXPECT_EQ(d->host_context, HostContext{});
  EXPECT_EQ(d->reference_source, ReferenceSource::concert);
  EXPECT_EQ(d->prefs, DocumentPrefs{});
  EXPECT_EQ(d->prefs.pitch_naming, PitchNaming::floor);
  EXPECT_FALSE(d->locators);
  EXPECT_FALSE(d->assignment_mode || d->compare);
  EXPECT_EQ(d->applied_macros, AppliedMacros{});
  EXPECT_EQ(d->reference_pitch, 440.0);
  // Rule set 6 is written without "rules", and reads back as 6.
  const std::string written = write_document_text(*d).value();
  EXPECT_EQ(written.find("\"rules\""), std::string::npos);
  EXPECT_EQ(read_document_text(written).value().rules, 6u);
}

TEST(DocumentJson, ReadsEveryAcceptedForm) {
  struct Case {
    std::string name;
    std::string text;
    // Looks at the document that was read; it runs only after the read succeeded.
    std::function<void(const Document&)> check;
  };
  // The object is left open, without its closing brace, so a row can append fields. Each use has
  // to close both the object and the list.
  const std::string source_min =
      R"({"id": 4, "name": "a", "path": "b", "sha256": "c", "sample_rate": 48000,
      "channels": 1, "length": 10, "notes": [], "algorithm": "universal")";
  // Structs may be given as objects or as arrays in field order, where missing trailing elements
  // take their defaults if they have any. A variant without data may be its bare name or an object
  // with a null value, so "off" and {"off": null} mean the same.
  const Case cases[] = {
      {"unknown key anywhere", doc_text({{"colour", {1, 2}}, {"zz", nullptr}}),
       [](const Document& d) { EXPECT_EQ(d.sample_rate, 48000u); }},
      {"seconds grid as an array", doc_with_raw("prefs", R"({"time_grid": {"seconds": [0.25]}})"),
       [](const Document& d) { EXPECT_EQ(d.prefs.time_grid, TimeGrid{TimeGridSeconds{0.25}}); }},
      {"note grid as an array", doc_with_raw("prefs", R"({"time_grid": {"note": [8, true]}})"),
       [](const Document& d) {
         EXPECT_EQ(d.prefs.time_grid, TimeGrid{(TimeGridNote{8, true})});
       }},
      {"unit grid as an object", doc_with_raw("prefs", R"({"time_grid": {"off": null}})"),
       [](const Document& d) { EXPECT_EQ(d.prefs.time_grid, TimeGrid{TimeGridOff{}}); }},
      {"snap as an object",
       doc_with_raw("prefs", R"({"pitch_snap": {"chord": null}, "undo_levels": 0})"),
       [](const Document& d) {
         // Zero undo levels is a stored value of its own and is not replaced by the default.
         EXPECT_EQ(d.prefs.pitch_snap, PitchSnap::chord);
         EXPECT_EQ(d.prefs.undo_levels, 0u);
       }},
      {"empty prefs", doc_with_raw("prefs", "{}"),
       [](const Document& d) { EXPECT_EQ(d.prefs, DocumentPrefs{}); }},
      {"only the present macro is written",
       doc_with_raw("applied_macros",
                    R"({"quantize_time": {"reference": "auto", "intensity_pct": 50}})"),
       [](const Document& d) {
         const std::string w = write_document_text(d).value();
         // The one macro follows the opening brace directly, so nothing is written for absent
         // members, not even a null.
         EXPECT_NE(w.find("\"applied_macros\": {\n    \"quantize_time\": {"), std::string::npos);
         EXPECT_EQ(w.find("correct_pitch"), std::string::npos);
       }},
      {"applied level null", doc_with_raw("applied_macros", R"({"level": null})"),
       [](const Document& d) {
         // A null member reads as absent, and with no member left the whole key is dropped on
         // writing.
         EXPECT_EQ(d.applied_macros, AppliedMacros{});
         EXPECT_EQ(write_document_text(d).value().find("applied_macros"), std::string::npos);
       }},
      {"track with defaults",
       doc_with_raw("tracks", R"([{"id": 3, "name": "Lead", "clips": []}, [4, "B", []]])"),
       [](const Document& d) {
         Track want;
         want.id = 3;
         want.name = "Lead";
         EXPECT_EQ(d.tracks[0], want);
         // The second track is an array of three elements; the other seven take their defaults.
         EXPECT_TRUE(d.tracks[1].editable);
       }},
      {"negative clip position", doc_with_raw("tracks", R"([{"id": 3, "name": "L", "Gain_db": 4,
          "clips": [{"source": 1, "position": -4800, "offset": 0, "length": 1}]}])"),
       [](const Document& d) {
         EXPECT_EQ(d.tracks[0].clips[0].position, -4800);
         // Keys are case-sensitive: "Gain_db" is an unknown key, so it is skipped and the gain
         // keeps its default.
         EXPECT_EQ(d.tracks[0].gain_db, 0.0f);
       }},
      {"minimal source", doc_with_raw("sources", "[" + source_min + "}]"),
       [](const Document& d) {
         const Source& s = d.sources[0];
         EXPECT_TRUE(s.potential_notes.empty() && s.replace_ranges.empty());
         // A source without any "sound" key gets the full default settings, unlike one with a
         // partial "sound", which the next row covers.
         EXPECT_EQ(s.sound, sound_editor_settings_default());
         EXPECT_FALSE(s.transfer_host_start || s.file_tempo || s.traced_shift);
         EXPECT_EQ(d.next_source_id, 5u);  // raised above the id in use
       }},
      {"empty sound is version 0 with fixed arrays", doc_with_raw("sources", "[" + source_min + R"(,
          "sound": {"lo_db": -6, "harmonics_db": [1, 2], "eq_db": [0, 0, 0]}}])"),
       [](const Document& d) {
         const SoundEditorSettings& s = d.sources[0].sound;
         // A "sound" object without a version reads as version 0, not as the current one.
         EXPECT_EQ(s.version, 0u);
         // "lo_db" is accepted as another name for this field.
         EXPECT_EQ(s.below_db, -6.0f);
         EXPECT_EQ(s.emphasis_pct, 0.0f);  // not upgraded here
         // Short arrays are filled up with zeros to their fixed length: two harmonics become 64
         // and three equaliser values become 85.
         EXPECT_EQ(s.harmonics_db.size(), 64u);
         EXPECT_EQ(s.harmonics_db[1], 2.0f);
         EXPECT_EQ(s.eq_db, std::vector<float>(85, 0.0f));
         EXPECT_EQ(s.formant_band_cents.size(), 64u);
       }},
      {"file tempo with only its map", doc_with_raw("sources", "[" + source_min + R"(,
          "file_tempo": {"map": [48000, [[0, 0]], 90]}, "traced_shift": null}])"),
       [](const Document& d) {
         const FileTempo& f = *d.sources[0].file_tempo;
         EXPECT_TRUE(f.regions.empty() && f.free.empty());
         EXPECT_FALSE(f.confirmed);
         const std::string w = write_document_text(d).value();
         // Absent optional fields are not all stored alike: the traced shift is left out, while
         // the transfer start is written as null.
         EXPECT_EQ(w.find("traced_shift"), std::string::npos);
         EXPECT_NE(w.find("\"transfer_host_start\": null"), std::string::npos);
       }},
      {"open free range", doc_with_raw("sources", "[" + source_min + R"(,
          "file_tempo": {"map": [48000, [[0, 0]], 90], "free": [[null, 12.0]],
          "regions": [{"start": 0, "subdivision": 4, "color": 1}]}}])"),
       [](const Document& d) {
         const FileTempo& f = *d.sources[0].file_tempo;
         // The null start leaves the range open on that side; it does not read as 0.
         EXPECT_EQ(f.free[0], (FreeBeatRange{std::nullopt, 12.0}));
         // The unknown "color" key inside the region is skipped, just as unknown keys at the top
         // level are.
         EXPECT_EQ(f.regions[0], (TempoRegion{0.0, 4}));
       }},
      {"integer reference pitch and null locators",
       doc_text({{"reference_pitch", 440}, {"locators", nullptr}}),
       [](const Document& d) {
         EXPECT_EQ(d.reference_pitch, 440.0);
         EXPECT_FALSE(d.locators);
       }},
      {"document as an array of 23",
       R"([2, 7, 48000, [], [], [48000, [[0, 0]], 120], {"changes": [[0, 3, 4]]}, [],
          [], {}, )" +
           scale_json() + R"(, 440, "detected", {}, [5], [], [0, 10], false, true, {}, 9, 1, 1])",
       [](const Document& d) {
         // In the array form only the position tells the fields apart. These checks pick values
         // from the middle and the end, so a shift by one place would show.
         EXPECT_EQ(d.time_signatures.changes[0].numerator, 3u);
         EXPECT_EQ(d.reference_source, ReferenceSource::detected);
         EXPECT_EQ(d.locators, (SampleSpan{0, 10}));
         // Two flags stand side by side, false and then true, so this also tells compare from
         // assignment_mode.
         EXPECT_TRUE(d.compare);
         EXPECT_EQ(d.next_note_id, 9u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = read_document_text(c.text);
    // Stops the test at the first text that is refused, since the check reads through the result.
    ASSERT_TRUE(d) << d.error().text();
    c.check(*d);
  }
}

TEST(DocumentJson, ReaderErrorTexts) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Left open like the one in the test above; with_source closes it.
  const std::string source_min =
      R"({"id": 4, "name": "a", "path": "b", "sha256": "c", "sample_rate": 48000,
      "channels": 1, "length": 10, "notes": [], "algorithm": "universal")";
  // Adds the extra fields to the open source and closes it. The extra text starts with its own
  // comma, as it follows a complete field.
  auto with_source = [&](const std::string& extra) {
    return doc_with_raw("sources", "[" + source_min + extra + "}]");
  };
  // When several things are wrong, one is reported. Of two missing fields it is the first in table
  // order, so "tracks" before "scale". For arrays the reported length is the place of the first
  // element that is missing and has no default: with 15 elements given, places 15 to 19 have
  // defaults and next_note_id at place 20 has none, hence "invalid length 20". In the same way a
  // source of 9 elements fails at place 14, its algorithm.
  const Case cases[] = {
      {"null", "null", "invalid type: unit value, expected struct Document"},
      {"tracks and scale missing", doc_text({{"tracks", nullptr}, {"scale", nullptr}}),
       "missing field `tracks`"},
      {"tempo twice", doc_text().replace(1, 0, R"("tempo": )" + kTempo + ","),
       "duplicate field `tempo`"},
      {"array of 22",
       R"([2, 7, 48000, [], [], [48000, [[0, 0]], 120], {"changes": [[0, 4, 4]]}, [], [], {}, )" +
           scale_json() + R"(, 440, "concert", {}, [], [], null, false, false, {}, 1, 1])",
       "invalid length 22, expected struct Document with 23 elements"},
      {"array of 15",
       R"([2, 7, 48000, [], [], [48000, [[0, 0]], 120], {"changes": [[0, 4, 4]]}, [], [], {}, )" +
           scale_json() + R"(, 440, "concert", {}, []])",
       "invalid length 20, expected struct Document with 23 elements"},
      {"fraction in the selection", doc_text({{"selection", {1.5}}}),
       "invalid type: floating point `1.5`, expected u64"},
      {"negative selection", doc_text({{"selection", {-1}}}),
       "invalid value: integer `-1`, expected u64"},
      {"negative source counter", doc_text({{"next_source_id", -1}}),
       "invalid value: integer `-1`, expected u32"},
      {"null prefs", doc_with_raw("prefs", "null"),
       "invalid type: unit value, expected struct DocumentPrefs"},
      {"short track", doc_with_raw("tracks", R"([[3, "Lead"]])"),
       "invalid length 2, expected struct Track with 10 elements"},
      {"clip without length",
       doc_with_raw("tracks", R"([[3, "L", [{"source": 1, "position": 0, "offset": 0}]]])"),
       "missing field `length`"},
      {"clip without source and length",
       doc_with_raw("tracks", R"([[3, "L", [{"position": 0, "offset": 0}]]])"),
       "missing field `source`"},
      {"solo twice",
       doc_with_raw("tracks",
                    R"([{"id": 1, "name": "", "clips": [], "solo": true, "solo": false}])"),
       "duplicate field `solo`"},
      {"seconds grid as a string", doc_with_raw("prefs", R"({"time_grid": "seconds"})"),
       "invalid type: unit variant, expected struct variant TimeGrid::Seconds"},
      {"seconds grid without seconds", doc_with_raw("prefs", R"({"time_grid": {"seconds": {}}})"),
       "missing field `seconds`"},
      {"note grid without triplet",
       doc_with_raw("prefs", R"({"time_grid": {"note": {"division": 16}}})"),
       "missing field `triplet`"},
      {"short seconds grid", doc_with_raw("prefs", R"({"time_grid": {"seconds": []}})"),
       "invalid length 0, expected struct variant TimeGrid::Seconds with 1 element"},
      {"unknown grid", doc_with_raw("prefs", R"({"time_grid": "beat"})"),
       "unknown variant `beat`, expected one of `off`, `seconds`, `bar`, `note`, `auto`"},
      {"snap spelled with a capital", doc_with_raw("prefs", R"({"pitch_snap": "Chord"})"),
       "unknown variant `Chord`, expected one of `none`, `chromatic`, `key`, `chord`"},
      {"unknown reference source", doc_text({{"reference_source", "user"}}),
       "unknown variant `user`, expected one of `concert`, `default`, `detected`, `typed`"},
      {"quantize without intensity",
       doc_with_raw("applied_macros", R"({"quantize_time": {"reference": "auto"}})"),
       "missing field `intensity_pct`"},
      {"source without algorithm",
       doc_with_raw("sources", R"([{"id": 4, "name": "a", "path": "b", "sha256": "c",
          "sample_rate": 48000, "channels": 1, "length": 10, "notes": []}])"),
       "missing field `algorithm`"},
      {"source without name and path", doc_with_raw("sources", R"([{"id": 4}])"),
       "missing field `name`"},
      {"source array of 9",
       doc_with_raw("sources", R"([[1, "a", "b", "c", 48000, 1, 10, [], []]])"),
       "invalid length 14, expected struct Source with 15 elements"},
      {"source array of 5", doc_with_raw("sources", R"([[1, "a", "b", "c", 48000]])"),
       "invalid length 5, expected struct Source with 15 elements"},
      {"channels twice", with_source(R"(, "channels": 65536)"), "duplicate field `channels`"},
      {"file tempo without map", with_source(R"(, "file_tempo": {})"), "missing field `map`"},
      {"short free range",
       with_source(R"(, "file_tempo": {"map": [1, [[0, 0]], 1], "free": [[3.0]]})"),
       "invalid length 1, expected a tuple of size 2"},
      {"region without subdivision",
       with_source(R"(, "file_tempo": {"map": [1, [[0, 0]], 1], "regions": [{"start": 0}]})"),
       "missing field `subdivision`"},
      {"traced shift without spans", with_source(R"(, "traced_shift": {"points": []})"),
       "missing field `spans`"},
      {"short traced point", with_source(R"(, "traced_shift": {"points": [[0.5]], "spans": []})"),
       "invalid length 1, expected a tuple of size 2"},
      {"sound field and its alias", with_source(R"(, "sound": {"below_db": -6, "lo_db": -3})"),
       "duplicate field `below_db`"},
      {"negative sound version", with_source(R"(, "sound": {"version": -1})"),
       "invalid value: integer `-1`, expected u32"},
      {"tempo map without points",
       doc_with_raw("tempo", R"({"sample_rate": 48000, "points": [], "bpm": 120})"),
       "tempo map without points"},
      {"time signatures without changes", doc_with_raw("time_signatures", R"({"changes": []})"),
       "time signatures without a change"},
      {"file tempo without points", with_source(R"(, "file_tempo": {"map": [1, [], 1]})"),
       "file tempo map of source 4 without points"},
      {"trailing text", doc_text() + " x", "trailing characters"},
      {"nested 129 deep", doc_with_raw("extra", std::string(129, '[') + std::string(129, ']')),
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = read_document_text(c.text);
    // The reads must fail; a reader that merely skipped the bad part would be caught here.
    ASSERT_FALSE(d);
    // Only the message is compared, which holds no line or column, so rows can change their layout
    // freely.
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST(DocumentJson, SourceValuesOutsideTheirWidthsAreRefused) {
  // Ends in a comma, so each row supplies the remaining three fields and the test adds the closing
  // brace.
  const std::string head =
      R"({"id": 4, "name": "a", "path": "b", "sha256": "c", "notes": [], "algorithm": "universal", )";
  struct Case {
    std::string values;
    std::string message;
  };
  // Numbers must not wrap or be rounded to fit. 65536 is one past the 16-bit maximum and would
  // become 0 if its upper bits were cut off. Each message names the width of its own field.
  const Case cases[] = {
      {R"("sample_rate": 48000, "channels": 65536, "length": 1)",
       "invalid value: integer `65536`, expected u16"},
      {R"("sample_rate": 48000, "channels": 1, "length": 1.5)",
       "invalid type: floating point `1.5`, expected i64"},
      {R"("sample_rate": -1, "channels": 1, "length": 1)",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const auto d = read_document_text(doc_with_raw("sources", "[" + head + c.values + "}]"));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST(DocumentJson, SoundSettingsFromAValueHaveFixedLengths) {
  // This entry point takes a parsed value, not text, and follows the same rules on array lengths
  // as a full document.
  auto s = read_sound_settings(
      json::Value::parse(R"({"version": 2, "eq_db": [1, 2], "hi_register_db": [],
      "formant_band_cents": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9]})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->eq_db.size(), 85u);
  // Padding keeps the values that were given and adds zeros after them.
  EXPECT_EQ(s->eq_db[1], 2.0f);
  // An empty array is filled up as well, so it reads as 64 zeros and not as an error.
  EXPECT_EQ(s->hi_register_db, std::vector<float>(64, 0.0f));
  EXPECT_EQ(s->formant_band_cents, std::vector<float>(64, 0.0f));  // the 65th entry is dropped
  // Null is no substitute for leaving the key out: a plain number refuses it.
  EXPECT_FALSE(read_sound_settings(json::Value::parse(R"({"gain_db": null})")));
}

TEST(DocumentJson, WriterRefusesADocumentItCouldNotReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::function<void(Document&)> spoil;
  };
  // NaN and infinity have no JSON number to stand for them, and the reader refuses empty tempo
  // points and empty time signatures. Writing any of these would leave a text that cannot be
  // loaded again. The rows reach into nested parts too, such as a note's energy and a scale step.
  const Case cases[] = {
      {"NaN tempo", [nan](Document& d) { d.tempo.points[0].sample = nan; }},
      {"infinite bpm", [](Document& d) { d.tempo.bpm = std::numeric_limits<double>::infinity(); }},
      {"NaN scale step", [nan](Document& d) { d.scale.steps[3].cents = nan; }},
      {"NaN reference pitch", [nan](Document& d) { d.reference_pitch = nan; }},
      {"NaN editing mix",
       [](Document& d) { d.prefs.editing_mix = std::numeric_limits<float>::quiet_NaN(); }},
      {"NaN note energy",
       [](Document& d) {
         d.sources[0].notes[0].analysed.energy = std::numeric_limits<float>::quiet_NaN();
       }},
      {"tempo map without points", [](Document& d) { d.tempo.points.clear(); }},
      {"time signatures without changes", [](Document& d) { d.time_signatures.changes.clear(); }},
      {"name that is not UTF-8", [](Document& d) { d.tracks[0].name = "\xff"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row spoils a fresh copy of a document that can be written, so the refusal is due to
    // that one change.
    Document d = rich_document();
    c.spoil(d);
    // The output starts with a known text, to show that a refused write leaves the caller's string
    // untouched and not half filled.
    std::string out = "kept";
    const auto written = write_document(d, out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, json::JsonErrorKind::refused);
    EXPECT_EQ(out, "kept");
  }
  // NaN in a pitch curve is a frame without pitch, not an error.
  EXPECT_TRUE(write_document_text(rich_document()));
}

// An optional float without a finite value has no stored form but null, which
// reads back as absent; the document is still written (a non-optional one
// refuses it, above).
TEST(DocumentJson, OptionalFloatsWithoutAFiniteValueAreStoredAsAbsent) {
  struct Case {
    std::string name;
    std::function<void(Document&)> spoil;
    std::function<bool(const Document&)> absent;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rows cover both note lists, ordinary and potential, and both kinds of value, NaN and
  // infinity.
  const Case cases[] = {
      {"NaN forced pitch",
       [nan](Document& d) { d.sources[0].notes[0].edits.assignment.forced_pitch_cents = nan; },
       [](const Document& d) {
         return !d.sources[0].notes[0].edits.assignment.forced_pitch_cents.has_value();
       }},
      {"infinite energy share of a potential note",
       [inf](Document& d) {
         d.sources[0].potential_notes[0].edits.assignment.energy_share_pct = -inf;
       },
       [](const Document& d) {
         return !d.sources[0].potential_notes[0].edits.assignment.energy_share_pct.has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = rich_document();
    c.spoil(d);
    const auto text = write_document_text(d);
    // The write has to succeed; the value is lost without an error, so a caller is not told about
    // it.
    ASSERT_TRUE(text) << text.error().text();
    const auto back = read_document_text(*text);
    ASSERT_TRUE(back) << back.error().text();
    // Absent is the required result. A 0 in its place would be a real setting and change the note.
    EXPECT_TRUE(c.absent(*back));
  }
}

TEST(DocumentJson, CountersAreRaisedAboveTheIdsRead) {
  Document d = rich_document();
  d.next_note_id = 2;    // notes 1 to 3 exist
  d.next_source_id = 1;  // source 1 exists
  d.next_track_id = 1;   // track 2 exists
  const auto read = read_document_text(write_document_text(d).value());
  ASSERT_TRUE(read);
  // Note 3 is in the list of potential notes, so the highest id is taken over both lists: 3 + 1 =
  // 4.
  EXPECT_EQ(read->next_note_id, 4u);
  EXPECT_EQ(read->next_source_id, 2u);
  EXPECT_EQ(read->next_track_id, 3u);

  // With the largest 32-bit id in use, the next one would wrap round to 0.
  d.tracks[0].id = std::numeric_limits<std::uint32_t>::max();
  // The writer still accepts this document; it is the reader that refuses it, because it cannot
  // raise the counter above that id.
  const auto full = read_document_text(write_document_text(d).value());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "track id 4294967295 leaves no id to hand out");
}

}  // namespace
}  // namespace nv
