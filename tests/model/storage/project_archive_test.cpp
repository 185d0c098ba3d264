// The project archive and the analysis sidecar: entry order and options judged
// by unzip, zipinfo and Python's zipfile; round trips of documents, notes and
// detection data; and archives altered after writing, each with its error.

#include "model/storage/project_archive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/document/document_json.hpp"
#include "model/document/note_json.hpp"
#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/detection_store.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "model/storage/storage_test_support.hpp"
#include "model/storage/zip_archive.hpp"
#include "support/error_prefix.hpp"

namespace nv {
namespace {

using test::have_tool;
using test::read_bytes;
using test::run;
using test::ScratchDir;
using test::sh_quote;
using test::write_bytes;

Note make_note(std::uint64_t id, std::int64_t start) {
  Note n;
  n.id = id;
  n.span = {start, start + 4800};
  n.analysed.centre_cents = 6900.0f + static_cast<float>(id);
  n.analysed.frame_start = static_cast<std::uint64_t>(start / 256);
  n.analysed.curve = std::vector<float>{0.0f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
  n.analysed.drift = std::vector<float>{0.0f, 0.5f, 0.25f};
  n.analysed.energy = 0.5f;
  n.edits.gain_db = -3.0f;
  return n;
}

std::shared_ptr<DetectionData> make_detection(std::size_t frames) {
  auto d = std::make_shared<DetectionData>();
  d->hop = 256;
  d->sample_rate = 48000;
  for (auto* c : {&d->pitch, &d->confidence, &d->rms, &d->flatness, &d->high_ratio, &d->flux}) {
    c->assign(frames, 0.25f);
  }
  d->events = {{480, 0.8f}, {960, std::numeric_limits<float>::quiet_NaN()}};
  d->tracker = "yin-viterbi-1";
  return d;
}

Source make_source(std::uint32_t id, std::size_t notes, bool detection) {
  Source s;
  s.id = id;
  s.name = "take " + std::to_string(id);
  s.path = "/audio/take" + std::to_string(id) + ".wav";
  s.sha256 = std::string(64, 'a');
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 480000;
  s.algorithm = Algorithm::melodic;
  for (std::size_t i = 0; i < notes; ++i) s.notes.push_back(make_note(id * 1000 + i, i * 4800));
  s.potential_notes.push_back(make_note(id * 1000 + 999, 0));
  if (detection) s.detection = make_detection(100);
  return s;
}

std::string notes_text(const std::vector<Note>& notes) {
  std::string out;
  EXPECT_TRUE(write_note_array(out, notes).has_value());
  return out;
}
std::string notes_text(const NoteList& notes) {
  return notes_text(notes.to_vector());
}

std::vector<std::string> entry_names(const std::string& bytes) {
  ScratchDir dir;
  write_bytes(dir / "a.zip", bytes);
  const auto r =
      run("/usr/bin/python3 -c \"import zipfile,sys; "
          "print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
          sh_quote(dir / "a.zip"));
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    out.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string entry(const std::string& bytes, const std::string& name) {
  auto z = ZipArchive::open(bytes);
  EXPECT_TRUE(z.has_value());
  auto e = read_zip_entry(*z, name);
  EXPECT_TRUE(e.has_value() && e->has_value()) << name;
  return e && *e ? **e : std::string();
}

// The archive with one entry replaced (or removed when `content` is null) and
// others appended, in the order given.
std::string rebuild(const std::string& bytes, const std::vector<std::string>& order,
                    const std::string& name, const std::optional<std::string>& content,
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  auto in = ZipArchive::open(bytes);
  EXPECT_TRUE(in.has_value());
  auto w = ZipWriter::create();
  for (const std::string& n : order) {
    std::string data = n == name ? content.value_or("") : read_zip_entry(*in, n)->value();
    if (n == name && !content) continue;
    EXPECT_TRUE(w->add(n, std::move(data)).has_value());
  }
  for (const auto& [n, data] : extra) EXPECT_TRUE(w->add(n, data).has_value());
  return w->finish().value();
}

// The archive with the recorded uncompressed size of entry `name` set to
// `size`, in its local header and in its central directory entry alike.
std::string with_recorded_size(std::string bytes, const std::string& name, std::uint32_t size) {
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    if (bytes.compare(at + 46, name.size(), name) != 0 || get(at + 28, 2) != name.size()) continue;
    put(at + 24, size);
    put(get(at + 42, 4) + 22, size);
    return bytes;
  }
  ADD_FAILURE() << "no entry " << name;
  return bytes;
}

// A list of `count` zeros as JSON: what a note list of that length costs to
// count, whatever the notes are.
std::string zeros(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "0" : ",0";
  return out + "]";
}

class ProjectArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("unzip") || !have_tool("zipinfo") || !have_tool("/usr/bin/python3")) {
      GTEST_SKIP() << "unzip, zipinfo and python3 are needed";
    }
    doc = new_document(48000);
    doc.sources.push_back(make_source(3, 2, false));
    doc.sources.push_back(make_source(7, 3, true));
  }
  Document doc;
};

TEST_F(ProjectArchive, EntriesAndOptionsAsOutsideToolsSeeThem) {
  const Document empty = new_document(44100);
  auto lone = write_project(empty);
  ASSERT_TRUE(lone.has_value()) << to_string(lone.error());
  EXPECT_EQ(entry_names(*lone), (std::vector<std::string>{"project.json"}));

  auto bytes = write_project(doc);
  ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
  EXPECT_EQ(entry_names(*bytes), (std::vector<std::string>{"project.json", "notes/3.json",
                                                           "notes/7.json", "detection/7.bin"}));
  ScratchDir dir;
  write_bytes(dir / "p.norvane-vantone", *bytes);
  EXPECT_EQ(run("unzip -tq " + sh_quote(dir / "p.norvane-vantone")).status, 0);
  const auto info = run("zipinfo -T " + sh_quote(dir / "p.norvane-vantone"));
  EXPECT_EQ(info.status, 0);
  std::size_t at = 0, entries = 0;
  while ((at = info.out.find("-rw-r--r--", at)) != std::string::npos) {
    const std::string line = info.out.substr(at, info.out.find('\n', at) - at);
    EXPECT_NE(line.find(" defN 19800101.000000 "), std::string::npos) << line;
    ++entries;
    ++at;
  }
  EXPECT_EQ(entries, 4u);

  // project.json keeps potential notes but no notes; notes files are pretty.
  const auto py =
      run("/usr/bin/python3 -c \"import zipfile,json,sys; z=zipfile.ZipFile(sys.argv[1]); "
          "p=json.loads(z.read('project.json')); n=z.read('notes/7.json').decode(); "
          "j=json.loads(n); print(p['schema_version'], [len(s['notes']) for s in p['sources']], "
          "[len(s['potential_notes']) for s in p['sources']], list(j), j['source'], "
          "j['algorithm'], len(j['notes']), n.startswith('{\\n  \\\"source\\\": 7,'))\" " +
          sh_quote(dir / "p.norvane-vantone"));
  EXPECT_EQ(py.out, "2 [0, 0] [1, 1] ['source', 'algorithm', 'notes'] 7 melodic 3 True\n");
}

TEST_F(ProjectArchive, RoundTripsNotesDetectionAndSchemaVersion) {
  struct Case {
    const char* name;
    std::uint32_t rules;
    std::uint32_t schema_version;
    bool origin_kept;
  };
  const Case cases[] = {{"rules 7", 7, 2, true}, {"rules 6", 6, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = doc;
    d.rules = c.rules;
    d.schema_version = 9;  // the stored value follows the rules, not this
    d.tempo.origin = TempoOrigin::user;
    auto bytes = write_project(d);
    ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
    EXPECT_EQ(d.sources[0].notes.size(), 2u);  // the live document is untouched
    auto back = read_project(*bytes);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(back->schema_version, c.schema_version);
    EXPECT_EQ(back->rules, c.rules);
    EXPECT_EQ(back->tempo.origin.has_value(), c.origin_kept);
    ASSERT_EQ(back->sources.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(back->sources[i].id, d.sources[i].id);
      EXPECT_EQ(notes_text(back->sources[i].notes), notes_text(d.sources[i].notes));
      EXPECT_EQ(notes_text(back->sources[i].potential_notes),
                notes_text(d.sources[i].potential_notes));
    }
    EXPECT_EQ(back->sources[0].detection, nullptr);
    ASSERT_NE(back->sources[1].detection, nullptr);
    EXPECT_EQ(write_detection(*back->sources[1].detection).value(),
              write_detection(*d.sources[1].detection).value());
    // Written again, the same notes entries.
    const std::string again = write_project(*back).value();
    for (const char* name : {"notes/3.json", "notes/7.json", "detection/7.bin"}) {
      EXPECT_TRUE(entry(again, name) == entry(*bytes, name)) << name;
    }
  }
}

// A long list's notes entry is written in runs on several threads: the same
// bytes as the notes file written whole, for notes of every shape (strings
// with line breaks, empty and full optional lists, nested records), with a
// last run shorter than the others, for lists too short for any run, for
// lists whose text alone is written in runs and for lists deflated in pieces
// of their own; a failing note is named by its place in the whole list.
TEST_F(ProjectArchive, ALongNotesEntryIsTheNotesFileWrittenWhole) {
  struct Case {
    std::size_t notes;
    std::size_t failing;
  };
  const Case cases[] = {{1, 0}, {63, 40}, {64, 63}, {65, 64}, {100, 33}, {1023, 700}, {1900, 1300}};
  Source& s = doc.sources[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    s.notes.clear();
    for (std::size_t i = 0; i < c.notes; ++i) {
      Note n = make_note(50'000 + i, static_cast<std::int64_t>(i) * 4800);
      if (i % 3 == 0) n.analysed.anatomy = Anatomy{{1, 2}, {{2, 5}, {6, 8}}, {8, 9}};
      if (i % 5 == 0) n.edits.assignment.sibilant_ranges = std::vector<SampleSpan>{};
      if (i % 7 == 0) n.edits.time.handles = {{100, -20}, {300, 15}};
      if (i % 11 == 0) n.analysed.curve.clear();
      s.notes.push_back(std::move(n));
    }
    s.name = "take\nwith a line break";
    auto bytes = write_project(doc);
    ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
    NotesFile file{s.id, s.algorithm, s.notes.to_vector()};
    json::WriteOptions options;
    options.non_finite = json::NonFinite::refuse;
    const auto whole = write_notes_file(file, options);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(entry(*bytes, "notes/7.json"), *whole);

    s.notes[c.failing].edits.gain_db = std::numeric_limits<float>::infinity();
    const auto refused = write_project(doc);
    ASSERT_FALSE(refused.has_value());
    const std::string at = "sources[1].notes[" + std::to_string(c.failing) + "].edits.gain_db";
    EXPECT_NE(to_string(refused.error()).find(at), std::string::npos) << to_string(refused.error());
  }
}

// A long notes entry is read in parts on several threads; whatever its
// layout (as written, compact, a note with a key no record has, a bad note
// late in the list), it reads as one thread reads it.
TEST_F(ProjectArchive, ALongNotesEntryReadsAsOneThreadReadsIt) {
  Source& s = doc.sources[1];
  s.notes.clear();
  for (std::size_t i = 0; i < 1900; ++i) {
    Note n = make_note(50'000 + i, static_cast<std::int64_t>(i) * 4800);
    if (i % 3 == 0) n.analysed.anatomy = Anatomy{{1, 2}, {{2, 5}, {6, 8}}, {8, 9}};
    if (i % 7 == 0) n.edits.time.handles = {{100, -20}, {300, 15}};
    s.notes.push_back(std::move(n));
  }
  const std::string bytes = write_project(doc).value();
  const std::string written = entry(bytes, "notes/7.json");
  ASSERT_GT(written.size(), std::size_t{1} << 20);  // long enough to be read in parts
  const std::vector<std::string> order{"project.json", "notes/3.json", "notes/7.json",
                                       "detection/7.bin"};
  NotesFile file{s.id, s.algorithm, s.notes.to_vector()};
  std::string with_key = written;
  with_key.insert(with_key.rfind("\"revision\""), "\"x\": {\"notes\": [1, 2]},\n");
  std::string bad = written;
  bad.replace(bad.rfind("\"began_soft\": false"), 19, "\"began_soft\": 0");
  struct Case {
    const char* name;
    std::string notes_entry;
    const char* error;  // null: reads back the notes
  };
  const Case cases[] = {
      {"as written", written, nullptr},
      {"compact", write_notes_file(file, {.pretty = false}).value(), nullptr},
      {"a key no record has", with_key, nullptr},
      {"a bad note late in the list", bad,
       "json: invalid type: integer `0`, expected a boolean at line 134830 column 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = read_project(rebuild(bytes, order, "notes/7.json", c.notes_entry));
    if (c.error != nullptr) {
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(to_string(back.error()), c.error);
      EXPECT_EQ(to_string(back.error()), "json: " + read_notes_file(c.notes_entry).error().text());
      continue;
    }
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(notes_text(back->sources[1].notes), notes_text(s.notes));
  }
}

// Documents of no notes, one note and notes over several deflate pieces come
// back whole from what is written (which unzip passes) and from the same
// entries packed as one stream each by Python's zipfile, as older writers
// of ours and other tools pack them (no piece map).
TEST_F(ProjectArchive, RoundTripsAsWrittenAndAsOlderWritersPackedIt) {
  struct Case {
    const char* name;
    std::size_t notes;  // of one source; none: no source at all
  };
  const Case cases[] = {{"no source", 0}, {"one note", 1}, {"notes over several pieces", 1900}};
  constexpr const char* kRepack =
      "import zipfile,sys; a=zipfile.ZipFile(sys.argv[1]); "
      "b=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED); "
      "[b.writestr(i.filename, a.read(i.filename)) for i in a.infolist()]; b.close()";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = new_document(48000);
    if (c.notes > 0) {
      Source s = make_source(4, 0, true);
      for (std::size_t i = 0; i < c.notes; ++i)
        s.notes.push_back(make_note(50'000 + i, static_cast<std::int64_t>(i) * 4800));
      d.sources.push_back(std::move(s));
    }
    const std::string bytes = write_project(d).value();
    if (c.notes > 1) {
      EXPECT_GT(entry(bytes, "notes/4.json").size(), std::size_t{2} << 20);
    }
    ScratchDir dir;
    write_bytes(dir / "new.zip", bytes);
    EXPECT_EQ(run("unzip -tq " + sh_quote(dir / "new.zip")).status, 0);
    ASSERT_EQ(run("/usr/bin/python3 -c \"" + std::string(kRepack) + "\" " +
                  sh_quote(dir / "new.zip") + " " + sh_quote(dir / "old.zip"))
                  .status,
              0);
    for (const char* file : {"new.zip", "old.zip"}) {
      SCOPED_TRACE(file);
      auto back = read_project(read_bytes(dir / file));
      ASSERT_TRUE(back.has_value()) << to_string(back.error());
      ASSERT_EQ(back->sources.size(), d.sources.size());
      if (c.notes == 0) continue;
      EXPECT_EQ(notes_text(back->sources[0].notes), notes_text(d.sources[0].notes));
      ASSERT_NE(back->sources[0].detection, nullptr);
      EXPECT_EQ(write_detection(*back->sources[0].detection).value(),
                write_detection(*d.sources[0].detection).value());
    }
  }
}

TEST_F(ProjectArchive, CountersRiseAboveNoteIdsOfTheNotesEntries) {
  // The stored copy holds no notes, so only the notes entries know the
  // largest note id; a stale counter must not hand it out again.
  Document d = doc;
  d.sources[1].notes[0].id = 50000;
  d.next_note_id = 1;
  auto bytes = write_project(d);
  ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
  auto back = read_project(*bytes);
  ASSERT_TRUE(back.has_value()) << to_string(back.error());
  EXPECT_GT(back->next_note_id, 50000u);
}

TEST_F(ProjectArchive, HostileArchivesAreRefusedBeforeTheyCostMemory) {
  const std::string bytes = write_project(doc).value();
  const std::vector<std::string> order{"project.json", "notes/3.json", "notes/7.json",
                                       "detection/7.bin"};
  const std::string project = entry(bytes, "project.json");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = project;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return rebuild(bytes, order, "project.json", text);
  };
  // An archive of a document the writer refuses (it writes nothing a reader
  // would refuse), put together from the entry writers themselves.
  auto written = [&](auto change) {
    Document d = doc;
    change(d);
    EXPECT_FALSE(write_project(d).has_value()) << "the writer wrote what the reader refuses";
    Document stored = d;
    for (Source& s : stored.sources) {
      s.notes.clear();
      s.detection.reset();
    }
    auto zip = ZipWriter::create().value();
    EXPECT_TRUE(zip.add("project.json", write_document_text(stored).value()).has_value());
    for (const Source& s : d.sources) {
      NotesFile file;
      file.source = s.id;
      file.algorithm = s.algorithm;
      file.notes = s.notes.to_vector();
      EXPECT_TRUE(zip.add("notes/" + std::to_string(s.id) + ".json", write_notes_file(file).value())
                      .has_value());
    }
    EXPECT_TRUE(zip.add("detection/7.bin", entry(bytes, "detection/7.bin")).has_value());
    return zip.finish().value();
  };
  constexpr std::uint32_t mib = 1u << 20;
  const std::string over_list = zeros(max_notes_per_list + 1);

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // the whole display text
  };
  const Case cases[] = {
      {"sample rate 0", replaced("\"sample_rate\": 48000", "\"sample_rate\": 0"),
       "malformed: sample rate 0"},
      {"a note that ends before it starts", written([](Document& d) {
         d.sources[1].notes[1].span = {5000, 4999};
       }),
       "malformed: note 7001 of source 7 ends before it starts"},
      {"a potential note that ends before it starts", written([](Document& d) {
         d.sources[0].potential_notes[0].span = {10, -10};
       }),
       "malformed: note 3999 of source 3 ends before it starts"},
      {"project.json recorded past its cap", with_recorded_size(bytes, "project.json", 300 * mib),
       "malformed: project.json too large"},
      {"a notes entry recorded past its cap", with_recorded_size(bytes, "notes/7.json", 600 * mib),
       "malformed: notes/7.json too large"},
      {"a detection entry recorded past its cap",
       with_recorded_size(bytes, "detection/7.bin", 600 * mib),
       "malformed: detection/7.bin too large"},
      {"a notes entry that inflates a thousandfold",
       rebuild(bytes, order, "notes/7.json",
               std::string(20 * mib, ' ') + entry(bytes, "notes/7.json")),
       "malformed: notes/7.json inflates more than 500 times its compressed size"},
      {"one notes list past the cap",
       rebuild(bytes, order, "notes/7.json",
               "{\"source\": 7, \"algorithm\": \"melodic\", \"notes\": " + over_list + "}"),
       "malformed: notes/7.json holds more than 500000 notes in one list"},
      {"one notes list past the cap, positional form",
       rebuild(bytes, order, "notes/7.json", "[7, \"melodic\", " + over_list + "]"),
       "malformed: notes/7.json holds more than 500000 notes in one list"},
      // The key as the reader reads it, escapes and all.
      {"one notes list past the cap under an escaped key",
       rebuild(bytes, order, "notes/7.json",
               "{\"source\": 7, \"algorithm\": \"melodic\", \"not\\u0065s\": " + over_list + "}"),
       "malformed: notes/7.json holds more than 500000 notes in one list"},
      // Brackets and quotes inside a string close nothing.
      {"a string holding closing brackets and a quote",
       rebuild(bytes, order, "notes/7.json",
               "{\"source\": 7, \"algorithm\": \"]}\\\"]\", \"notes\": " + over_list + "}"),
       "malformed: notes/7.json holds more than 500000 notes in one list"},
      {"potential notes past the cap",
       replaced("\"potential_notes\": ", "\"potential_notes\": " + over_list + ", \"x\": "),
       "malformed: project.json holds more than 500000 notes in one list"},
      // Any other list is counted before it is built too.
      {"a selection past the cap of a list",
       replaced("\"selection\": []", "\"selection\": " + zeros(max_items_per_list + 1)),
       "malformed: project.json holds more than 2000000 items in one list"},
      // Values a later division, lookup or conversion would trip over.
      {"a source at 0 Hz", written([](Document& d) { d.sources[0].sample_rate = 0; }),
       "malformed: source 3: sample rate 0"},
      {"a source of no channels", written([](Document& d) { d.sources[1].channels = 0; }),
       "malformed: source 7: 0 channels"},
      {"a tempo of 0 BPM", written([](Document& d) { d.tempo.bpm = 0.0; }),
       "malformed: tempo 0 BPM"},
      {"a tempo of -120 BPM", written([](Document& d) { d.tempo.bpm = -120.0; }),
       "malformed: tempo -120 BPM"},
      {"a time signature 0/0", written([](Document& d) {
         d.time_signatures.changes[0] = TimeSignature{0, 0, 0, false};
       }),
       "malformed: time signature 0/0 at bar 0"},
      {"a reference pitch of 0", written([](Document& d) { d.reference_pitch = 0.0; }),
       "malformed: reference pitch 0 Hz"},
      {"a reference pitch of -1e300", written([](Document& d) { d.reference_pitch = -1e300; }),
       "malformed: reference pitch -1e+300 Hz"},
      {"an empty scale", written([](Document& d) { d.scale.steps.clear(); }),
       "malformed: a scale without steps"},
      {"two notes of one id",
       written([](Document& d) { d.sources[1].notes[2].id = d.sources[0].notes[0].id; }),
       "malformed: duplicate note id 3000"},
      {"a note longer than a 64-bit count", written([](Document& d) {
         d.sources[0].notes[0].span = {std::numeric_limits<std::int64_t>::min(), 600};
       }),
       "malformed: note 3000 of source 3: a span from -9223372036854775808 to 600 is longer "
       "than 64 bits count"},
      {"a clip of a missing source", written([](Document& d) {
         d.tracks.push_back(Track{.id = 9, .clips = {Clip{.source = 42}}});
       }),
       "malformed: track 9: a clip of missing source 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_project(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), c.error);
  }

  // Many sources, each list under the cap of one list, the project past its
  // cap: refused while counting, before a note of any of them is built.
  Document many = new_document(48000);
  for (std::uint32_t id = 1; id <= 5; ++id) many.sources.push_back(make_source(id, 1, false));
  const std::string crowded_bytes = write_project(many).value();
  std::string crowded = entry(crowded_bytes, "project.json");
  const std::string list = zeros(max_notes_in_project / 5 + 1);
  const std::string key = "\"potential_notes\": ";
  for (std::size_t at = crowded.find(key); at != std::string::npos;
       at = crowded.find(key, at + key.size() + list.size())) {
    crowded.insert(at + key.size(), list + ", \"x\": ");
  }
  std::vector<std::string> names{"project.json"};
  for (std::uint32_t id = 1; id <= 5; ++id)
    names.push_back("notes/" + std::to_string(id) + ".json");
  auto r = read_project(rebuild(crowded_bytes, names, "project.json", crowded));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()), "malformed: the project holds more than 2000000 notes");
}

TEST_F(ProjectArchive, TheSelectionKeepsOnlyNotesTheProjectHolds) {
  Document d = doc;
  d.selection = {999999, 7001, 42, 3000};
  d.last_selection = {5};
  auto r = read_project(write_project(d).value());
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  EXPECT_EQ(r->selection, (std::vector<std::uint64_t>{7001, 3000}));
  EXPECT_TRUE(r->last_selection.empty());
}

// The check after a command looks only at what the command changed: it may
// answer "storable" only when the whole check would, whatever the change.
TEST(StorableChange, JudgedFromTheChangedNotesAsTheWholeCheckJudges) {
  Document before = new_document(48000);
  before.sources.push_back(make_source(1, 600, false));
  before.sources.push_back(make_source(2, 600, false));
  ASSERT_TRUE(check_storable_document(before).has_value());
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(Document&)> change;
    bool storable;
  };
  const Case cases[] = {
      {"nothing", [](Document&) {}, true},
      {"one note's gain", [](Document& d) { d.sources[1].notes[300].edits.gain_db = 2.0f; }, true},
      {"a gain that is not finite",
       [&](Document& d) { d.sources[1].notes[300].edits.gain_db = inf; }, false},
      {"a note that ends before it starts",
       [](Document& d) { d.sources[0].notes[5].span.end = d.sources[0].notes[5].span.start - 1; },
       false},
      {"an id another note holds", [](Document& d) { d.sources[1].notes[300].id = 1002; }, false},
      {"a potential note's id taken", [](Document& d) { d.sources[0].notes[7].id = 2999; }, false},
      {"two notes swapping their ids",
       [](Document& d) { std::swap(d.sources[0].notes[3].id, d.sources[0].notes[400].id); }, true},
      {"a new note with a new id",
       [](Document& d) {
         d.sources[0].notes.insert(d.sources[0].notes.cbegin() + 10, make_note(50000, 48000));
       },
       true},
      {"a new note with an id of the other source",
       [](Document& d) {
         d.sources[0].notes.insert(d.sources[0].notes.cbegin() + 10, make_note(2001, 48000));
       },
       false},
      {"a note erased", [](Document& d) { d.sources[1].notes.erase(d.sources[1].notes.cbegin()); },
       true},
      {"a reference pitch that is not finite",
       [&](Document& d) { d.reference_pitch = static_cast<double>(inf); }, false},
      {"a source at rate 0", [](Document& d) { d.sources[1].sample_rate = 0; }, false},
      {"every note's gain",
       [](Document& d) {
         for (Note& n : d.sources[0].notes) n.edits.gain_db = 1.0f;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = before;
    c.change(doc);
    EXPECT_EQ(check_storable_document(doc).has_value(), c.storable);
    if (!c.storable) {
      EXPECT_FALSE(stays_storable(before, doc));
    }
  }
  // A change of one note is told without the whole check.
  Document doc = before;
  doc.sources[1].notes[300].edits.gain_db = 2.0f;
  EXPECT_TRUE(stays_storable(before, doc));
}

TEST_F(ProjectArchive, AlteredArchives) {
  const std::string bytes = write_project(doc).value();
  const std::vector<std::string> order{"project.json", "notes/3.json", "notes/7.json",
                                       "detection/7.bin"};
  auto project_json = [&](const std::string& from, const std::string& to) {
    std::string text = entry(bytes, "project.json");
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return rebuild(bytes, order, "project.json", text);
  };
  const std::string notes7 = entry(bytes, "notes/7.json");
  std::string other_source = notes7;
  other_source.replace(other_source.find("\"source\": 7"), 11, "\"source\": 99");
  const std::string reversed =
      rebuild(bytes, {"detection/7.bin", "notes/7.json", "notes/3.json", "project.json"}, "",
              std::nullopt, {{"readme.txt", "extra"}});

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // display-text prefix; nullptr: reads
  };
  const Case cases[] = {
      {"schema version 3", project_json("\"schema_version\": 2", "\"schema_version\": 3"),
       "unsupported schema version 3"},
      {"no project.json", rebuild(bytes, order, "project.json", std::nullopt),
       "malformed: no project.json"},
      {"project.json not JSON", rebuild(bytes, order, "project.json", "{\"schema"), "json: "},
      {"trailing text after the document",
       rebuild(bytes, order, "project.json", entry(bytes, "project.json") + "\n}"),
       "json: trailing characters"},
      {"notes entry not JSON", rebuild(bytes, order, "notes/7.json", "[1,"), "json: "},
      {"corrupt detection",
       rebuild(bytes, order, "detection/7.bin", std::string("QXDET\0\0\x02xxxx", 12)),
       "malformed: bad detection magic"},
      {"duplicate source ids", project_json("\"id\": 7", "\"id\": 3"),
       "malformed: duplicate source id 3"},
      {"not a zip", "PK\x03\x04 but nothing more", "zip: "},
      {"other entry order and extra entries", reversed, nullptr},
      {"notes file naming another source", rebuild(bytes, order, "notes/7.json", other_source),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_project(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << to_string(r.error());
      ASSERT_EQ(r->sources.size(), 2u);
      EXPECT_EQ(r->sources[1].notes.size(), 3u);
      EXPECT_NE(r->sources[1].detection, nullptr);
      continue;
    }
    EXPECT_TRUE(test::fails_with_prefix(r, c.error));
  }

  // Without its notes entry a source keeps the notes project.json holds; without
  // its detection entry it has none.
  // project.json written from a document that still has its notes.
  Document with_notes = doc;
  with_notes.sources[1].detection.reset();
  std::string full;
  ASSERT_TRUE(write_document(with_notes, full).has_value());
  const std::string bare = rebuild(bytes, order, "project.json", full);
  const std::string stripped =
      rebuild(rebuild(bare, order, "notes/3.json", std::nullopt),
              {"project.json", "notes/7.json", "detection/7.bin"}, "detection/7.bin", std::nullopt);
  auto kept = read_project(stripped);
  ASSERT_TRUE(kept.has_value()) << to_string(kept.error());
  EXPECT_EQ(notes_text(kept->sources[0].notes), notes_text(doc.sources[0].notes));
  EXPECT_EQ(kept->sources[1].detection, nullptr);
}

TEST(AnalysisSidecar, PathWriteAndRead) {
  EXPECT_EQ(sidecar_path("C:\\Audio\\take.wav").string(),
            "C:\\Audio\\take.wav.norvane-vantone-analysis");
  EXPECT_EQ(sidecar_path("/a/take").string(), "/a/take.norvane-vantone-analysis");
  EXPECT_EQ(sidecar_path("/a/take.wav").string(), "/a/take.wav.norvane-vantone-analysis");

  struct Case {
    const char* name;
    bool detection;
    std::vector<std::string> entries;
  };
  const Case cases[] = {{"without detection", false, {"sidecar.json"}},
                        {"with detection", true, {"sidecar.json", "detection.bin"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source s = make_source(5, 4, c.detection);
    auto bytes = write_sidecar(s);
    ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
    if (have_tool("/usr/bin/python3")) {
      EXPECT_EQ(entry_names(*bytes), c.entries);
    }
    auto back = read_sidecar(*bytes);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(back->header.format, "norvane-vantone-analysis-1");
    EXPECT_EQ(back->header.sha256, s.sha256);
    EXPECT_EQ(back->header.algorithm, Algorithm::melodic);
    EXPECT_EQ(notes_text(back->header.notes), notes_text(s.notes));
    EXPECT_EQ(back->detection != nullptr, c.detection);
    if (c.detection) {
      EXPECT_EQ(write_detection(*back->detection).value(), write_detection(*s.detection).value());
    }
  }
}

// The sidecar's notes are written in runs on several threads: its header's
// text is the one written whole, for lists too short for runs and long ones.
TEST(AnalysisSidecar, HeaderTextIsTheHeaderWrittenWhole) {
  for (const std::size_t notes : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{333}, std::size_t{2100}}) {
    SCOPED_TRACE(notes);
    Source s = make_source(5, 0, false);
    for (std::size_t i = 0; i < notes; ++i) {
      Note n = make_note(900 + i, static_cast<std::int64_t>(i) * 4800);
      if (i % 4 == 0) n.analysed.anatomy = Anatomy{{1, 2}, {{2, 5}}, {8, 9}};
      if (i % 9 == 0) n.analysed.curve.clear();
      s.notes.push_back(std::move(n));
    }
    const auto bytes = write_sidecar(s);
    ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
    // The header written whole: a notes file's text, the notes at the same
    // level, with the sidecar's first two keys in place of the source.
    const std::string file =
        write_notes_file(NotesFile{s.id, s.algorithm, s.notes.to_vector()}).value();
    const std::string whole = "{\n  \"format\": \"norvane-vantone-analysis-1\",\n  \"sha256\": \"" +
                              s.sha256 + "\",\n" + file.substr(file.find("  \"algorithm\""));
    EXPECT_EQ(entry(*bytes, "sidecar.json"), whole);
  }
}

// The detection entry is written in stored blocks (packed floats gain little
// from deflate); sidecars whose entry was deflated, as older writers made
// them, read the same. Both pass unzip.
TEST(AnalysisSidecar, DetectionStoredAsWrittenAndDeflatedAsOlderWritersMadeIt) {
  if (!have_tool("unzip") || !have_tool("/usr/bin/python3")) {
    GTEST_SKIP() << "unzip and python3 are needed";
  }
  const Source s = make_source(5, 3, true);
  const std::string bytes = write_sidecar(s).value();
  struct Case {
    const char* name;
    std::string bytes;
    bool stored;  // the entry takes at least its own size
  };
  const Case cases[] = {
      {"stored, as written", bytes, true},
      {"deflated, as older writers made it",
       rebuild(bytes, {"sidecar.json", "detection.bin"}, "", std::nullopt), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_bytes(dir / "s.zip", c.bytes);
    EXPECT_EQ(run("unzip -tq " + sh_quote(dir / "s.zip")).status, 0);
    const auto py =
        run("/usr/bin/python3 -c \"import zipfile,sys; i=zipfile.ZipFile(sys.argv[1]).getinfo("
            "'detection.bin'); print(i.compress_size >= i.file_size)\" " +
            sh_quote(dir / "s.zip"));
    EXPECT_EQ(py.out, c.stored ? "True\n" : "False\n");
    auto back = read_sidecar(c.bytes);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    ASSERT_NE(back->detection, nullptr);
    EXPECT_EQ(write_detection(*back->detection).value(), write_detection(*s.detection).value());
    EXPECT_EQ(notes_text(back->header.notes), notes_text(s.notes));
  }
}

TEST(AnalysisSidecar, AlteredSidecars) {
  const std::string bytes = write_sidecar(make_source(5, 2, true)).value();
  const std::vector<std::string> order{"sidecar.json", "detection.bin"};
  const std::string header = entry(bytes, "sidecar.json");
  auto with_header = [&](const std::string& from, const std::string& to) {
    std::string text = header;
    text.replace(text.find(from), from.size(), to);
    return rebuild(bytes, order, "sidecar.json", text);
  };
  std::string no_sha = header;
  no_sha.erase(no_sha.find("  \"sha256\""),
               no_sha.find("\"algorithm\"") - no_sha.find("  \"sha256\"") - 2);

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"other format text", with_header("norvane-vantone-analysis-1", "something-else"), nullptr},
      {"no sha256", rebuild(bytes, order, "sidecar.json", no_sha), "json: missing field `sha256`"},
      {"no sidecar.json", rebuild(bytes, order, "sidecar.json", std::nullopt),
       "malformed: no sidecar.json"},
      {"corrupt detection.bin", rebuild(bytes, order, "detection.bin", "QXDET"),
       "malformed: truncated detection data"},
      {"bad note array", with_header("\"notes\": [", "\"notes\": [1,"), "json: "},
      {"array form", rebuild(bytes, order, "sidecar.json", "[\"f\", \"00\", \"percussive\", []]"),
       nullptr},
      {"garbage", "not a zip at all", "zip: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_sidecar(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << to_string(r.error());
      continue;
    }
    EXPECT_TRUE(test::fails_with_prefix(r, c.error));
  }
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// The piece map of entry `name` in the central directory: each piece's size
// and compressed size, none for an entry of one piece.
std::vector<std::pair<std::uint32_t, std::uint32_t>> piece_map(const std::string& bytes,
                                                               const std::string& name) {
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    const std::uint32_t name_len = get(at + 28, 2);
    if (name_len != name.size() || bytes.compare(at + 46, name.size(), name) != 0) continue;
    const std::size_t extra = at + 46 + name_len;
    if (get(at + 30, 2) == 0) return out;
    EXPECT_EQ(get(extra, 2), 0x6E76u);
    const std::uint32_t pieces = (get(extra + 2, 2) - 1) / 8;
    for (std::uint32_t k = 0; k < pieces; ++k)
      out.emplace_back(get(extra + 5 + 8 * k, 4), get(extra + 9 + 8 * k, 4));
    return out;
  }
  ADD_FAILURE() << "no entry " << name;
  return out;
}

// A source of `notes` notes, each with a curve of `frames` frames.
Source source_with_curves(std::size_t notes, std::size_t frames) {
  Source s = make_source(7, 0, true);
  for (std::size_t i = 0; i < notes; ++i) {
    Note n = make_note(70'000 + i, static_cast<std::int64_t>(i) * 4800);
    n.analysed.curve.assign(frames, 6900.125f + static_cast<float>(i % 13));
    if (i % 3 == 0) n.analysed.curve[frames / 2] = std::numeric_limits<float>::quiet_NaN();
    n.analysed.drift.assign(frames, 0.5f);
    s.notes.push_back(std::move(n));
  }
  return s;
}

// A project and its source's sidecar written through one share, in either
// order or at once: the project is byte for byte the one written alone, the
// sidecar holds the text it holds alone (unzip agrees), and past its first
// piece (its header's start, up to the list's "[") its header's stream is the
// project's notes entry's, piece for piece: the project's entry holds its own
// start in a first piece, and the sidecar deflates nothing of the list.
// Notes or a detection changed between the two writes are written anew for
// the second.
TEST(NotesEntryShare, AProjectAndItsSidecarHoldWhatEachHoldsAlone) {
  enum class Order {
    project_first,
    sidecar_first,
    at_once,
    notes_changed_between,
    detection_changed_between
  };
  struct Case {
    const char* name;
    std::size_t notes;
    std::size_t frames;
    Order order;
  };
  const Case cases[] = {
      {"no notes", 0, 3, Order::at_once},
      {"one piece", 5, 3, Order::project_first},
      {"text whole, several pieces", 300, 1200, Order::sidecar_first},
      {"text whole, several pieces, at once", 300, 1200, Order::at_once},
      {"runs of pieces", 1900, 3, Order::project_first},
      {"runs of pieces, at once", 1900, 3, Order::at_once},
      {"notes changed between", 300, 1200, Order::notes_changed_between},
      {"detection changed between", 300, 1200, Order::detection_changed_between},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = new_document(48000);
    doc.sources.push_back(source_with_curves(c.notes, c.frames));
    Source sidecar_source = doc.sources[0];  // shares the notes, as a sidecar's copy does
    const std::string project_alone = write_project(doc).value();
    const std::string sidecar_alone = write_sidecar(sidecar_source).value();

    NotesEntryShare share;
    std::expected<std::string, ProjectError> project = std::unexpected(ProjectError::io("unset"));
    std::expected<std::string, ProjectError> sidecar = std::unexpected(ProjectError::io("unset"));
    // The project as the save writes it: from its parts, the entries taken
    // from the share referred to where they lie.
    const auto write_the_project = [&] {
      auto parts = write_project_parts(doc, &share);
      if (!parts) {
        project = std::unexpected(parts.error());
        return;
      }
      std::string joined;
      for (std::string_view part : parts->parts()) joined += part;
      EXPECT_EQ(joined.size(), parts->size());
      project = std::move(joined);
    };
    // The sidecar from its parts too, as its writing writes them, the
    // detection entry taken from the share referred to; its file holds at
    // least what it was told to take ahead.
    const auto write_the_sidecar = [&] {
      auto parts = write_sidecar_parts(sidecar_source, &share);
      if (!parts) {
        sidecar = std::unexpected(parts.error());
        return;
      }
      std::string joined;
      for (std::string_view part : parts->parts()) joined += part;
      EXPECT_EQ(joined.size(), parts->size());
      EXPECT_LE(sidecar_bytes_at_least(sidecar_source), joined.size());
      sidecar = std::move(joined);
    };
    switch (c.order) {
      case Order::project_first:
        write_the_project();
        write_the_sidecar();
        break;
      case Order::sidecar_first:
        write_the_sidecar();
        write_the_project();
        break;
      case Order::at_once: {
        std::thread other(write_the_sidecar);
        write_the_project();
        other.join();
        break;
      }
      case Order::notes_changed_between:
        write_the_sidecar();
        doc.sources[0].notes[c.notes / 2].edits.gain_db = 1.5f;
        write_the_project();
        break;
      case Order::detection_changed_between: {
        write_the_sidecar();
        // As the commands change a detection: a changed copy in its place.
        auto changed = std::make_shared<DetectionData>(*doc.sources[0].detection);
        changed->rms.assign(changed->rms.size(), 0.5f);
        doc.sources[0].detection = std::move(changed);
        write_the_project();
        break;
      }
    }
    ASSERT_TRUE(project.has_value()) << to_string(project.error());
    ASSERT_TRUE(sidecar.has_value()) << to_string(sidecar.error());
    if (c.order == Order::notes_changed_between || c.order == Order::detection_changed_between) {
      EXPECT_EQ(*project, write_project(doc).value());
      EXPECT_NE(*project, project_alone);
    } else {
      EXPECT_EQ(*project, project_alone);
    }
    EXPECT_EQ(entry(*sidecar, "sidecar.json"), entry(sidecar_alone, "sidecar.json"));
    EXPECT_EQ(entry(*sidecar, "detection.bin"), entry(sidecar_alone, "detection.bin"));
    if (have_tool("unzip")) {
      ScratchDir dir;
      write_bytes(dir / "s.zip", *sidecar);
      EXPECT_EQ(run("unzip -tq " + sh_quote(dir / "s.zip")).status, 0);
    }
    auto back = read_sidecar(*sidecar);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(notes_text(back->header.notes), notes_text(sidecar_source.notes));

    const auto notes_map = piece_map(*project, "notes/7.json");
    const auto header_map = piece_map(*sidecar, "sidecar.json");
    if (notes_map.size() < 2) {
      // One piece: the sidecar's is deflated whole either way.
      EXPECT_EQ(*sidecar, sidecar_alone);
      continue;
    }
    ASSERT_GE(header_map.size(), notes_map.size());
    const bool shared = c.order != Order::notes_changed_between;
    if (c.order == Order::detection_changed_between) {
      EXPECT_NE(entry(*project, "detection/7.bin"), entry(*sidecar, "detection.bin"));
    } else {
      EXPECT_EQ(entry(*project, "detection/7.bin"), entry(*sidecar, "detection.bin"));
    }
    EXPECT_EQ(std::equal(notes_map.begin() + 1, notes_map.end(),
                         header_map.end() - static_cast<std::ptrdiff_t>(notes_map.size() - 1)),
              shared);
    if (shared) {
      EXPECT_EQ(header_map.size(), notes_map.size());
      const std::string notes_text_whole = entry(*project, "notes/7.json");
      const std::string header_text_whole = entry(*sidecar, "sidecar.json");
      const std::string list = "\"notes\": [";
      EXPECT_EQ(notes_text_whole.find(list) + list.size(), notes_map[0].first);
      EXPECT_EQ(header_text_whole.find(list) + list.size(), header_map[0].first);
    }
  }
}

// The sidecar's parts refer to the share's detection entry: they stay
// readable, the same bytes, after the share lets its entries go and is gone.
TEST(NotesEntryShare, ASidecarsPartsOutliveTheShare) {
  Document doc = new_document(48000);
  doc.sources.push_back(source_with_curves(300, 1200));
  const Source& source = doc.sources[0];
  auto share = std::make_unique<NotesEntryShare>();
  auto project = write_project_parts(doc, share.get());
  ASSERT_TRUE(project.has_value()) << to_string(project.error());
  auto sidecar = write_sidecar_parts(source, share.get());
  ASSERT_TRUE(sidecar.has_value()) << to_string(sidecar.error());
  const std::string made = sidecar->join().value();
  EXPECT_EQ(entry(made, "detection.bin"), entry(write_sidecar(source).value(), "detection.bin"));
  share->forget();
  share.reset();
  project = ZipBytes();
  std::string joined;
  for (std::string_view part : sidecar->parts()) joined += part;
  EXPECT_EQ(joined, made);
}

// The share makes an entry once for the same notes, whoever asks and however
// many ask at once; notes of another list, another source or another
// algorithm, or notes changed since, are made anew. After a make that gave
// nothing or threw, the same notes give nothing.
TEST(NotesEntryShare, MakesAnEntryOncePerNotes) {
  NotesEntryShare share;
  Source s = source_with_curves(40, 3);
  int made = 0;
  const auto make = [&] {
    ++made;
    return std::make_shared<const SharedNotesEntry>();
  };
  std::vector<std::thread> askers;
  std::vector<std::shared_ptr<const SharedNotesEntry>> got(4);
  for (std::size_t i = 0; i < got.size(); ++i) {
    askers.emplace_back([&, i, copy = s.notes] {
      got[i] = share.entry(s.id, s.algorithm, copy, [&] {
        static std::mutex m;
        std::lock_guard lock(m);
        return make();
      });
    });
  }
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(made, 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);

  NoteList changed = s.notes;
  changed[3].edits.gain_db = 2.0f;
  NoteList equal_notes;  // the same notes by value, in a list of its own
  for (const Note& n : std::as_const(s.notes)) equal_notes.push_back(n);
  struct Case {
    const char* name;
    std::uint32_t source;
    Algorithm algorithm;
    const NoteList* notes;
    int made_after;
  };
  const Case cases[] = {
      {"the same notes", s.id, s.algorithm, &s.notes, 1},
      {"another source", s.id + 1, s.algorithm, &s.notes, 2},
      {"another algorithm", s.id, Algorithm::percussive, &s.notes, 3},
      {"a note changed", s.id, s.algorithm, &changed, 4},
      {"equal notes of another list", s.id, s.algorithm, &equal_notes, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(share.entry(c.source, c.algorithm, *c.notes, make), nullptr);
    EXPECT_EQ(made, c.made_after);
  }

  // Notes whose entry could not be made: each writer writes its own way.
  const Source other = source_with_curves(10, 3);
  const auto cannot = [] { return std::shared_ptr<const SharedNotesEntry>(); };
  const auto throws = []() -> std::shared_ptr<const SharedNotesEntry> { throw 1; };
  EXPECT_EQ(share.entry(41, other.algorithm, other.notes, cannot), nullptr);
  EXPECT_THROW(share.entry(42, other.algorithm, other.notes, throws), int);
  for (const std::uint32_t source : {41u, 42u})
    EXPECT_EQ(share.entry(source, other.algorithm, other.notes, make), nullptr);
  EXPECT_EQ(made, 5);
}

// The detection's entry is made once for one record, whoever asks and
// however many ask at once; an equal copy is another record, made anew.
// After a make that gave nothing, the same record gives nothing.
TEST(NotesEntryShare, MakesADetectionEntryOncePerRecord) {
  using Pieces = NotesEntryShare::StoredPieces;
  NotesEntryShare share;
  const std::shared_ptr<const DetectionData> d = make_detection(100);
  std::atomic<int> made{0};
  const auto make = [&] {
    ++made;
    return std::make_shared<const Pieces>();
  };
  std::vector<std::thread> askers;
  std::vector<std::shared_ptr<const Pieces>> got(4);
  for (std::size_t i = 0; i < got.size(); ++i)
    askers.emplace_back([&, i] { got[i] = share.detection_entry(d, make); });
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(made, 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  const auto copy = std::make_shared<const DetectionData>(*d);
  EXPECT_NE(share.detection_entry(copy, make), got[0]);
  EXPECT_EQ(made, 2);

  const std::shared_ptr<const DetectionData> other = make_detection(10);
  EXPECT_EQ(share.detection_entry(other, [] { return std::shared_ptr<const Pieces>(); }), nullptr);
  EXPECT_EQ(share.detection_entry(other, make), nullptr);
  EXPECT_EQ(made, 2);

  // Forgotten, the entries are made anew (notes and detections alike); one
  // taken before stays whole with its taker.
  const Source s = source_with_curves(40, 3);
  const auto make_notes = [] { return std::make_shared<const SharedNotesEntry>(); };
  const auto notes_before = share.entry(s.id, s.algorithm, s.notes, make_notes);
  share.forget();
  EXPECT_NE(share.entry(s.id, s.algorithm, s.notes, make_notes), notes_before);
  EXPECT_NE(share.detection_entry(d, make), got[0]);
  EXPECT_EQ(made, 3);
  EXPECT_NE(share.detection_entry(other, make), nullptr);
  EXPECT_EQ(made, 4);
  EXPECT_EQ(got[0].use_count(), static_cast<long>(got.size()));
}

}  // namespace
}  // namespace nv
