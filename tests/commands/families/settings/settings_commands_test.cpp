// The settings commands over a project: dump, diff, set by dotted path, load
// a file, reset; their argument records; and what a refused change leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/settings/cmd_settings.hpp"
#include "commands/runtime/effective_settings.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;

// Runs a command that is expected to succeed and hands back its result. The check is an EXPECT
// because gtest's ASSERT macros need a function returning void. After a failure the caller gets a
// default-constructed value and the test goes on.
json::Value ok(ProjectState& st, std::string_view command, std::string_view args = "{}") {
  auto r = test::run(st, command, args);
  EXPECT_TRUE(r) << command << " " << args << ": " << test::error_text(r);
  return r ? *r : json::Value();
}

// Takes arguments that are already parsed and turns either outcome into one string, so a table can
// hold accepted and refused calls side by side: "(success)" stands for acceptance, anything else
// is the error's text.
std::string refusal(ProjectState& st, std::string_view command, const json::Value& args) {
  auto r = execute_command(st, command, args);
  return r ? std::string("(success)") : to_string(r.error());
}

// Goes through the settings.diff command, so a test sees what a caller would. The rule set number
// in the same answer is dropped.
json::Value diff_of(ProjectState& st) {
  return ok(st, "settings.diff").at("diff");
}

// Gives each test a folder of its own under the system's temporary directory. The process id and
// the test's name are both in the folder's name, so test processes running side by side do not
// share files.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nv-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would bring old files along; mkfifo,
    // for one, fails when its path already exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes the bytes unchanged and returns the full path. The stream is a temporary, so it is
  // flushed and closed at the end of its statement, before a command can open the path. Writing a
  // name again replaces the old content, which the hash and load tests use.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

TEST(SettingsCommands, AFreshProjectDumpsItsRuleSetAndDiffsEmpty) {
  ProjectState st = new_project_state(48000);
  // The whole answer is compared, so a further member beside "diff" and "rules" would fail here
  // too.
  EXPECT_EQ(ok(st, "settings.diff"), json::Value::parse(R"({"diff": {}, "rules": 7})"));
  const json::Value dump = ok(st, "settings.dump");
  EXPECT_EQ(dump.at("rules"), 7);
  const json::Value& s = dump.at("settings");
  EXPECT_EQ(s.at("detect").at("segment").at("drift").at("kind"), "slope_gate");
  EXPECT_EQ(s.at("macros").at("quantize_coarse_anchor"), "onset");
  EXPECT_EQ(s.at("render").at("resample").at("jump_period_max_multiple"), 5);
  // The hash covers the "settings" object alone, not the dump around it with its rule set number.
  EXPECT_EQ(dump.at("hash"), settings_hash(s));
  // The project state's own settings were derived for rule set 7 too.
  EXPECT_TRUE(st.detect.tempo_on_import);
  // settings_rules tells which rule set the derived settings in the state belong to. It is
  // separate from document.rules, which the next step changes directly.
  EXPECT_EQ(st.settings_rules, 7u);

  // A project under rule set 6 compares with its own defaults.
  st.document.rules = 6;
  EXPECT_EQ(ok(st, "settings.diff"), json::Value::parse(R"({"diff": {}, "rules": 6})"));
  // This default is true under rule set 7 and false under 6. Measured against the defaults of 7,
  // the diff above would therefore have shown tempo_on_import.
  EXPECT_EQ(ok(st, "settings.dump").at("settings").at("detect").at("tempo_on_import"), false);
}

TEST(SettingsCommands, SetChangesOneValueByItsDottedPath) {
  ProjectState st = new_project_state(48000);
  // Taken before any overlay exists; the reset at the end must come back to exactly this hash.
  const std::string fresh_hash = ok(st, "settings.dump").at("hash");

  const json::Value set =
      ok(st, "settings.set", R"({"path": "detect.segment.boundary.threshold", "value": 0.45})");
  EXPECT_EQ(set.at("path"), "detect.segment.boundary.threshold");
  // The value shown is the one the 32-bit field holds.
  EXPECT_EQ(diff_of(st),
            json::Value::parse(
                R"({"detect": {"segment": {"boundary": {"threshold": 0.44999998807907104}}}})"));
  EXPECT_EQ(set.at("hash"), ok(st, "settings.dump").at("hash"));
  EXPECT_NE(set.at("hash"), fresh_hash);
  // The command also updates the typed settings in the state, not just what the dump shows.
  EXPECT_FLOAT_EQ(st.detect.segment.boundary.threshold, 0.45f);

  // The second value on the same path wins; setting the default back leaves
  // the diff empty though both overlays are held.
  ok(st, "settings.set", R"({"path": "detect.segment.boundary.threshold", "value": 0.5})");
  EXPECT_EQ(diff_of(st),
            json::Value::parse(R"({"detect": {"segment": {"boundary": {"threshold": 0.5}}}})"));
  // Arguments may also come as an array, read by position: the path first, then the value.
  ok(st, "settings.set", R"(["detect.segment.boundary.threshold", 0.4])");
  EXPECT_EQ(diff_of(st), json::Value::object());
  // Three set calls on one path have left three overlays: a later value covers an earlier one
  // without replacing it in the list.
  EXPECT_EQ(st.overlays.size(), 3u);

  // Extra dots are dropped and the path echoed as given.
  for (const char* path :
       {".macros.level_dead_zone_db", "macros.level_dead_zone_db.", "macros..level_dead_zone_db"}) {
    SCOPED_TRACE(path);
    const json::Value r =
        ok(st, "settings.set", json::Value{{"path", path}, {"value", 3.0}}.dump());
    EXPECT_EQ(r.at("path"), path);
    // The threshold does not appear here, because its last overlay equals the default. Each
    // spelling of the path reaches the same field.
    EXPECT_EQ(diff_of(st), json::Value::parse(R"({"macros": {"level_dead_zone_db": 3.0}})"));
  }

  // A whole section merges an object into itself.
  ok(st, "settings.set", R"({"path": "detect", "value": {"tempo_on_import": false}})");
  EXPECT_FALSE(st.detect.tempo_on_import);
  // A sibling field keeps its value, which shows that the object was merged into the section and
  // did not replace it.
  EXPECT_TRUE(st.detect.rhythm_for_melodic);

  // Reset drops every overlay: the fresh hash and an empty diff again.
  EXPECT_EQ(ok(st, "settings.reset").at("hash"), fresh_hash);
  EXPECT_TRUE(st.overlays.empty());
  EXPECT_EQ(diff_of(st), json::Value::object());
  // The typed fields must follow the reset as well; the overlays being gone would not prove that
  // by itself.
  EXPECT_FLOAT_EQ(st.detect.segment.boundary.threshold, 0.4f);
  EXPECT_TRUE(st.detect.tempo_on_import);
}

TEST(SettingsCommands, ARefusedSetLeavesTheSettingsAsTheyWere) {
  ProjectState st = new_project_state(48000);
  // One accepted overlay comes first, so a refusal that fell back to plain defaults would be
  // noticed.
  ok(st, "settings.set", R"({"path": "macros.level_dead_zone_db", "value": 4.0})");
  const json::Value before = ok(st, "settings.dump");
  // Builds "detect" followed by 10000 times ".a", which is 10001 names and far over the limit of
  // 128.
  const std::string many_names = [] {
    std::string p = "detect";
    for (int i = 0; i < 10000; ++i) p += ".a";
    return p;
  }();
  struct Case {
    const char* name;
    json::Value args;
    // Compared as a prefix. The refusal of an unknown field goes on to list the expected names,
    // and the case for `nope` stops before that list, so new fields in the section do not break
    // it.
    std::string message;
  };
  // The two long paths meet different refusals. 10000 dots hold no name at all and count as an
  // empty path, so the limit of 128 applies to names and not to characters or dots.
  const std::vector<Case> cases = {
      {"unknown section", json::Value{{"path", "foo.bar"}, {"value", 1}},
       "settings: unknown field `foo`, expected one of `detect`, `macros`, `render`, `harmony`"},
      {"unknown field", json::Value{{"path", "detect.segment.nope"}, {"value", 1}},
       "settings: unknown field `nope`, expected"},
      {"wrong type", json::Value{{"path", "detect"}, {"value", 5}},
       "settings: invalid type: integer `5`, expected struct DetectConfig"},
      {"an empty path", json::Value{{"path", ""}, {"value", 1}}, "settings: an empty path"},
      {"10 000 dots", json::Value{{"path", std::string(10000, '.')}, {"value", 1}},
       "settings: an empty path"},
      {"10 000 names", json::Value{{"path", many_names}, {"value", 1}},
       "settings: a path of more than 128 names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly and not through a text helper, because the error's kind is checked as well
    // as its message.
    auto r = execute_command(st, "settings.set", c.args);
    ASSERT_FALSE(r);
    // These arguments have the right shape, so the refusal comes from the settings themselves. Its
    // message starts with "settings:" and not with "invalid arguments:".
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(st.overlays.size(), 1u);
    // Comparing whole dumps covers the values, the hash and the rule set number in one step.
    EXPECT_EQ(ok(st, "settings.dump"), before);
    EXPECT_EQ(st.macros.level_dead_zone_db, 4.0);
  }
}

TEST(SettingsCommands, ArgumentRecordsRefuseKeysTheyDoNotHave) {
  ProjectState st = new_project_state(48000);
  struct Case {
    const char* command;
    const char* args;
    const char* message;  // empty: accepted
  };
  // A command without fields takes null, an empty array or an empty object alike. The record is
  // checked before its content is used: the extra key `strict` is reported although the file does
  // not exist, and `comment` although "a" is no section.
  const Case cases[] = {
      {"settings.dump", "null", ""},
      {"settings.dump", "[]", ""},
      {"settings.reset", "{}", ""},
      {"settings.dump", R"({"x": 1})",
       "invalid arguments: settings.dump: unknown field `x`, there are no fields"},
      {"settings.diff", "[1]",
       "invalid arguments: settings.diff: invalid length 1, expected fewer elements in array"},
      {"settings.load", R"({"path": "/nonexistent/s.json", "strict": true})",
       "invalid arguments: settings.load: unknown field `strict`, expected `path`"},
      {"settings.load", "{}", "invalid arguments: settings.load: missing field `path`"},
      {"settings.load", "[]",
       "invalid arguments: settings.load: invalid length 0, expected struct Load with 1 element"},
      {"settings.set", R"({"path": "a", "value": 1, "comment": "x"})",
       "invalid arguments: settings.set: unknown field `comment`, expected `path` or `value`"},
      {"settings.set", R"({"path": "a"})",
       "invalid arguments: settings.set: missing field `value`"},
      {"settings.set", R"({"value": 1})", "invalid arguments: settings.set: missing field `path`"},
      {"settings.set", R"(["a"])",
       "invalid arguments: settings.set: invalid length 1, expected struct Set with 2 elements"},
      // A null value is a value: it reaches the handler (and clears an optional).
      {"settings.set", R"({"path": "macros.quantize_coarse_anchor", "value": null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const std::string got = refusal(st, c.command, json::Value::parse(c.args));
    // An empty message in the table stands for acceptance, which refusal() reports as "(success)".
    EXPECT_EQ(got, *c.message ? c.message : "(success)");
  }
  // The last case cleared the value; a fresh project has "onset" here.
  EXPECT_FALSE(st.macros.quantize_coarse_anchor.has_value());
}

TEST(SettingsCommands, SettingsAreNotPartOfUndo) {
  ProjectState st = new_project_state(48000);
  ok(st, "view.set_time_grid", R"({"grid": "bar"})");
  ok(st, "settings.set", R"({"path": "macros.level_dead_zone_db", "value": 5.0})");
  // settings.set ran last, yet undo takes back the view command before it: a settings change puts
  // no entry on the undo stack.
  EXPECT_EQ(ok(st, "edit.undo").at("undone"), "view.set_time_grid");
  EXPECT_EQ(st.overlays.size(), 1u);
  EXPECT_EQ(st.macros.level_dead_zone_db, 5.0);

  // Undo across a change of rule set derives the settings for the restored
  // rule set, with the overlays kept.
  st.document.rules = 6;
  // The snapshot has to be taken while the document says 6, since that is the number the undo must
  // bring back.
  push_undo_snapshot(st, "rules");
  st.document.rules = 7;
  ok(st, "settings.set", R"({"path": "macros.level_dead_zone_db", "value": 6.0})");
  // Pins the value for rule set 7 before the undo, so the false seen afterwards must come from
  // deriving the settings again.
  EXPECT_TRUE(st.detect.tempo_on_import);
  ok(st, "edit.undo");
  EXPECT_EQ(st.settings_rules, 6u);
  EXPECT_FALSE(st.detect.tempo_on_import);
  EXPECT_EQ(st.macros.level_dead_zone_db, 6.0);
}

// python3 writes the canonical text of the dumped settings on its own
// (shortest round-trip floats, positional for decimal exponents -5 to 15)
// and takes its SHA-256: the first 16 hexadecimal digits are the hash.
TEST_F(SettingsFiles, TheHashIsTheDigestAnOutsideWriterGets) {
  // In num, e is the decimal exponent of the first digit. 0.00001 has the digits "1" and exponent
  // -5, so e is -5 and it is still written out: point is -4, which puts four zeros before the 1.
  // 1e16 has e = 16 and becomes "1e16". In text, True and False are tested before int because
  // Python's bool is a kind of int and would otherwise print as "True".
  const std::string script = file("canonical.py", R"(import decimal, hashlib, json, math, sys
def num(x):
    if not math.isfinite(x):
        return 'null'
    sign = '-' if math.copysign(1.0, x) < 0 else ''
    d = decimal.Decimal(repr(abs(x))).normalize().as_tuple()
    digits = ''.join(map(str, d.digits))
    e = len(digits) + d.exponent - 1
    if -5 <= e <= 15:
        if d.exponent >= 0:
            return sign + digits + '0' * d.exponent + '.0'
        point = len(digits) + d.exponent
        whole = digits[:point] if point > 0 else '0'
        frac = ('0' * -point if point < 0 else '') + digits[max(point, 0):]
        return sign + whole + '.' + frac
    return sign + digits[0] + ('.' + digits[1:] if len(digits) > 1 else '') + 'e' + str(e)
def text(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return num(v)
    if isinstance(v, str): return json.dumps(v, ensure_ascii=False)
    if isinstance(v, list): return '[' + ','.join(text(x) for x in v) + ']'
    return '{' + ','.join(json.dumps(k, ensure_ascii=False) + ':' + text(v[k]) for k in sorted(v)) + '}'
with open(sys.argv[1], encoding='utf-8') as f:
    value = json.load(f)
print(hashlib.sha256(text(value).encode('utf-8')).hexdigest()[:16])
)");
  ProjectState st = new_project_state(48000);
  // The rounds share one project, so the third has both overlays. They cover the defaults, a value
  // that a 32-bit float cannot hold exactly, and a very small number near the switch between
  // positional and exponent form.
  for (const char* set : {"", R"({"path": "detect.segment.boundary.threshold", "value": 0.45})",
                          R"({"path": "macros.level_dead_zone_db", "value": 0.00001})"}) {
    SCOPED_TRACE(set);
    if (*set) ok(st, "settings.set", set);
    const json::Value dump = ok(st, "settings.dump");
    const std::string value = file("value.json", dump.at("settings").dump());
    std::string judged;
    // If the interpreter cannot run, nothing is read, judged stays empty and the comparison fails,
    // so the test needs python3 at this path.
    if (FILE* p = ::popen(("/usr/bin/python3 '" + script + "' '" + value + "'").c_str(), "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, p)) judged = buf;
      ::pclose(p);
    }
    // Python's print ends its line with a newline and fgets keeps it, hence the "\n" on the
    // expected side.
    EXPECT_EQ(judged, dump.at("hash").get<std::string>() + "\n");
  }
}

TEST_F(SettingsFiles, LoadLaysAFileOverTheSettings) {
  ProjectState st = new_project_state(48000);
  // The empty "harmony" object is accepted and changes nothing, so it must not show up in the
  // diff.
  const std::string path =
      file("s.json", R"({"render": {"gain": {"pause_return": false}}, "harmony": {}})");
  const json::Value r = ok(st, "settings.load", json::Value{{"path", path}}.dump());
  EXPECT_EQ(r.at("path"), path);
  EXPECT_EQ(r.at("hash"), ok(st, "settings.dump").at("hash"));
  EXPECT_EQ(diff_of(st), json::Value::parse(R"({"render": {"gain": {"pause_return": false}}})"));
  // Read once: changing the file later changes nothing.
  file("s.json", R"({"render": {"gain": {"pause_return": true}}})");
  // Reading the file again would give pause_return its default, true, and leave the diff empty.
  EXPECT_EQ(diff_of(st), json::Value::parse(R"({"render": {"gain": {"pause_return": false}}})"));
}

TEST_F(SettingsFiles, ABadFileIsAClearErrorAndChangesNothing) {
  ProjectState st = new_project_state(48000);
  ok(st, "settings.set", R"({"path": "macros.level_dead_zone_db", "value": 4.0})");
  const json::Value before = ok(st, "settings.dump");
  const std::string fifo = (dir_ / "fifo.json").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The load must therefore refuse it by its file type, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    // Empty for the one file that is a valid JSON object but names an unknown field. That refusal
    // comes from the settings and carries no "settings file <path>: " in front.
    std::string message_after_path;
  };
  const std::vector<Case> cases = {
      {"a list", file("list.json", "[1, 2]"), "the file must hold a JSON object"},
      {"an empty file", file("empty.json", ""), "EOF while parsing a value at line 1 column 1"},
      {"not UTF-8", file("latin1.json", "{\"a\": \"caf\xe9\"}"), "not valid UTF-8 text"},
      {"not JSON", file("text.json", "{detect}"), "key must be a string at line 1 column 2"},
      {"an unknown field", file("unknown.json", R"({"detect": {"nope": 1}})"), ""},
      {"missing", (dir_ / "missing.json").string(), "No such file or directory"},
      {"a folder", dir_.string(), "not a regular file"},
      {"a FIFO", fifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // file_size reports an error for a missing path, so the size is asked of regular files alone.
    // The 0 used for the others is never compared.
    const auto before_bytes = fs::is_regular_file(c.path) ? fs::file_size(c.path) : 0;
    auto r = execute_command(st, "settings.load", json::Value{{"path", c.path}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    if (c.message_after_path.empty())
      EXPECT_TRUE(r.error().message.starts_with("settings: unknown field `nope`"))
          << r.error().message;
    else
      EXPECT_EQ(r.error().message, "settings file " + c.path + ": " + c.message_after_path);
    // The overlay set at the start is still the single one: a file that was refused leaves none
    // behind, even when it parsed as JSON.
    EXPECT_EQ(st.overlays.size(), 1u);
    EXPECT_EQ(ok(st, "settings.dump"), before);
    // A refused load must leave the file itself alone too; its size is compared with the one taken
    // before the call.
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(fs::file_size(c.path), before_bytes);
    }
  }
}

}  // namespace
}  // namespace nv
