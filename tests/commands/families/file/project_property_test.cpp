// Every project that opens is sound. Archives are made here from one small,
// valid project and then perturbed: numbers of every kind the project holds
// set to extreme and boundary values (sample rates, channel counts, tempi,
// signatures, the reference pitch, scale steps, note times, pitches, gains,
// formant, fades and curves, clip offsets, selection ids), list items
// duplicated or dropped, and ids pointed at other items. Each archive goes
// through the project reader; each one that opens is saved and opened again
// through the file commands, listed, exported and rendered through the
// dispatcher. Nothing may crash, no reply, file or rendered sample may hold a
// number that is not finite, and a saved project saves to the same bytes
// once it has been opened again.
//
// The commands get the same treatment: every command of the registry runs
// with empty and extreme arguments on a small project; whatever it answers,
// its document saves and opens again, and one it refuses leaves the document
// and every file as they were.
//
// The cases are seeded: a failure (and an address sanitizer's report) names
// the seed and the case; NV_PROPERTY_SEED and NV_PROPERTY_CASES run others,
// and NV_PROPERTY_VERBOSE=1 prints every case with what the reader answered
// and how long each command took (the undefined-behaviour sanitizer stops
// without a word of ours: rerun verbose to see its case).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/json/value.hpp"
#include "model/music/file_tempo.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/project_archive.hpp"
#include "model/storage/zip_archive.hpp"
#include "support/schema_judge.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define NV_HAVE_SANITIZER_CALLBACK 1
#endif

namespace nv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t rate = 16000;
constexpr std::int64_t frames = 2000;  // an eighth of a second per source

// What the current case did, printed when a sanitizer stops the program.
std::string current_case;
#ifdef NV_HAVE_SANITIZER_CALLBACK
void print_current_case() {
  std::fprintf(stderr, "\nproject property case: %s\n", current_case.c_str());
}
#endif

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "nv-property-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A tone of `channels` channels, written as 32-bit float WAV; answers its hash.
std::string write_tone(const fs::path& path, std::size_t channels, double hz) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::int64_t i = 0; i < frames; ++i)
      b.channels[c][i] = static_cast<float>(0.4 * std::sin(2 * 3.141592653589793 * hz * i / rate));
  EXPECT_TRUE(write_wav(path, b, SampleFormat::Float32).has_value());
  return sha256_file_hex(path).value();
}

Note make_note(std::uint64_t id, std::int64_t start, std::int64_t end, float cents) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Note n;
  n.id = id;
  n.span = {start, end};
  n.analysed.centre_cents = cents;
  n.analysed.frame_start = static_cast<std::uint64_t>(start / 128);
  n.analysed.curve = std::vector<float>{cents - 10, cents, nan, cents + 12, cents};
  n.analysed.drift = std::vector<float>{cents - 5, cents, cents, cents + 5, cents};
  n.analysed.energy = 0.3f;
  n.analysed.peak = 0.4f;
  n.analysed.plausibility = 0.9f;
  n.analysed.sibilants = {SampleSpan{start + 10, start + 100}};
  n.analysed.start_point = start + 20;
  n.analysed.tail = end - 150;
  n.analysed.onset = start + 5;
  n.analysed.offset = end - 5;
  n.analysed.anatomy = Anatomy{{0, 1}, {{1, 3}}, {3, 5}};
  n.edits.pitch_offset_cents = 150.0f;
  n.edits.pitch_curve_scale = {80.0f, 120.0f};
  n.edits.pitch_transition = TransitionShape{30.0f};
  n.edits.formant_cents = -200.0f;
  n.edits.formant_transition = TransitionShape{-20.0f};
  n.edits.gain_db = -3.0f;
  n.edits.amplitude_transition = TransitionShape{10.0f};
  n.edits.fade_in = Fade{0.1f, 0.5f};
  n.edits.fade_out = Fade{0.2f, -0.5f};
  n.edits.sibilant_balance_pct = 20.0f;
  n.edits.time.start_delta = 40;
  n.edits.time.end_delta = -40;
  n.edits.time.handles = {TimeHandle{(start + end) / 2, 30}};
  n.edits.time.attack_speed_pct = 25.0f;
  n.edits.assignment.forced_pitch_cents = cents + 100;
  n.edits.assignment.energy_share_pct = 60.0f;
  n.edits.assignment.starting_point = start + 30;
  n.edits.assignment.sibilant_ranges = std::vector<SampleSpan>{{start + 10, start + 100}};
  return n;
}

Source make_source(std::uint32_t id, const fs::path& audio, std::size_t channels, double hz) {
  Source s;
  s.id = id;
  s.name = "take " + std::to_string(id);
  s.path = audio.string();
  s.sha256 = write_tone(audio, channels, hz);
  s.sample_rate = rate;
  s.channels = static_cast<std::uint16_t>(channels);
  s.length = frames;
  s.algorithm = Algorithm::melodic;
  const std::uint64_t first = id * 10;
  s.notes = {make_note(first, 0, 600, 6900), make_note(first + 1, 600, 1300, 7100),
             make_note(first + 2, 1300, 1950, 6700)};
  s.potential_notes = {make_note(first + 5, 900, 1100, 7200)};
  s.potential_notes[0].kind = NoteKind::potential;
  s.replace_ranges = {SampleSpan{100, 400}};
  s.transfer_host_start = 0;
  s.file_tempo = file_tempo_from_map(tempo_map_constant(100.0, rate));
  s.traced_shift = TracedShift{{{0.0, 0.0}, {0.1, 50.0}}, {{0.0, 0.2}}};
  return s;
}

std::shared_ptr<DetectionData> make_detection() {
  auto d = std::make_shared<DetectionData>();
  d->hop = 128;
  d->sample_rate = rate;
  const std::size_t n = frames / 128 + 1;
  d->pitch.assign(n, 440.0f);
  for (auto* c : {&d->confidence, &d->rms, &d->flatness, &d->high_ratio, &d->flux})
    c->assign(n, 0.5f);
  d->events = {{600, 0.8f}, {1300, 0.7f}};
  d->tracker = "yin-viterbi-1";
  return d;
}

// The project every case starts from, saved by the archive writer.
struct BaseProject {
  std::map<std::string, json::Value> entries;  // entry name -> JSON
  std::vector<std::string> order;              // entry names as written
  std::string detection;                       // both detection entries, left as they are
};

BaseProject make_base(const Scratch& dir) {
  Document doc = new_document(rate);
  doc.sources.push_back(make_source(1, dir / "one.wav", 1, 440.0));
  doc.sources.push_back(make_source(2, dir / "two.wav", 2, 330.0));
  doc.sources[0].detection = make_detection();  // sources with detection data are rendered
  doc.sources[1].detection = make_detection();
  doc.tracks.push_back(Track{.id = 1, .name = "Lead", .clips = {Clip{1, 0, 0, frames}}});
  doc.tracks.push_back(Track{.id = 2,
                             .name = "Double",
                             .clips = {Clip{2, 250, 0, frames}, Clip{1, 1500, 500, 1000}},
                             .gain_db = -6.0f,
                             .pan = 0.5f,
                             .formant_cents = 100.0f});
  doc.tempo = tempo_map_constant(120.0, rate);
  doc.tempo.points.push_back(TempoPoint{8.0, 8.0 * rate / 2});
  doc.time_signatures.changes.push_back(TimeSignature{2, 3, 4, false});
  doc.chords = {
      ChordSpan{0, 2, Chord{9, ChordQuality::minor, {}}, {Chord{0, ChordQuality::major, 4}}},
      ChordSpan{2, 4, Chord{7, ChordQuality::dominant7, {}}, {}}};
  doc.keys = {KeySpan{0, 2, 9, KeyMode::minor}, KeySpan{2, 8, 0, KeyMode::major}};
  doc.selection = {10, 21};
  doc.last_selection = {11};
  doc.locators = SampleSpan{0, frames};
  doc.next_note_id = 30;
  doc.next_source_id = 3;
  doc.next_track_id = 3;

  const std::string bytes = write_project(doc).value();
  auto zip = ZipArchive::open(bytes).value();
  BaseProject base;
  base.order = {"project.json", "notes/1.json", "detection/1.bin", "notes/2.json",
                "detection/2.bin"};
  for (const std::string& name : base.order) {
    std::string text = read_zip_entry(zip, name).value().value();
    if (name.starts_with("detection/"))
      base.detection = std::move(text);
    else
      base.entries[name] = json::Value::parse(text);
  }
  return base;
}

// --- perturbations ------------------------------------------------------------

struct Leaf {
  std::string entry;
  json::Value::json_pointer at;
  std::string key;  // the member name it stands under, or the array's
};

void collect(const std::string& entry, const json::Value& v, const json::Value::json_pointer& at,
             const std::string& key, std::vector<Leaf>& numbers, std::vector<Leaf>& lists) {
  if (v.is_number()) numbers.push_back({entry, at, key});
  if (v.is_array()) {
    lists.push_back({entry, at, key});
    for (std::size_t i = 0; i < v.size(); ++i) collect(entry, v[i], at / i, key, numbers, lists);
  }
  if (v.is_object())
    for (const auto& [k, item] : v.items()) collect(entry, item, at / k, k, numbers, lists);
}

// Boundary and extreme values: zeros of both signs, the smallest magnitudes,
// the edges of the 32-bit float range and of the integer widths.
// clang-format off
const double float_values[] = {
    0.0, -0.0, 5e-324, 1e-300, -1e-300, 1e-45, 1e-7, 0.5, -0.5, 1.0, -1.0, -120.0, 1e6, -1e6,
    3.4e38, 3.5e38, -3.5e38, 9.3e18, -9.3e18, 1e300, -1e300, 1.7976931348623157e308};
const std::int64_t signed_values[] = {
    0, 1, -1, 2, -2, 255, 256, 65535, 65536, 2147483647, -2147483648LL, 2147483648LL,
    -2147483649LL, 4294967295LL, 4294967296LL, std::int64_t{1} << 53,
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
// clang-format on

json::Value extreme_like(const json::Value& old, std::mt19937_64& rng) {
  if (old.is_number_float()) {
    const double x = float_values[rng() % std::size(float_values)];
    return rng() % 4 == 0 ? x * old.get<double>() : x;
  }
  if (rng() % 8 == 0) return std::numeric_limits<std::uint64_t>::max();
  const std::int64_t x = signed_values[rng() % std::size(signed_values)];
  if (rng() % 4 == 0 && old.is_number_integer()) {
    const std::int64_t o = old.get<std::int64_t>();
    std::int64_t shifted = 0;
    if (!__builtin_add_overflow(o, x % 4096, &shifted)) return shifted;
  }
  return x;
}

// The path with every index replaced by "#": one field of every item of a list.
std::string field_of(const Leaf& l) {
  std::string out = l.entry;
  for (const std::string& token :
       l.at.to_string() | std::views::split('/') |
           std::views::transform([](auto r) { return std::string(r.begin(), r.end()); })) {
    if (token.empty()) continue;
    const bool index = token.find_first_not_of("0123456789") == std::string::npos;
    out += "/" + (index ? std::string("#") : token);
  }
  return out;
}

// A leaf of a field picked evenly among the fields, so that the long lists of
// one field do not take most of the changes.
const Leaf& pick(const std::vector<Leaf>& leaves, std::mt19937_64& rng) {
  std::map<std::string, std::vector<const Leaf*>> fields;
  for (const Leaf& l : leaves) fields[field_of(l)].push_back(&l);
  auto it = fields.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(rng() % fields.size()));
  return *it->second[rng() % it->second.size()];
}

// One change to the entries; answers what it did.
std::string perturb(std::map<std::string, json::Value>& entries, std::mt19937_64& rng) {
  std::vector<Leaf> numbers;
  std::vector<Leaf> lists;
  for (const auto& [name, v] : entries)
    collect(name, v, json::Value::json_pointer(), "", numbers, lists);
  const unsigned kind = rng() % 10;
  if (kind < 6 || lists.empty()) {  // an extreme value
    const Leaf& l = pick(numbers, rng);
    json::Value& v = entries[l.entry][l.at];
    v = extreme_like(v, rng);
    return l.entry + l.at.to_string() + " = " + v.dump();
  }
  if (kind < 8) {  // another item's value under the same name: shared and swapped ids
    const Leaf& l = pick(numbers, rng);
    std::vector<const Leaf*> same;
    for (const Leaf& o : numbers)
      if (o.key == l.key) same.push_back(&o);
    const Leaf& from = *same[rng() % same.size()];
    entries[l.entry][l.at] = json::Value(entries[from.entry][from.at]);
    return l.entry + l.at.to_string() + " = " + entries[l.entry][l.at].dump() + " (from " +
           from.entry + from.at.to_string() + ")";
  }
  const Leaf& l = pick(lists, rng);
  json::Value& list = entries[l.entry][l.at];
  if (list.empty()) {
    list.push_back(0);
    return l.entry + l.at.to_string() + " given [0]";
  }
  const std::size_t i = rng() % list.size();
  if (kind == 8) {  // an item twice
    list.push_back(json::Value(list[i]));
    return l.entry + l.at.to_string() + " repeats item " + std::to_string(i);
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));  // an item missing
  return l.entry + l.at.to_string() + " loses item " + std::to_string(i);
}

std::string archive_of(const BaseProject& base, const std::map<std::string, json::Value>& entries) {
  auto zip = ZipWriter::create().value();
  for (const std::string& name : base.order) {
    const std::string text =
        name.starts_with("detection/") ? base.detection : entries.at(name).dump(2);
    EXPECT_TRUE(zip.add(name, text).has_value());
  }
  return zip.finish().value();
}

// --- checks --------------------------------------------------------------------

// The path of the first number in `v` that is not finite, or "".
std::string non_finite_at(const json::Value& v, const std::string& at = "") {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return at.empty() ? "/" : at;
  if (v.is_array())
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto p = non_finite_at(v[i], at + "/" + std::to_string(i)); !p.empty()) return p;
  if (v.is_object())
    for (const auto& [k, item] : v.items())
      if (auto p = non_finite_at(item, at + "/" + k); !p.empty()) return p;
  return "";
}

struct Reply {
  std::string command;
  json::Value value;
};

class ProjectProperty : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef NV_HAVE_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(&print_current_case);
#endif
  }
  void TearDown() override {
    current_case.clear();
  }

  CommandResult run(ProjectState& st, const std::string& command, const json::Value& args) {
    const auto started = std::chrono::steady_clock::now();
    CommandResult r = execute_command(st, command, args);
    seconds_[command] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (r) {
      const std::string bad = non_finite_at(*r);
      EXPECT_EQ(bad, "") << command << " answered a number that is not finite at " << bad;
      if (replies_.size() < 600) replies_.push_back({command, *r});
    } else if (verbose_) {
      std::printf("  %s: %s\n", command.c_str(), test::error_text(r).c_str());
    }
    return r;
  }

  // Files the commands wrote: JSON must hold only finite numbers (it cannot
  // spell others) and rendered audio only finite samples.
  void check_rendered(const fs::path& wav) {
    if (!fs::exists(wav)) return;
    auto audio = read_wav_file(wav);
    ASSERT_TRUE(audio.has_value()) << to_string(audio.error());
    for (const std::vector<float>& ch : audio->channels)
      for (std::size_t i = 0; i < ch.size(); ++i)
        ASSERT_TRUE(std::isfinite(ch[i])) << "sample " << i << " is " << ch[i];
  }
  void check_json_file(const fs::path& p) {
    if (!fs::exists(p)) return;
    auto v = json::parse(read_file(p));
    EXPECT_TRUE(v.has_value()) << p << " is not JSON";
  }

  // Opens the archive through the file commands, saves, opens and saves again,
  // lists, exports and renders.
  void exercise(const Scratch& dir, const std::string& bytes) {
    const fs::path first = dir / "case.norvane-vantone";
    const fs::path saved = dir / "saved.norvane-vantone";
    const fs::path again = dir / "again.norvane-vantone";
    write_file(first, bytes);
    ProjectState st = new_project_state(rate);
    auto opened = run(st, "file.open", {{"path", first.string()}});
    ASSERT_TRUE(opened) << "the reader took it, the open command did not: "
                        << test::error_text(opened);
    auto s1 = run(st, "file.save", {{"path", saved.string()}});
    ASSERT_TRUE(s1) << test::error_text(s1);
    ProjectState reopened = new_project_state(rate);
    auto o2 = run(reopened, "file.open", {{"path", saved.string()}});
    ASSERT_TRUE(o2) << "a saved project does not open: " << test::error_text(o2);
    auto s2 = run(reopened, "file.save", {{"path", again.string()}});
    ASSERT_TRUE(s2) << test::error_text(s2);
    EXPECT_TRUE(read_file(saved) == read_file(again)) << "save, open, save changed the bytes";

    const Document& doc = reopened.document;
    std::vector<std::pair<std::string, json::Value>> calls = {
        {"edit.read_notes", json::Value::object()},
        {"track.list", json::Value::object()},
        {"chords.list", json::Value::object()},
        {"keys.list", json::Value::object()},
        {"view.get", json::Value::object()},
        {"export.notes", {{"out", (dir / "notes.json").string()}}},
        {"export.curves", {{"out", (dir / "curves.json").string()}}},
        {"export.midi", {{"out", (dir / "notes.mid").string()}}},
        {"export.tempo_map", {{"out", (dir / "tempo.mid").string()}}},
        {"export.lead_sheet", {{"out", (dir / "sheet.txt").string()}}},
    };
    for (const Source& s : doc.sources) {
      calls.push_back({"edit.read_analysis", {{"source", s.id}}});
      calls.push_back({"sound_editor.get", {{"source", s.id}}});
    }
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(command);
      run(reopened, command, args);
    }
    check_json_file(dir / "notes.json");
    check_json_file(dir / "curves.json");

    // The render, over a short stretch of the timeline so that a clip moved
    // far away costs no more than a near one.
    const fs::path wav = dir / "render.wav";
    const std::int64_t end = std::min<std::int64_t>(document_end_sample(doc), 2 * frames);
    run(reopened, "render", {{"out", wav.string()}, {"start", 0}, {"end", end}});
    check_rendered(wav);
    for (const char* name :
         {"notes.json", "curves.json", "notes.mid", "tempo.mid", "sheet.txt", "render.wav",
          "case.norvane-vantone", "saved.norvane-vantone", "again.norvane-vantone"}) {
      std::error_code ec;
      fs::remove(dir / name, ec);
    }
  }

  std::vector<Reply> replies_;
  std::map<std::string, double> seconds_;                     // per command, printed when verbose
  bool verbose_ = env_number("NV_PROPERTY_VERBOSE", 0) != 0;  // each case and its outcome
};

TEST_F(ProjectProperty, EveryProjectThatOpensSavesListsAndRenders) {
  const std::uint64_t seed = env_number("NV_PROPERTY_SEED", 20261227);
  const std::uint64_t cases = env_number("NV_PROPERTY_CASES", 120);
  Scratch dir;
  const BaseProject base = make_base(dir);
  {  // unperturbed, the project opens with its audio and renders sound
    const fs::path path = dir / "base.norvane-vantone";
    const fs::path wav = dir / "base.wav";
    write_file(path, archive_of(base, base.entries));
    ProjectState st = new_project_state(rate);
    auto opened = execute_command(st, "file.open", {{"path", path.string()}});
    ASSERT_TRUE(opened) << test::error_text(opened);
    EXPECT_EQ(opened->at("missing"), json::Value::array());
    auto rendered = execute_command(st, "render", {{"out", wav.string()}});
    ASSERT_TRUE(rendered) << test::error_text(rendered);
    auto audio = read_wav_file(wav);
    ASSERT_TRUE(audio.has_value());
    float loudest = 0.0f;
    for (const std::vector<float>& ch : audio->channels)
      for (float x : ch) loudest = std::max(loudest, std::abs(x));
    EXPECT_GT(loudest, 0.05f);
  }

  std::size_t opened = 0;
  for (std::uint64_t c = 0; c < cases; ++c) {
    std::mt19937_64 rng(seed * 1000003 + c);
    auto entries = base.entries;
    std::string what;
    const unsigned changes = 1 + rng() % 3;
    for (unsigned k = 0; k < changes; ++k) what += (k ? "; " : "") + perturb(entries, rng);
    current_case =
        "NV_PROPERTY_SEED=" + std::to_string(seed) + " case " + std::to_string(c) + ": " + what;
    SCOPED_TRACE(current_case);
    const std::string bytes = archive_of(base, entries);
    auto doc = read_project(bytes);
    if (verbose_)
      std::printf("case %llu: %s: %s\n", static_cast<unsigned long long>(c), what.c_str(),
                  doc ? "opens" : to_string(doc.error()).c_str());
    if (!doc) {
      EXPECT_FALSE(to_string(doc.error()).empty());
      continue;
    }
    ++opened;
    exercise(dir, bytes);
    if (HasFatalFailure()) return;
  }
  if (verbose_)
    for (const auto& [command, seconds] : seconds_)
      std::printf("%s: %.2f s\n", command.c_str(), seconds);
  // The perturbations must leave most projects openable, or the test would
  // judge only refusals.
  EXPECT_GT(opened, cases / 4);

  if (!test::schema_judge_available()) return;
  json::Value schemas = json::Value::object();
  std::vector<std::pair<std::string, json::Value>> instances;
  for (const Reply& r : replies_) {
    if (!schemas.contains(r.command)) schemas[r.command] = find_command(r.command)->result_schema();
    instances.emplace_back(r.command, r.value);
  }
  const auto j = test::judge_schemas(schemas, instances);
  ASSERT_TRUE(j.ran) << j.failure;
  for (std::size_t i = 0; i < instances.size(); ++i)
    EXPECT_TRUE(j.valid[i]) << instances[i].first
                            << " answered, against its schema: " << instances[i].second.dump();
}

// --- every command ---------------------------------------------------------------

// The files under `folder` with their bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    out[p.lexically_relative(folder).string()] =
        it->is_regular_file() ? read_file(p) : std::string("(folder)");
  }
  return out;
}

// The schema of a property with "$ref" followed into the root's definitions.
const json::Value& resolve_ref(const json::Value& root, const json::Value& schema) {
  const auto ref = schema.find("$ref");
  if (ref == schema.end() || !ref->is_string()) return schema;
  const std::string text = ref->get<std::string>();
  if (!text.starts_with("#")) return schema;
  const json::Value::json_pointer at(text.substr(1));
  return root.contains(at) ? root.at(at) : schema;
}

// Extreme and empty values for a property of the given schema: the edges of
// the integer and float ranges, empty texts and lists, texts that name files
// in the scratch folder (the project itself among them), and every enumerated
// value's first and last.
std::vector<json::Value> extreme_values(const json::Value& root, const json::Value& property,
                                        const fs::path& dir, const fs::path& project) {
  const json::Value& s = resolve_ref(root, property);
  std::vector<json::Value> out;
  if (auto e = s.find("enum"); e != s.end() && e->is_array() && !e->empty()) {
    out.push_back(e->front());
    out.push_back(e->back());
  }
  std::vector<std::string> types;
  if (auto t = s.find("type"); t != s.end()) {
    if (t->is_string()) types.push_back(t->get<std::string>());
    if (t->is_array())
      for (const json::Value& x : *t)
        if (x.is_string()) types.push_back(x.get<std::string>());
  }
  for (const char* combined : {"anyOf", "oneOf"})
    if (auto a = s.find(combined); a != s.end() && a->is_array())
      for (const json::Value& alt : *a)
        for (json::Value v : extreme_values(root, alt, dir, project)) out.push_back(std::move(v));
  if (types.empty() && out.empty()) types = {"integer", "number", "string", "array"};
  for (const std::string& t : types) {
    if (t == "integer") {
      for (std::int64_t x :
           {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
            std::int64_t{1000000000000}, std::numeric_limits<std::int64_t>::max()})
        out.emplace_back(x);
      out.emplace_back(std::numeric_limits<std::uint64_t>::max());
    } else if (t == "number") {
      for (double x : {-1.7976931348623157e308, -1e12, -0.0, 5e-324, 1e12, 1e308})
        out.emplace_back(x);
    } else if (t == "string") {
      for (std::string x :
           {std::string(), std::string(" "), (dir / "made.out").string(), project.string(),
            (dir / "one.wav").string(), dir.string(), std::string("all")})
        out.emplace_back(std::move(x));
    } else if (t == "array") {
      out.push_back(json::Value::array());
      out.push_back(json::Value::array({std::numeric_limits<std::int64_t>::max()}));
      out.push_back(json::Value::array({1e308, -1e308}));
    } else if (t == "boolean") {
      out.emplace_back(true);
    } else if (t == "null") {
      out.emplace_back(nullptr);
    }
  }
  return out;
}

// The argument objects a command is tried with: none at all, then each
// property alone at each extreme value, then all of them at once at one.
std::vector<json::Value> argument_cases(const CommandSpec& entry, const fs::path& dir,
                                        const fs::path& project, std::mt19937_64& rng) {
  std::vector<json::Value> cases = {json::Value::object(), json::Value()};
  const json::Value schema = entry.args_schema ? entry.args_schema() : json::Value();
  const json::Value& root = resolve_ref(schema, schema);
  const auto props = root.find("properties");
  if (props == root.end() || !props->is_object()) return cases;
  json::Value all = json::Value::object();
  for (const auto& [name, property] : props->items()) {
    const std::vector<json::Value> values = extreme_values(schema, property, dir, project);
    if (values.empty()) continue;
    for (const json::Value& v : values) cases.push_back({{name, v}});
    all[name] = values[rng() % values.size()];
  }
  cases.push_back(std::move(all));
  return cases;
}

// Commands that wait for something outside the project (a running editor,
// an audio device, a model download) or for time itself.
bool runs_outside_the_project(std::string_view name) {
  return name.starts_with("instance.") || name.starts_with("transport.");
}

TEST_F(ProjectProperty, EveryCommandLeavesAProjectThatOpensAndARefusalChangesNoFile) {
  const std::uint64_t seed = env_number("NV_PROPERTY_SEED", 20261227);
  const std::uint64_t per_command = env_number("NV_PROPERTY_COMMAND_CASES", 14);
  Scratch dir;
  const BaseProject base = make_base(dir);
  const fs::path project = dir / "base.norvane-vantone";
  const std::string pristine = archive_of(base, base.entries);
  std::mt19937_64 rng(seed);
  // Texts such as "all" are relative paths too: whatever a command writes
  // there stays in the scratch folder.
  struct Cwd {
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } cwd;
  fs::current_path(dir.path());
  std::size_t ran = 0;
  std::size_t refused = 0;
  for (const CommandSpec& entry : all_commands()) {
    if (runs_outside_the_project(entry.name)) continue;
    std::vector<json::Value> cases = argument_cases(entry, dir.path(), project, rng);
    // A seeded choice keeps the run bounded; the empty arguments always stay.
    while (cases.size() > per_command) cases.erase(cases.begin() + 2 + rng() % (cases.size() - 2));
    for (const json::Value& args : cases) {
      current_case = std::string(entry.name) + " " + args.dump();
      SCOPED_TRACE(current_case);
      // Every case starts from the same project and the same files.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "one.wav" && e.path().filename() != "two.wav")
          fs::remove_all(e.path(), ec);
      write_file(project, pristine);
      ProjectState st = new_project_state(rate);
      ASSERT_TRUE(execute_command(st, "file.open", {{"path", project.string()}}));
      const auto files_before = files_under(dir.path());
      const std::string document_before = write_project(st.document).value();
      const auto started = std::chrono::steady_clock::now();
      CommandResult r = execute_command(st, entry.name, args);
      seconds_[std::string(entry.name)] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      ++ran;
      if (!r) {
        ++refused;
        if (verbose_) std::printf("  %s: %s\n", current_case.c_str(), test::error_text(r).c_str());
        EXPECT_FALSE(test::error_text(r).empty());
        EXPECT_TRUE(files_under(dir.path()) == files_before) << "a refused command changed a file";
        auto after = write_project(st.document);
        EXPECT_TRUE(after && *after == document_before) << "a refused command changed the document";
        continue;
      }
      // Whatever it did, the project saves and opens again.
      auto bytes = write_project(st.document);
      ASSERT_TRUE(bytes) << "the document no longer saves: " << to_string(bytes.error());
      auto reopened = read_project(*bytes);
      ASSERT_TRUE(reopened) << "a saved project does not open: " << to_string(reopened.error());
      if (HasFatalFailure()) return;
    }
  }
  if (verbose_) {
    std::printf("%zu calls, %zu refused\n", ran, refused);
    for (const auto& [command, seconds] : seconds_)
      if (seconds > 0.05) std::printf("%s: %.2f s\n", command.c_str(), seconds);
  }
  EXPECT_GT(ran, refused) << "the cases judged only refusals";
}

// The smallest inputs that once left a project its reader refuses, or made
// the analysis of far-off notes run away: each is refused with a clear text
// or answered, and the document afterwards saves and opens again.
TEST(CommandsKeepProjectsOpenable, SmallestCases) {
  Scratch dir;
  const fs::path empty_scale = dir / "empty.mts";
  {  // a scale file whose scale has no steps
    ProjectState st = new_project_state(rate);
    ASSERT_TRUE(execute_command(st, "scale.save_file", {{"path", empty_scale.string()}}));
    json::Value file = json::Value::parse(read_file(empty_scale));
    file["scale"]["steps"] = json::Value::array();
    write_file(empty_scale, file.dump());
  }
  constexpr std::int64_t far = 1'000'000'000'000;  // 10^12 samples, past any audio
  struct Case {
    const char* name;
    std::vector<test::NoteSpec> notes;
    std::vector<std::pair<std::string, json::Value>> calls;  // all but the last must succeed
    std::string refusal;  // part of the last call's error; "" when it must succeed
  };
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"empty scale cents",
       {},
       {{"scale.set", {{"cents", json::Value::array()}}}},
       "give at least one cents step"},
      {"a scale file without steps",
       {},
       {{"scale.load_file", {{"path", empty_scale.string()}}}},
       "a scale without steps"},
      {"a scale preset file without steps",
       {},
       {{"scale.apply_preset", {{"path", empty_scale.string()}}}},
       "a scale without steps"},
      {"a huge tonic offset, then just tuning",
       {{1, 0, 4800, 6000}, {2, 4800, 9600, 6400}},
       {{"scale.set_tonic", {{"tonic", "C"}, {"offset_cents", 1e308}}},
        {"scale.dynamic_just_tuning", json::Value::object()}},
       "the project would no longer open: a number that is not finite"},
      {"a huge stretch, then just tuning",
       {{1, 0, 4800, 6000}, {2, 4800, 9600, 6400}},
       {{"scale.stretch", {{"cents_per_octave", 1e308}}},
        {"scale.dynamic_just_tuning", json::Value::object()}},
       "?"},
      {"merging a note far past its source",
       {{1, far, far + 480, 6000}, {2, 0, 480, 6000}},
       {{"note.merge", {{"select", "ids:1,2"}}}},
       ""},
      {"tempo from notes at 10^12",
       {{1, far, far + 480, 6000}, {2, 0, 480, 6000}},
       {{"tempo.detect", json::Value::object()}},
       "?"},
      {"tempo from notes at 10^14",
       {{1, far * 100, far * 100 + 480, 6000}, {2, 0, 480, 6000}},
       {{"tempo.detect", json::Value::object()}},
       "?"},
      {"chords after a move by the lowest count",
       {{1, 0, 4800, 6000}, {2, 4800, 9600, 6400}},
       {{"note.move", {{"select", "all"}, {"samples", lowest}}},
        {"chords.analyze", {{"select", "all"}}}},
       "?"},
      {"keys after a move by the lowest count",
       {{1, 0, 4800, 6000}, {2, 4800, 9600, 6400}},
       {{"note.move", {{"select", "all"}, {"samples", lowest}}},
        {"keys.analyze", {{"select", "all"}}}},
       "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(rate);
    test::add_source(st, c.notes);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const auto& [command, args] = c.calls[i];
      SCOPED_TRACE(command);
      const auto started = std::chrono::steady_clock::now();
      CommandResult r = execute_command(st, command, args);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
      const bool last = i + 1 == c.calls.size();
      if (!last || c.refusal.empty()) {
        EXPECT_TRUE(r) << test::error_text(r);
      } else if (c.refusal != "?") {
        ASSERT_FALSE(r);
        EXPECT_NE(test::error_text(r).find(c.refusal), std::string::npos) << test::error_text(r);
      }
    }
    auto bytes = write_project(st.document);
    ASSERT_TRUE(bytes) << to_string(bytes.error());
    auto reopened = read_project(*bytes);
    EXPECT_TRUE(reopened) << to_string(reopened.error());
  }
}

}  // namespace
}  // namespace nv
