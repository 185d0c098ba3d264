// The scale file format and the scale window's commands: the file as written
// (judged by python3-jsonschema against a schema written from the format),
// the reader's refusals, the merging of aspects, applying, saving, opening
// and listing, all through the file-access layer.

#include "commands/families/scale/scale_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/scale/cmd_scale_file.hpp"
#include "model/music/scale_catalogue.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::run;

// A success comes back as its compact JSON and a refusal as its error text, so one string
// comparison can check either outcome of a command.
std::string reply(ProjectState& st, std::string_view command, std::string_view args) {
  auto r = run(st, command, args);
  return r ? r->dump() : test::error_text(r);
}

// The path goes through the JSON writer, so quotes and backslashes in it are escaped. The result
// carries its own quotation marks and can be spliced straight into an argument object or an
// expected reply.
std::string quoted(const fs::path& p) {
  return json::Value(p.string()).dump();
}

// Binary mode keeps the bytes as they are on disk, which the exact text comparison below relies
// on. A file that cannot be opened gives an empty string, not a failure.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own folder, emptied before and removed after, so file names can be reused
// between tests without one seeing another's files.
class ScaleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running side by side apart, and the test name does
    // the same for tests within one process.
    dir_ = fs::temp_directory_path() /
           ("nv-scale-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers come round again, so a folder left by a run that ended early could still
    // hold files that would upset the listing counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }
  // Creates the folders above the file first, so a name such as "lib/Just/deeper/x.mts" works in a
  // single call.
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(at(name).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a
    // command called next finds the whole text on disk.
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::string path_arg(const std::string& name) const {
    return R"({"path": )" + quoted(at(name)) + "}";
  }

  fs::path dir_;
};

// A valid file's text with one key's value replaced (or the key dropped when
// `value` is empty).
std::string file_text(const std::string& key = "", const std::string& value = "x") {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"format", R"("norvane-vantone-scale")"},
      {"version", "1"},
      {"name", R"("Pent")"},
      {"category", R"("")"},
      {"comment", R"("five")"},
      {"relevant", "{}"},
      {"reference_pitch", "432"},
      {"scale", R"({"name": "Pent", "tonic": 2, "period_cents": 1200,
                    "steps": [{"cents": 0, "kind": "primary"}, {"cents": 200, "kind": "primary"},
                              {"cents": 400, "kind": "primary"}, {"cents": 700, "kind": "primary"},
                              {"cents": 900, "kind": "primary"}]})"},
  };
  std::string out = "{";
  for (const auto& [k, v] : keys) {
    // An empty value drops the key it is given for. With the default empty key nothing matches, so
    // the default value "x" never reaches the text.
    if (k == key && value.empty()) continue;
    // The text starts as a lone brace, so a length above 1 means that an entry has already been
    // written. This puts the commas right even when the first key, "format", is dropped.
    if (out.size() > 1) out += ",\n";
    out += "\"" + k + "\": " + (k == key ? value : v);
  }
  return out + "\n}";
}

TEST_F(ScaleFiles, WrittenFilesFollowTheFormatAndReadBack) {
  ScaleFile f;
  f.name = "Two";
  f.category = "Mine";
  // The two bytes are the UTF-8 form of é. The expected text below holds the letter itself, so the
  // writer must not turn it into an escape sequence.
  f.comment = "caf\xc3\xa9";
  // Pitch is the one aspect set here, yet the expected text has all five true: the other four are
  // on by default.
  f.relevant.pitch = true;
  f.reference_pitch = 440.0;
  f.scale = scale_from_cents("Two", 3, std::vector<double>{0, 701.955});
  f.scale.steps[1].name = "Sol";
  f.scale.stretch_curve = {{6000, 0.5}};
  ASSERT_TRUE(write_scale_file(at("two.mts"), f, {}));
  // Compared byte for byte, so key order, two-space indentation and the absence of a final newline
  // are all part of the format. Floating-point fields keep a ".0" when whole, as in 440.0, while
  // the integers "version" and "tonic" do not.
  EXPECT_EQ(read_all(at("two.mts")), R"({
  "format": "norvane-vantone-scale",
  "version": 1,
  "name": "Two",
  "category": "Mine",
  "comment": "café",
  "relevant": {
    "tonic": true,
    "mode": true,
    "tuning": true,
    "pitch": true,
    "stretch": true
  },
  "reference_pitch": 440.0,
  "scale": {
    "name": "Two",
    "tonic": 3,
    "tonic_offset_cents": 0.0,
    "period_cents": 1200.0,
    "steps": [
      {
        "cents": 0.0,
        "kind": "primary",
        "name": ""
      },
      {
        "cents": 701.955,
        "kind": "primary",
        "name": "Sol"
      }
    ],
    "stretch_cents_per_octave": 0.0,
    "stretch_curve": [
      {
        "pitch_cents": 6000.0,
        "stretch_cents": 0.5
      }
    ],
    "non_cyclic": false
  }
})");
  auto back = read_scale_file(at("two.mts"), {});
  ASSERT_TRUE(back) << back.error().message;
  // Comparing the written texts checks all the serialized fields of the scale in one go, including
  // the stretch curve and the step name.
  EXPECT_EQ(json::write_text(back->scale).value(), json::write_text(f.scale).value());
  EXPECT_EQ(back->relevant, f.relevant);
  EXPECT_EQ(back->comment, f.comment);

  // Without a curve the key is left out, and reads back empty.
  f.scale.stretch_curve.clear();
  ASSERT_TRUE(write_scale_file(at("flat.mts"), f, {}));
  EXPECT_EQ(read_all(at("flat.mts")).find("stretch_curve"), std::string::npos);
  EXPECT_TRUE(read_scale_file(at("flat.mts"), {})->scale.stretch_curve.empty());

  // The outside judge takes what the commands write.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // The skip above leaves the test at once, so the checks that need no Python stand before it and
  // run on every machine.
  ProjectState st = new_project_state(48000);
  answer(st, "scale.apply_preset", R"({"name": "Hijaz", "tonic": "E"})");
  // Puts a stretch curve into the project, so that the judge also sees an optional key written by
  // a command and not just by the direct call above.
  answer(st, "scale.stretch_standard");
  answer(st, "scale.save_file", path_arg("hijaz.mts"));
  // Here the aspects are given as a plain array, the positional form of the object that the file
  // itself holds.
  answer(st, "scale.save_file",
         R"({"path": )" + quoted(at("plain.mts")) +
             R"(, "relevant": [false, true, false, true, false]})");
  const json::Value schema = json::Value::parse(
      read_all(NV_SOURCE_DIR "/tests/commands/families/scale/scale_file.schema.json"));
  // The order counts: the files expected to pass come first and the deliberately wrong one comes
  // last, because the checks below tell them apart by position.
  std::vector<std::pair<std::string, json::Value>> files;
  for (const char* name : {"two.mts", "flat.mts", "hijaz.mts", "plain.mts"})
    files.emplace_back("ScaleFile", json::Value::parse(read_all(at(name))));
  files.emplace_back("ScaleFile", json::Value::parse(file_text()));
  // The counter-example. Without it, a judge that accepted everything would pass this test.
  files.emplace_back("ScaleFile", json::Value::parse(file_text("format", R"("other")")));
  const test::SchemaJudgement j = test::judge_schemas({{"ScaleFile", schema}}, files);
  ASSERT_TRUE(j.ran) << j.failure;
  // An empty object means that the schema itself is in order; a faulty schema would make the
  // verdicts on the files worthless.
  EXPECT_EQ(j.schema_errors, json::Value::object());
  // Has to stop the test on a mismatch, since the loop below indexes the verdicts by file number.
  ASSERT_EQ(j.valid.size(), files.size());
  // The bound i + 1 leaves out the last file, which must fail.
  for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_TRUE(j.valid[i]) << files[i].second;
  EXPECT_FALSE(j.valid.back()) << "the judge tells a wrong format apart";
}

TEST_F(ScaleFiles, ReaderRefusesWhatIsNoScaleFile) {
  // Well-formed and complete apart from its length, so the step limit is the one thing the reader
  // can object to: 5000 steps against the 4096 allowed.
  std::string huge = R"({"format": "norvane-vantone-scale", "version": 1, "name": "H",
    "category": "", "comment": "", "relevant": {}, "reference_pitch": 440,
    "scale": {"name": "H", "tonic": 0, "period_cents": 1200, "steps": [)";
  for (int i = 0; i < 5000; ++i)
    huge += std::string(i ? "," : "") + R"({"cents":0,"kind":"primary"})";
  huge += "]}}";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "<path>"; empty: reads
  };
  // The version must fit an unsigned 32-bit integer but is not compared with 1, so 7 reads.
  // Positions follow from file_text: the key "version", its colon and a blank fill 11 columns, so
  // a bad value is reported at column 12. Parsing errors come before checks on content: the case
  // without a period also has no steps, and it is the missing field that is named. The array form
  // gives the fields by position, in the order of the written file.
  for (
      const Case& c : std::vector<Case>{
          {"plain", file_text(), ""},
          {"empty relevant", file_text("relevant", "{}"), ""},
          {"earlier format", file_text("format", R"("solvarine-scale")"), ""},
          {"format in capitals", file_text("format", R"("NORVANE-VANTONE-SCALE")"),
           " is not a Norvane - Vantone scale file"},
          {"format with a blank", file_text("format", R"("norvane-vantone-scale ")"),
           " is not a Norvane - Vantone scale file"},
          {"version 7", file_text("version", "7"), ""},
          {"version -1", file_text("version", "-1"),
           ": invalid value: integer `-1`, expected u32 at line 2 column 12"},
          {"version 1.5", file_text("version", "1.5"),
           ": invalid type: floating point `1.5`, expected u32 at line 2 column 12"},
          {"no category", file_text("category", ""),
           ": missing field `category` at line 11 column 1"},
          {"an extra key", file_text("author", "1"), ""},
          {"no format", file_text("format", ""), ": missing field `format` at line 11 column 1"},
          {"a repeated key", file_text("name", R"("a", "name": "b")"),
           ": duplicate field `name` at line 3 column 20"},
          {"scale defaults",
           file_text(
               "scale",
               R"({"name": "S", "tonic": 1, "period_cents": 1200, "steps": [{"cents": 0, "kind": "primary"}]})"),
           ""},
          {"no steps",
           file_text("scale", R"({"name": "S", "tonic": 1, "period_cents": 1200, "steps": []})"),
           ": a scale without steps"},
          {"no period", file_text("scale", R"({"name": "S", "tonic": 1, "steps": []})"),
           ": missing field `period_cents` at line 8 column 47"},
          {"tonic 256",
           file_text("scale", R"({"name": "S", "tonic": 256, "period_cents": 1, "steps": []})"),
           ": invalid value: integer `256`, expected u8 at line 8 column 33"},
          {"array form",
           R"(["norvane-vantone-scale", 1, "A", "", "", {}, 440, {"name": "A", "tonic": 0, "period_cents": 1200, "steps": [{"cents": 0, "kind": "primary"}]}])",
           ""},
          {"a Scala text", "! x.scl\nx\n1\n2/1\n", ": expected value at line 1 column 1"},
          {"5000 steps", huge, ": too many steps (more than 4096)"},
      }) {
    SCOPED_TRACE(c.name);
    write("f.mts", c.text);
    const auto r = read_scale_file(at("f.mts"), {});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      // Must end the test if the file was read after all, because the lines below take the error
      // out of the result.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
      EXPECT_EQ(r.error().message, at("f.mts").string() + c.error);
    }
  }

  // The comma operator finishes the write before it yields the path, so the file exists by the
  // time the reader is called.
  const auto read = read_scale_file((write("d.mts", file_text("relevant", "{}")), at("d.mts")), {});
  ASSERT_TRUE(read);
  // An empty "relevant" object means the default aspects, not that no aspect is marked.
  EXPECT_EQ(read->relevant, Relevance{});
  EXPECT_EQ(read->reference_pitch, 432.0);
  // The scale in file_text leaves out the tonic offset and the non-cyclic flag, so this and the
  // next check show the values that stand in for absent keys.
  EXPECT_EQ(read->scale.tonic_offset_cents, 0.0);
  EXPECT_FALSE(read->scale.non_cyclic);
  // A tonic beyond the octave is a pitch class.
  write(
      "t.mts",
      file_text(
          "scale",
          R"({"name": "S", "tonic": 200, "period_cents": 1200, "steps": [{"cents": 0, "kind": "primary"}]})"));
  // 200 fits the 8-bit field and is folded to pitch class 8 (16 * 12 = 192), whereas 256 in the
  // table above does not fit and is refused while parsing.
  EXPECT_EQ(read_scale_file(at("t.mts"), {})->scale.tonic, 200 % 12);

  // Files that are not regular, or too large, are refused by the access layer.
  ASSERT_EQ(::mkfifo(at("pipe.mts").c_str(), 0600), 0);
  // Nothing ever writes to this pipe, and a plain blocking open for reading would wait for a
  // writer. The file type therefore has to be found out without such an open, or the test would
  // hang.
  EXPECT_TRUE(read_scale_file(at("pipe.mts"), {}).error().message.ends_with("not a regular file"));
  {
    // The enclosing block closes the stream, and so flushes it, before the file is read. A million
    // steps of 29 bytes make about 29 MB, and the JSON is never completed: the answer must be
    // about the size, not about a parsing error.
    std::ofstream big(at("big.mts"), std::ios::binary);
    big << R"({"format": "norvane-vantone-scale", "scale": {"steps": [)";
    const std::string step = R"({"cents":0,"kind":"primary"},)";
    for (int i = 0; i < 1000000; ++i) big << step;
  }
  EXPECT_NE(read_scale_file(at("big.mts"), {}).error().message.find("file too large"),
            std::string::npos);
}

TEST_F(ScaleFiles, NumbersThatAreNotFiniteAreNeverWritten) {
  ProjectState st = new_project_state(48000);
  // JSON has no notation for NaN or infinity, so the writer has to refuse them. The message gives
  // the path to the offending value, here the second step.
  st.document.scale.steps[1].cents = std::nan("");
  EXPECT_EQ(reply(st, "scale.save_file", path_arg("nan.mts")),
            "scale file not written: cannot write a non-finite number at scale.steps[1].cents");
  // The refusal comes without leaving an empty or partial file behind.
  EXPECT_FALSE(fs::exists(at("nan.mts")));
  // Back to the chromatic value, so that the infinite reference pitch is the one number left to
  // complain about.
  st.document.scale.steps[1].cents = 100;
  st.document.reference_pitch = std::numeric_limits<double>::infinity();
  EXPECT_EQ(reply(st, "scale.save_file", path_arg("inf.mts")),
            "scale file not written: cannot write a non-finite number at reference_pitch");
}

// Both scales have 12 steps, so aspects can be taken separately. They differ in name, step size,
// period, kinds, step names, offset and stretch, which makes visible where each part of the result
// came from.
TEST(ScaleAspects, MergeTakesOnlyTheAspectsAsked) {
  Scale current = chromatic_scale();
  current.name = "Project";
  current.stretch_curve = {{6000, 4}};
  for (ScaleStep& s : current.steps) s.name = "p";
  current.steps[1].kind = DegreeKind::non_scale;
  current.tonic_offset_cents = 9;
  // Twelve equal steps over 1250 cents put step 1 at 1250 / 12, about 104.17 cents, against 100 in
  // the current scale.
  Scale incoming = *equal_scale("In", 5, 12, 1250);
  incoming.steps[2].kind = DegreeKind::ascending;
  incoming.stretch_cents_per_octave = 3;
  const Scale major = *find_builtin_scale("Major");

  struct Case {
    const char* name;
    const Scale& in;
    bool mode, tuning, stretch;
    const char* scale_name;
    double step1_cents;
    DegreeKind step1_kind;
    double period;
    std::size_t curve;
  };
  // The name changes as soon as mode or tuning is taken. Period and cents follow tuning, kinds
  // follow mode. The last case brings 7 steps to a scale of 12: degrees cannot be paired, so the
  // incoming name, cents and kinds are taken though no aspect was asked for. The current curve
  // still stays, because stretch does not depend on the step count.
  for (const Case& c : std::vector<Case>{
           {"everything", incoming, true, true, true, "In", 1250.0 / 12, DegreeKind::primary, 1250,
            0},
           {"mode only", incoming, true, false, true, "In", 100, DegreeKind::primary, 1200, 0},
           {"tuning only", incoming, false, true, true, "In", 1250.0 / 12, DegreeKind::non_scale,
            1250, 0},
           {"neither keeps the name", incoming, false, false, false, "Project", 100,
            DegreeKind::non_scale, 1200, 1},
           {"other counts take everything", major, false, false, false, "Major", 200,
            DegreeKind::primary, 1200, 1},
       }) {
    SCOPED_TRACE(c.name);
    // The tonic passed in is 7, unlike the incoming scale's 5, so the check below shows that the
    // argument decides.
    const Scale m = apply_scale_aspects(current, c.in, c.mode, c.tuning, c.stretch, 7);
    EXPECT_EQ(m.name, c.scale_name);
    EXPECT_DOUBLE_EQ(m.steps[1].cents, c.step1_cents);
    EXPECT_EQ(m.steps[1].kind, c.step1_kind);
    EXPECT_EQ(m.period_cents, c.period);
    EXPECT_EQ(m.stretch_curve.size(), c.curve);
    EXPECT_EQ(m.tonic, 7);
  }
  // Step names travel with the mode: the "p" of the current scale gives way to a blank. The tonic
  // offset belongs to the tuning and stays at 9.
  const Scale mode_only = apply_scale_aspects(current, incoming, true, false, true, 0);
  EXPECT_EQ(mode_only.steps[2].kind, DegreeKind::ascending);
  EXPECT_EQ(mode_only.steps[2].name, "");
  EXPECT_EQ(mode_only.tonic_offset_cents, 9.0);
}

TEST_F(ScaleFiles, ApplySaveAndLoad) {
  write("p432.mts", file_text());
  write("P432.MTS", file_text());
  write("judge.scl", "! j\nJudge\n 2\n!\n 3/2\n 2/1\n");
  ProjectState st = new_project_state(48000);
  const std::string before = json::write_text(st.document.scale).value();
  const std::string p432 = quoted(at("p432.mts"));
  // An empty reply stands for a refusal whose wording is not checked.
  struct Case {
    const char* name;
    std::string args;
    const char* reply;
    double reference;  // afterwards
  };
  // The tonic is judged before the missing name or path, as the case with "H" shows. Both ends of
  // the pitch range, 380 and 500, are accepted. The preset pitch applies when a scale file
  // supplies one, here 432; library and Scala scales leave the project at 440. The file's own
  // tonic 2 is not used: without a tonic argument the project's 0 stays.
  for (const Case& c : std::vector<Case>{
           {"the name wins over the path", R"({"name": "dorian", "path": "/nowhere"})",
            R"({"scale":"Dorian","steps":7,"tonic":0})", 440},
           {"neither", "null", "invalid arguments: give name or path", 440},
           {"a bad tonic first", R"({"tonic": "H"})", "invalid arguments: bad tonic H", 440},
           {"pitch out of range", R"({"name": "Major", "pitch": 600})",
            "invalid arguments: reference pitch must be 380 to 500 Hz", 440},
           {"pitch 380", R"({"name": "Major", "pitch": 380})",
            R"({"scale":"Major","steps":7,"tonic":0})", 380},
           {"pitch 500", R"({"name": "Major", "pitch": 500})",
            R"({"scale":"Major","steps":7,"tonic":0})", 500},
           {"preset pitch of a library scale", R"({"name": "Major", "preset_pitch": true})",
            R"({"scale":"Major","steps":7,"tonic":0})", 440},
           {"preset pitch of a scale file", R"({"path": )" + p432 + R"(, "preset_pitch": true})",
            R"({"scale":"Pent","steps":5,"tonic":0})", 432},
           {"an explicit pitch wins",
            R"({"path": )" + p432 + R"(, "preset_pitch": true, "pitch": 441})",
            R"({"scale":"Pent","steps":5,"tonic":0})", 441},
           {"capitals read as the own format", R"({"path": )" + quoted(at("P432.MTS")) + "}",
            R"({"scale":"Pent","steps":5,"tonic":0})", 440},
           {"a Scala file on the tonic asked",
            R"({"path": )" + quoted(at("judge.scl")) + R"(, "tonic": "A", "preset_pitch": true})",
            R"({"scale":"Judge","steps":2,"tonic":9})", 440},
           {"a missing file", R"({"path": )" + quoted(at("none.mts")) + "}", "", 440},
       }) {
    SCOPED_TRACE(c.name);
    // A new project for each case, so that a pitch or scale set by one cannot hide a failure in
    // the next.
    ProjectState s = new_project_state(48000);
    const auto r = run(s, "scale.apply_preset", c.args);
    if (*c.reply) {
      EXPECT_EQ(r ? r->dump() : test::error_text(r), c.reply);
    } else {
      EXPECT_FALSE(r);
    }
    // A refusal must not leave the command half done. With "Major" and pitch 600 the scale itself
    // is fine, yet it must not be in the project afterwards.
    if (!r) {
      EXPECT_EQ(json::write_text(s.document.scale).value(), before);
    }
    EXPECT_EQ(s.document.reference_pitch, c.reference);
  }

  // Saving: a blank name keeps the scale's; a name with blanks is written as given.
  answer(st, "scale.save_file",
         R"({"path": )" + quoted(at("a/b/blank.mts")) + R"(, "name": " \t "})");
  // The folders a and b did not exist, so the save has created them on its way.
  EXPECT_EQ(read_scale_file(at("a/b/blank.mts"), {})->name, "Chromatic");
  EXPECT_EQ(
      reply(st, "scale.save_file",
            R"({"path": )" + quoted(at("spaced.mts")) + R"(, "name": " Wide ", "category": "C"})"),
      R"({"name":" Wide ","path":)" + quoted(at("spaced.mts")) + "}");
  const auto spaced = read_scale_file(at("spaced.mts"), {});
  // The name given goes into the scale inside the file as well, while the checks below show that
  // the project's scale keeps its own name and that saving leaves nothing to undo.
  EXPECT_EQ(spaced->scale.name, " Wide ");
  EXPECT_EQ(spaced->category, "C");
  EXPECT_EQ(st.document.scale.name, "Chromatic");
  EXPECT_TRUE(st.undo_stack.empty());

  // Loading: only what the file marks. Stretch alone, equal counts.
  ScaleFile f;
  f.scale = *equal_scale("Twelve", 4, 12, 1210);
  f.scale.stretch_curve = {{6000, 7}};
  f.name = f.scale.name;
  // Outside the accepted range on purpose. As long as the file does not mark pitch, the value is
  // ignored and loading succeeds.
  f.reference_pitch = 300;
  f.relevant = Relevance{false, false, false, false, true};
  ASSERT_TRUE(write_scale_file(at("stretch.mts"), f, {}));
  EXPECT_EQ(reply(st, "scale.load_file", path_arg("stretch.mts")),
            R"({"scale":"Chromatic","tonic":0})");
  EXPECT_EQ(st.document.scale.stretch_curve.size(), 1u);
  // The file's period is 1210, so 1200 here shows that its tuning stayed behind while its curve
  // came across.
  EXPECT_EQ(st.document.scale.period_cents, 1200.0);
  // Other counts take everything but the tonic.
  f.scale = *equal_scale("Seven", 4, 7, 1200);
  ASSERT_TRUE(write_scale_file(at("seven.mts"), f, {}));
  EXPECT_EQ(reply(st, "scale.load_file", path_arg("seven.mts")), R"({"scale":"Seven","tonic":0})");
  EXPECT_EQ(st.document.reference_pitch, 440.0);
  // A marked pitch outside the range puts everything back.
  f.relevant = Relevance{true, true, true, true, true};
  ASSERT_TRUE(write_scale_file(at("low.mts"), f, {}));
  // Taken with tonic 0, while the refused file marks its own tonic 4: a scale left in place by the
  // failed load would show up in this text.
  const std::string loaded = json::write_text(st.document.scale).value();
  EXPECT_EQ(reply(st, "scale.load_file", path_arg("low.mts")),
            "invalid arguments: reference pitch must be 380 to 500 Hz");
  EXPECT_EQ(json::write_text(st.document.scale).value(), loaded);
  f.reference_pitch = 432;
  ASSERT_TRUE(write_scale_file(at("good.mts"), f, {}));
  // With the tonic marked, the file's 4 now replaces the project's 0.
  EXPECT_EQ(reply(st, "scale.load_file", path_arg("good.mts")), R"({"scale":"Seven","tonic":4})");
  EXPECT_EQ(st.document.reference_pitch, 432.0);
  // A pitch that comes from a file counts as entered by the user.
  EXPECT_EQ(st.document.reference_source, ReferenceSource::typed);
}

TEST_F(ScaleFiles, ListingsOfScaleFilesAndScalaFolders) {
  // file_text replaces one key, so the comment is exchanged in the finished text. The search
  // string must match what file_text writes, blank included, or replace throws.
  auto scale_file = [](const std::string& name, const std::string& comment) {
    std::string t = file_text("name", json::Value(name).dump());
    const std::string key = R"("comment": "five")";
    t.replace(t.find(key), key.size(), R"("comment": )" + json::Value(comment).dump());
    return t;
  };
  write("lib/b.mts", scale_file("Beta", "second"));
  write("lib/a.mts", scale_file("alpha", "first"));
  write("lib/notes.txt", "text");
  write("lib/broken.mts", "not json");
  write("lib/CAPS.MTS", scale_file("Caps", ""));
  write("lib/Just/j.mts", scale_file("Just one", "j"));
  write("lib/Just/deeper/x.mts", scale_file("Deep", ""));
  ProjectState st = new_project_state(48000);
  const json::Value files = answer(st, "scale.list_files", R"({"dir": )" + quoted(at("lib")) + "}");
  // Seven files lie under the folder and three are listed. Left out are the text file, the one
  // that does not parse, the one with its extension in capitals, and the one two folders down.
  ASSERT_EQ(files.size(), 3u) << files.dump();
  // Entries are sorted by category and then by name, so "Just" comes before "User". The category
  // is the subfolder's name; files directly in the folder get "User". The name is read from the
  // file's contents, not from its file name.
  EXPECT_EQ(files[0].dump(), R"({"category":"Just","comment":"j","name":"Just one","path":)" +
                                 quoted(at("lib") / "Just" / "j.mts") + "}");
  EXPECT_EQ(files[1].at("name"), "Beta");  // capitals before small letters
  EXPECT_EQ(files[2].at("name"), "alpha");
  EXPECT_EQ(files[2].at("category"), "User");

  // The title is the first line that is not a comment. An exclamation mark after blanks still
  // makes a comment, and the title loses its surrounding blanks along with the carriage return.
  write("ext/one.scl", "! one.scl\n  ! more\n   Title between blanks  \r\n1\n2/1\n");
  write("ext/TWO.SCL", "!only comments\n");
  write("ext/unreadable.scl", "x\n1\n2/1\n");
  ::chmod(at("ext/unreadable.scl").c_str(), 0);
  write("ext/Sub/three.scl", "\nafter a blank line\n");
  write("ext/Sub/deep/four.scl", "Deep\n");
  const json::Value scala = answer(st, "scale.list_scala", R"({"dir": )" + quoted(at("ext")) + "}");
  // Unlike the listing above, this one accepts the extension in capitals and keeps a file it
  // cannot read, with an empty comment. The limit of one subfolder is the same, so four.scl is
  // missing.
  ASSERT_EQ(scala.size(), 4u) << scala.dump();
  EXPECT_EQ(scala[0].dump(), R"({"category":"External","comment":"","name":"TWO","path":)" +
                                 quoted(at("ext") / "TWO.SCL") + "}");
  EXPECT_EQ(scala[1].at("comment"), "Title between blanks");
  EXPECT_EQ(scala[2].at("name"), "unreadable");
  // The superuser can read the file whatever its mode bits say and would get the title "x".
  if (::geteuid() != 0) {
    EXPECT_EQ(scala[2].at("comment"), "");
  }
  // The blank first line is itself the title, so the comment is empty and the text on the second
  // line is not used.
  EXPECT_EQ(scala[3].dump(), R"({"category":"Sub","comment":"","name":"three","path":)" +
                                 quoted(at("ext") / "Sub" / "three.scl") + "}");

  // A folder that does not exist gives an empty list, while an argument of the wrong type is an
  // error.
  EXPECT_EQ(reply(st, "scale.list_scala", R"({"dir": )" + quoted(at("missing")) + "}"), "[]");
  EXPECT_EQ(reply(st, "scale.list_files", R"({"dir": null})"),
            "invalid arguments: scale.list_files: invalid type: unit value, expected a string");

  // A caller confined to one folder lists and opens nothing outside it.
  st.file_access = FileAccess::confined_to({at("lib")});
  EXPECT_EQ(answer(st, "scale.list_files", R"({"dir": )" + quoted(at("lib")) + "}").size(), 3u);
  // Listing outside the allowed folder looks the same as listing an empty one; loading and saving
  // there are refused with a message instead.
  EXPECT_EQ(reply(st, "scale.list_scala", R"({"dir": )" + quoted(at("ext")) + "}"), "[]");
  EXPECT_TRUE(reply(st, "scale.load_file", R"({"path": )" + quoted(at("ext/one.scl")) + "}")
                  .ends_with("outside the allowed folders"));
  EXPECT_TRUE(reply(st, "scale.save_file", R"({"path": )" + quoted(at("ext/new.mts")) + "}")
                  .ends_with("outside the allowed folders"));
}

}  // namespace
}  // namespace nv
