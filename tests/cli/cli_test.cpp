// The command-line program run in-process: the argument walk, the choice of
// the sub-command, the road of a named command with its options, settings
// files and the import-beats switch, the listings and the error report.

#include "cli/cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/server/command_server.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/project_archive.hpp"
#include "support/schema_judge.hpp"
#include "support/scoped_env.hpp"

namespace nv::cli {
namespace {

namespace fs = std::filesystem;

// What one run leaves behind. The status starts at -1, which is neither 0 nor 1, the two statuses
// these tests expect.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program inside the test process with string streams in place of the real ones. The list
// starts at the command; it holds no program name.
CliRun run_cli(std::vector<std::string> argv) {
  std::ostringstream out, err;
  CliIo io{out, err};
  CliRun r;
  r.status = cli_main(argv, io);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A fresh folder for one test, removed with all its contents at the end of the scope, also when an
// ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "nv-cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may
    // change, and it returns a pointer into that buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Writes the text byte for byte, so invalid UTF-8 reaches the disk as given, and replaces a file
  // of the same name. The stream is a temporary that closes at the end of its statement, so the
  // file is complete when its path is returned.
  std::string file(std::string_view name, std::string_view text) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

// Each case gives an argument list and what the walk makes of it. Values are compared as JSON, so
// the type counts too: --n 5 must give the number 5, while --who any stays text.
TEST(CliParse, WalksOptionsAndPositionals) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> positionals;
    json::Value options;
    // The options that were given no value. Such an option holds true, just as --flag true does,
    // but the latter is not listed here; this set is what tells the two apart.
    std::set<std::string> bare;
  };
  const Case cases[] = {
      {"a dashed key reaches commands with underscores",
       {"detect", "a.wav", "--export-curves", "c.json"},
       {"detect", "a.wav"},
       {{"export_curves", "c.json"}},
       {}},
      {"values read as JSON, the rest as text",
       {"x.y", "--n", "5", "--flag", "true", "--list", "[1,2]", "--who", "any"},
       {"x.y"},
       {{"flag", true}, {"list", {1, 2}}, {"n", 5}, {"who", "any"}},
       {}},
      {"a negative number and a lone dash are values",
       {"x.y", "--cents", "-300", "--out", "-"},
       {"x.y"},
       {{"cents", -300}, {"out", "-"}},
       {}},
      {"an option before another option or at the end is a switch",
       {"x.y", "--save", "--json"},
       {"x.y"},
       {{"json", true}, {"save", true}},
       {"json", "save"}},
      {"a switch before a positional takes it as its value",
       {"--save", "view.get"},
       {},
       {{"save", "view.get"}},
       {}},
      {"the later of two equal keys wins; -- is the empty key",
       {"x.y", "--a", "1", "--a", "2", "--", "v"},
       {"x.y"},
       {{"", "v"}, {"a", 2}},
       {}},
      {"an empty argument and a single dash are positionals",
       {"", "-"},
       {"", "-"},
       json::Value::object(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_command_line(c.argv);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->args.positionals, c.positionals);
    // The options are gathered into one JSON object so that a single comparison covers names,
    // values and types.
    json::Value options = json::Value::object();
    for (const auto& [k, v] : parsed->args.options) options[k] = v;
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(parsed->args.bare, c.bare);
  }
}

TEST(CliParse, SettingsFilesInOrderAndRefusals) {
  auto parsed = parse_command_line(
      std::vector<std::string>{"--settings", "a.json", "view.get", "--settings", "b.json"});
  ASSERT_TRUE(parsed);
  // The order of the files is kept, and --settings is taken out of the options, so a command does
  // not see it as an argument.
  EXPECT_EQ(parsed->settings_files, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(parsed->args.options.empty());

  // At the end of the line an ordinary option would turn into a switch; --settings is an error
  // there instead.
  EXPECT_EQ(parse_command_line(std::vector<std::string>{"view.get", "--settings"}).error().message,
            "--settings needs a value");
  // Arguments are counted from 1: view.get is the first, --out the second and the broken file name
  // the third.
  EXPECT_EQ(parse_command_line(std::vector<std::string>{"view.get", "--out", "a\xff.wav"})
                .error()
                .message,
            "argument 3 is not valid UTF-8");
}

// Runs a table of command lines and checks the status and both streams. Asking for nothing or for
// help is no failure: the usage text goes to standard error with status 0, and standard output
// stays empty.
TEST(CliMain, SubCommandsStatusesAndStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int status;
    std::string out_starts;  // standard output begins with it ("" means empty)
    std::string err_ends;    // standard error ends with it
    bool usage = false;      // standard error begins with the usage text
  };
  // Fetched once, to tell whether a run put the usage text before its message.
  const std::string usage(usage_text());
  // The column in an end-of-text error lies one past the last character: the 13 characters of the
  // cut-off --args object give column 14. The nesting error points at the bracket that goes too
  // deep, the 129th of 129.
  const Case cases[] = {
      {"nothing", {}, 0, "", "", true},
      {"--help alone", {"--help"}, 0, "", "", true},
      {"help", {"help"}, 0, "", "", true},
      {"version", {"version"}, 0, "norvane-vantone 0.6.3 (2026-12-11)\n", ""},
      {"-V with more after it", {"-V", "frob"}, 0, "norvane-vantone 0.6.3 (2026-12-11)\n", ""},
      {"version after a command is a positional, one too many",
       {"view.get", "version"},
       1,
       "",
       "Error: unexpected argument \"version\"\n",
       true},
      {"an option with one dash",
       {"view.get", "-project", "p.norvane-vantone"},
       1,
       "",
       "Error: unknown option -project (options take two dashes: --project)\n",
       true},
      {"a second name for schema",
       {"schema", "view.get", "view.scroll"},
       1,
       "",
       "Error: unexpected argument \"view.scroll\"\n",
       true},
      {"a switch that took the command",
       {"--save", "view.get"},
       1,
       "",
       "Error: no command given: --save took \"view.get\" as its value; put --save after the "
       "command\n",
       true},
      {"options alone",
       {"--x", "1"},
       1,
       "",
       "Error: no command given, only the options --x\n",
       true},
      {"unknown sub-command", {"frob"}, 1, "", "Error: unknown command frob\n", true},
      {"unknown named command", {"frob.nitz"}, 1, "", "Error: unknown command frob.nitz\n"},
      {"schema without a name",
       {"schema"},
       1,
       "",
       "Error: usage: norvane-vantone schema <command>\n"},
      {"schema of an unknown name", {"schema", "a.b"}, 1, "", "Error: unknown command a.b\n"},
      {"--args that is not JSON",
       {"view.scroll", "--args", "{\"samples\": 5"},
       1,
       "",
       "Error: --args is not JSON\n\nCaused by:\n    EOF while parsing an object at line 1 column "
       "14\n"},
      {"--args nested 129 deep",
       {"view.scroll", "--args", std::string(129, '[') + std::string(129, ']')},
       1,
       "",
       "Error: --args is not JSON\n\nCaused by:\n    recursion limit exceeded at line 1 column "
       "129\n"},
      {"--args that is JSON but not an object goes to the decoder",
       {"view.scroll", "--args", "\"x\""},
       1,
       "",
       "Error: invalid arguments: view.scroll: invalid type: string \"x\", expected struct "
       "Scroll\n"},
      {"--project without a value",
       {"view.get", "--project"},
       1,
       "",
       "Error: --project needs a value\n"},
      {"--args without a value", {"view.get", "--args"}, 1, "", "Error: --args needs a value\n"},
      {"a refused argument", {"view.scroll", "--samples", "x"}, 1, "", "expected f64\n"},
      {"detect without audio",
       {"detect"},
       1,
       "",
       "Error: usage: norvane-vantone detect <audio> [--algorithm A] [--project P]\n"},
      {"apply without a word",
       {"apply"},
       1,
       "",
       "Error: usage: norvane-vantone apply <macro> --project P\n"},
      {"apply with random_deviations",
       {"apply", "random_deviations"},
       1,
       "",
       "Error: unknown macro random_deviations\n"},
      {"apply without a project", {"apply", "level"}, 1, "", "Error: --project is required\n"},
      {"batch without a recipe",
       {"batch"},
       1,
       "",
       "Error: usage: norvane-vantone batch <recipe.json>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run_cli(c.argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expectation means that nothing at all was printed, so a failing command may not
    // leave partial output on standard output.
    if (c.out_starts.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out;
    // Just the end is compared, because the usage text or a longer explanation may come before it.
    EXPECT_TRUE(r.err.ends_with(c.err_ends)) << r.err;
    // Compared in both directions: the usage text is missed where it belongs and noticed where it
    // does not.
    EXPECT_EQ(r.err.starts_with(usage), c.usage) << r.err;
  }
}

// Shows how --args and single options are merged, read off the position that view.scroll reports.
// Each run begins with a new state at position 0, so the resulting start equals the number of
// samples that won: with 3 in --args and --samples 4 it is 4.
TEST(CliMain, OptionsJoinTheArgumentsObject) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    double start;
  };
  // In the second case the arguments are a list, taken by position, so there is no object for
  // --samples to join and the 9 has no effect. The last case carries 8388608 characters in one
  // argument to show that such a length is accepted.
  const Case cases[] = {
      {"an option replaces the member of the same name",
       {"view.scroll", "--args", R"({"samples": 3})", "--samples", "4"},
       4.0},
      {"a list passes alone; options are dropped",
       {"view.scroll", "--args", "[3, 0]", "--samples", "9"},
       3.0},
      {"options alone make the object", {"view.scroll", "--samples", "7", "--json"}, 7.0},
      {"an 8 MiB --args",
       {"view.scroll", "--args", R"({"samples": 2, "pad": ")" + std::string(8 << 20, 'x') + "\"}"},
       2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run_cli(c.argv);
    ASSERT_EQ(r.status, 0) << r.err;
    auto result = json::parse(r.out);
    ASSERT_TRUE(result) << r.out;
    // Reads the result from standard output as JSON, so the check does not depend on spacing or on
    // the order of members.
    EXPECT_EQ((*result)["start"], c.start);
  }
}

// Two causes are numbered from 0. A single cause is printed without a number, as the --args cases
// above show.
TEST(CliMain, ErrorReportNumbersSeveralCauses) {
  EXPECT_EQ(error_report(CliError{"top", {"first", "second"}}),
            "Error: top\n\nCaused by:\n    0: first\n    1: second\n");
}

// Walks the registry and the printed lines side by side, so a missing, extra or reordered command
// fails.
TEST(CliMain, CommandListPadsNamesToFortyColumns) {
  const CliRun r = run_cli({"commands"});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  std::size_t i = 0;
  for (const CommandSpec& entry : all_commands()) {
    ASSERT_TRUE(std::getline(lines, line));
    std::string expected(entry.name);
    // The maximum keeps a name longer than 40 characters whole; resize would otherwise cut it. An
    // 8-character name such as view.get gets 32 spaces, and then the one space that precedes each
    // help text.
    expected.resize(std::max<std::size_t>(expected.size(), 40), ' ');
    EXPECT_EQ(line, expected + " " + std::string(entry.help));
    ++i;
  }
  // After the last registry entry the listing must be at its end.
  EXPECT_FALSE(std::getline(lines, line)) << "a line past the registry: " << line;
  // With an empty registry the loop would check nothing, so at least one entry is required.
  EXPECT_GT(i, 0u);
}

// Compares each printed schema with the one in the registry, then has all of them judged in a
// single call outside the loop.
TEST(CliMain, EverySchemaIsADraft07Schema) {
  // The judge depends on a Python package; without it the test counts as skipped, not as failed.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  json::Value schemas = json::Value::object();
  for (const CommandSpec& entry : all_commands()) {
    const CliRun r = run_cli({"schema", std::string(entry.name)});
    ASSERT_EQ(r.status, 0) << entry.name << ": " << r.err;
    auto schema = json::parse(r.out);
    ASSERT_TRUE(schema) << entry.name;
    // Compared before the next line moves the schema into the collection.
    EXPECT_EQ(*schema, entry.args_schema());
    schemas[std::string(entry.name)] = std::move(*schema);
  }
  const auto j = test::judge_schemas(schemas, {});
  // Whether the judge ran at all is checked first; an empty error list would mean nothing if it
  // had not.
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
}

// Settings files are named first and read later, when a project state is made. Errors in them
// therefore come from new_cli_project_state, not from set_settings_files.
TEST(CliSettings, FilesAreReadWhenAStateIsMade) {
  TempDir dir;
  const std::string list = dir.file("list.json", "[1]");
  const std::string broken = dir.file("broken.json", "{");
  // The byte E9 is a letter in Latin-1, but alone it is not valid UTF-8.
  const std::string latin = dir.file("latin.json", "{\"a\": \"\xe9\"}");
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string good = dir.file("good.json", R"({"render": {}})");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;  // empty: the state is made
  };
  // In the second case a good file comes first, yet the message names the list: one bad file is
  // enough to refuse the state. Bad content and bad syntax are reported as invalid arguments; text
  // that is not UTF-8 and a missing file are not.
  const Case cases[] = {
      {"an object overlay", {good}, ""},
      {"a list",
       {good, list},
       "invalid arguments: settings file " + list + ": the file must hold a JSON object"},
      {"not JSON",
       {broken},
       "invalid arguments: settings file " + broken +
           ": EOF while parsing an object at line 1 column 2"},
      {"not UTF-8", {latin}, "settings file " + latin + ": not valid UTF-8 text"},
      {"missing", {missing}, "settings file " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This list belongs to the process and stays in force until it is set again, so each case
    // replaces the one before.
    set_settings_files(c.files);
    auto state = new_cli_project_state();
    if (c.error.empty()) {
      ASSERT_TRUE(state) << state.error().message;
      // One overlay is kept for each file.
      EXPECT_EQ(state->overlays.size(), c.files.size());
    } else {
      ASSERT_FALSE(state);
      // Compares the beginning, so more detail may follow the expected text.
      EXPECT_TRUE(state.error().message.starts_with(c.error)) << state.error().message;
    }
  }
  // Listings make no state and read no settings file.
  const CliRun r = run_cli({"commands", "--settings", list});
  // The list file would be refused if it were read, so status 0 proves that it was left alone.
  EXPECT_EQ(r.status, 0) << r.err;
  // Clears the list; the tests that follow in this process would otherwise make their states with
  // these files.
  set_settings_files({});
}

// The beats of an import are handled separately unless the variable holds exactly the one
// character 1. The words true and yes, 01, and a 1 followed by a space all leave the default in
// place.
TEST(CliSettings, ImportBeatsSwitchTakesExactlyOne) {
  test::ScopedEnv env{"NORVANE_VANTONE_BEATS_IN_IMPORT"};
  struct Case {
    const char* value;  // nullptr: unset
    bool separate;
  };
  const Case cases[] = {{nullptr, true}, {"1", false}, {"true", true}, {"yes", true},
                        {"01", true},    {"", true},   {"1 ", true}};
  // Starts without settings files, so the outcome depends on the variable alone.
  set_settings_files({});
  for (const Case& c : cases) {
    // The null pointer stands for an unset variable and cannot be printed as text, hence the
    // replacement.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("NORVANE_VANTONE_BEATS_IN_IMPORT", c.value, 1);
    else
      ::unsetenv("NORVANE_VANTONE_BEATS_IN_IMPORT");
    auto state = new_cli_project_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->separate_import_beats, c.separate);
  }
}

// Saving needs the file commands; these run once they are registered.
TEST(CliProject, SavesWhenTheDocumentChangesOrWhenAsked) {
  // The test saves and opens projects, so it is skipped unless both commands are in the registry.
  if (!find_command("file.save") || !find_command("file.open"))
    GTEST_SKIP() << "the file commands are not registered yet";
  TempDir dir;
  const std::string project = (dir.path() / "p.norvane-vantone").string();
  // A view command saves only when asked; --save false asks too. Without
  // that it cannot start a project from nothing.
  const CliRun missing = run_cli({"view.get", "--project", project});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no such project: " + project + "\n");
  // The refused command must not leave an empty project behind.
  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(run_cli({"view.get", "--project", project, "--save", "false"}).status, 0);
  EXPECT_TRUE(fs::exists(project));
  // Removed again, so that the next command starts from a missing project.
  fs::remove(project);
  // A document command on a missing project creates it.
  const CliRun grid = run_cli({"view.set_time_grid", "--project", project, "--grid", "1/8"});
  EXPECT_EQ(grid.status, 0) << grid.err;
  EXPECT_TRUE(fs::exists(project));
  // A failing command leaves the file as it was.
  const auto before = fs::last_write_time(project);
  // The value is refused while the project file exists, so the time stamp taken just before shows
  // whether anything was written.
  EXPECT_EQ(run_cli({"view.set_time_grid", "--project", project, "--grid", "nonsense"}).status, 1);
  EXPECT_EQ(fs::last_write_time(project), before);
  // Without --project nothing is ever saved.
  EXPECT_EQ(run_cli({"view.get", "--save"}).status, 0);
}

TEST(CliProject, FileNameOfANewDocumentIsWrittenAndNeverReplaced) {
  if (!find_command("file.save") || !find_command("file.open"))
    GTEST_SKIP() << "the file commands are not registered yet";
  TempDir dir;
  const std::string project = (dir.path() / "new.norvane-vantone").string();
  // The sample rate travels through --args here and as a plain option in the second call; both
  // forms reach file.new.
  const CliRun made =
      run_cli({"file.new", "--project", project, "--args", R"({"sample_rate": 44100})"});
  EXPECT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(fs::exists(project));
  std::ifstream file(project, std::ios::binary);
  // Reads the file back as a project, which proves its content and not just its presence.
  const auto doc = read_project(std::string((std::istreambuf_iterator<char>(file)), {}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->sample_rate, 44100u);
  // The path now holds a project, so the same command is refused and the message says how to go
  // on.
  const CliRun opened = run_cli({"file.new", "--project", project, "--sample_rate", "22050"});
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.err, "Error: " + project +
                            " exists already; file.new writes a new project and never replaces "
                            "one: name another with --project P, or remove it first\n");
  // The file need not be a project to be protected: any existing content under that name is kept.
  const std::string kept = dir.file("kept.norvane-vantone", "keep me");
  EXPECT_EQ(run_cli({"file.new", "--project", kept}).status, 1);
  std::ifstream in(kept);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
}

// Returns the whole content of a file as raw bytes. A file that cannot be opened gives an empty
// string, so a caller that compares two results should know that the file is there.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the program paths that fail in different ways. Each must end with status 1 and the precise
// reason; a path that cannot be resolved must not pass for a project that does not exist yet.
TEST(CliProject, AProjectThatCannotBeReachedOrIsNotThereIsAnError) {
  TempDir dir;
  const fs::path loop = dir.path() / "loop.norvane-vantone";
  // The link points at itself, so resolving it never ends and the system reports too many levels.
  fs::create_symlink(loop, loop);
  // 300 characters are more than the 255 bytes that common Linux file systems allow for one name.
  const std::string too_long = (dir.path() / std::string(300, 'x')).string();
  const std::string missing = (dir.path() / "none.norvane-vantone").string();
  const std::string dangling = (dir.path() / "dangling.norvane-vantone").string();
  // The target does not exist. view.set_time_grid creates a missing project, but through such a
  // link it has to refuse.
  fs::create_symlink(dir.path() / "gone", dangling);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string err;
  };
  const Case cases[] = {
      {"a symbolic link loop",
       {"edit.read_notes", "--project", loop.string()},
       "Error: " + loop.string() + ": Too many levels of symbolic links\n"},
      {"a link loop is no new project either",
       {"view.set_time_grid", "--project", loop.string(), "--grid", "1/8"},
       "Error: " + loop.string() + ": Too many levels of symbolic links\n"},
      {"a name too long",
       {"edit.read_notes", "--project", too_long},
       "Error: " + too_long + ": File name too long\n"},
      {"a link to nothing",
       {"view.set_time_grid", "--project", dangling, "--grid", "1/8"},
       "Error: " + dangling + ": a symbolic link to a missing file\n"},
      {"a read of a missing project",
       {"edit.read_notes", "--project", missing},
       "Error: no such project: " + missing + "\n"},
      {"a render of a missing project",
       {"render", "--project", missing, "--out", (dir.path() / "out.wav").string()},
       "Error: no such project: " + missing + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run_cli(c.argv);
    EXPECT_EQ(r.status, 1);
    // The reason goes to standard error alone; a program that reads standard output gets nothing.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A render that fails before it has a project must not leave an output file, and a read must not
  // create the project it asked for.
  EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
  EXPECT_FALSE(fs::exists(missing));
  if (::geteuid() != 0) {  // root searches every folder
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    // The folder can be listed but not searched, because the execute permission is missing, so
    // looking up a name inside it is denied.
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
    const std::string inside = (closed / "p.norvane-vantone").string();
    const CliRun r = run_cli({"edit.read_notes", "--project", inside});
    EXPECT_EQ(r.err, "Error: " + inside + ": Permission denied\n");
    // Gives the folder its full permissions back before the TempDir removes it.
    fs::permissions(closed, fs::perms::owner_all);
  }
}

// The result is written before the project is saved. When the output fails, the save does not
// happen, and the file keeps the content from the first command.
TEST(CliProject, OutputThatFailsLeavesTheProjectAsItWas) {
  if (!find_command("file.save")) GTEST_SKIP() << "the file commands are not registered yet";
  TempDir dir;
  const std::string project = (dir.path() / "p.norvane-vantone").string();
  // An ASSERT, because the rest of the test needs the project that this command creates.
  ASSERT_EQ(run_cli({"view.set_time_grid", "--project", project, "--grid", "1/8"}).status, 0);
  const std::string before = file_bytes(project);
  // A stream without a buffer is in a failed state from the start, so each write to it fails.
  std::ostream broken(nullptr);  // takes nothing, like a full disk
  std::ostringstream err;
  CliIo io{broken, err};
  const std::vector<std::string> argv = {"view.set_time_grid", "--project", project, "--grid",
                                         "1/16"};
  EXPECT_EQ(cli_main(argv, io), 1);
  EXPECT_EQ(err.str(), "Error: standard output could not be written; the project was not saved\n");
  // Compares the whole content, which would also reveal a save that kept the size.
  EXPECT_EQ(file_bytes(project), before);
}

// A save through a symbolic link must change the file behind the link and keep the link itself.
// Replacing the given path with a new file would break the link and leave the real project with
// its old content.
TEST(CliProject, WritesThroughALinkAndRespectsWriteProtection) {
  if (!find_command("file.save")) GTEST_SKIP() << "the file commands are not registered yet";
  TempDir dir;
  const fs::path real = dir.path() / "real.norvane-vantone";
  const fs::path link = dir.path() / "link.norvane-vantone";
  ASSERT_EQ(run_cli({"view.set_time_grid", "--project", real.string(), "--grid", "1/8"}).status, 0);
  fs::create_symlink(real, link);
  const std::string first = file_bytes(real);
  const CliRun through =
      run_cli({"view.set_time_grid", "--project", link.string(), "--grid", "1/16"});
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_NE(file_bytes(real), first) << "the linked project kept its old content";

  // A write-protected project (or output) is refused and left as it was.
  fs::permissions(real, fs::perms::owner_read | fs::perms::group_read);
  const std::string before = file_bytes(real);
  const CliRun refused =
      run_cli({"view.set_time_grid", "--project", real.string(), "--grid", "1/4"});
  EXPECT_EQ(refused.status, 1);
  // Looks for the one word that matters and leaves the rest of the message free.
  EXPECT_NE(refused.err.find("write-protected"), std::string::npos) << refused.err;
  EXPECT_EQ(file_bytes(real), before);
  const fs::path out = dir.path() / "notes.json";
  { std::ofstream(out) << "[]"; }
  // The output file gets the same protection, to show that the rule covers more than projects.
  fs::permissions(out, fs::perms::owner_read);
  const CliRun notes = run_cli({"export.notes", "--project", link.string(), "--out", out.string()});
  EXPECT_EQ(notes.status, 1);
  EXPECT_NE(notes.err.find("write-protected"), std::string::npos) << notes.err;
  EXPECT_EQ(file_bytes(out), "[]");
  std::error_code ec;
  // Three entries are expected: the project, the link and notes.json. A fourth would be a leftover
  // of a save, whether it succeeded or was refused.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "a temporary file was left";
}

// Each case writes a recipe and runs it. The items work on one shared state: scrolling by 2 and
// then by 3 gives a start of 5, where separate states would end at 3.
TEST(CliRecipes, BatchRunsItemsInOrderAndStopsAtTheFirstFailure) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string recipe;
    int status;
    // For status 0 this text may stand anywhere in standard output; otherwise it must be the end
    // of standard error.
    std::string out_or_err;
  };
  // An item needs a command that is text: a missing one, a number, or an item that is no object
  // all give the same message. An empty list is valid and prints an empty list.
  const Case cases[] = {
      {"a list of items",
       R"([{"command": "view.scroll", "args": {"samples": 2}}, {"command": "view.scroll", "args": {"samples": 3}}])",
       0, "\"start\": 5.0"},
      {"an object without commands", R"({"project": "x"})", 1,
       "Error: recipe must be a list of commands\n"},
      {"an empty list", "[]", 0, "[]\n"},
      {"the third item lacks a command",
       R"([{"command": "view.get"}, {"command": "view.get"}, {"args": {}}])", 1,
       "Error: invalid arguments: batch item needs \"command\"\n"},
      {"an item that is not an object", R"([1])", 1,
       "Error: invalid arguments: batch item needs \"command\"\n"},
      {"an empty item", R"([{}])", 1, "Error: invalid arguments: batch item needs \"command\"\n"},
      {"a command that is not text", R"([{"command": 5}])", 1,
       "Error: invalid arguments: batch item needs \"command\"\n"},
      {"not JSON", "[", 1,
       "Error: recipe is not JSON\n\nCaused by:\n    EOF while parsing a list at line 1 column "
       "2\n"},
      {"not UTF-8", "[\"\xff\"]", 1,
       "Error: recipe is not JSON\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
      {"a failing command", R"([{"command": "view.scroll", "args": {"samples": "x"}}])", 1,
       "expected f64\n"},
      {"a number as project is ignored", R"({"project": 5, "commands": [], "save": true})", 0,
       "[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the same file name again, so the recipe of the case before is replaced.
    const CliRun r = run_cli({"batch", dir.file("recipe.json", c.recipe)});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    if (c.status == 0)
      EXPECT_NE(text.find(c.out_or_err), std::string::npos) << text;
    else
      EXPECT_TRUE(text.ends_with(c.out_or_err)) << text;
  }
  // A recipe that cannot be opened is reported with the system's own reason.
  const CliRun missing = run_cli({"batch", (dir.path() / "none.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// Only the boolean true of a recipe object, or the option in any form, asks
// for the project to be written.
TEST(CliRecipes, BatchSavesOnlyWhenTheRecipeSaysTrueOrTheOptionIsGiven) {
  if (!find_command("file.save") || !find_command("file.open"))
    GTEST_SKIP() << "the file commands are not registered yet";
  TempDir dir;
  const std::string project = (dir.path() / "p.norvane-vantone").string();
  struct Case {
    const char* name;
    std::string recipe;
    std::vector<std::string> options;
    bool saved;
  };
  // The beginning of a recipe that names the project itself. It stops right after the save key, so
  // a case completes it by adding true or false and the closing brace.
  const std::string named = R"({"project": ")" + project + R"(", "commands": [], "save": )";
  const Case cases[] = {
      {"\"save\": true", R"({"commands": [], "save": true})", {"--project", project}, true},
      {"\"save\": false", R"({"commands": [], "save": false})", {"--project", project}, false},
      {"\"save\" as text", R"({"commands": [], "save": "true"})", {"--project", project}, false},
      {"\"save\" as a number", R"({"commands": [], "save": 1})", {"--project", project}, false},
      {"no \"save\"", R"({"commands": []})", {"--project", project}, false},
      {"a list without the option", "[]", {"--project", project}, false},
      {"a list with the option", "[]", {"--project", project, "--save"}, true},
      {"the option outweighs \"save\": false",
       R"({"commands": [], "save": false})",
       {"--project", project, "--save", "false"},
       true},
      {"the recipe's project, \"save\": true", named + "true}", {}, true},
      {"the recipe's project, \"save\": false", named + "false}", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file from an earlier case would pass for a save, so it is removed first. Removing a
    // missing file is no error.
    fs::remove(project);
    // The options are added behind the recipe; a switch placed before it would take the recipe's
    // path as its value.
    std::vector<std::string> argv{"batch", dir.file("recipe.json", c.recipe)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const CliRun r = run_cli(argv);
    // Status 0 is expected in all cases: not saving is a normal outcome, not an error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::exists(project), c.saved);
  }
}

TEST(CliRecipes, DetectNeverReplacesAProjectAndApplyNeedsOne) {
  TempDir dir;
  const std::string audio = dir.file("take.wav", "not audio");
  // detect derives the project's name from the audio by appending the extension, so this file
  // occupies exactly the place it would write to.
  const std::string existing = dir.file("take.wav.norvane-vantone", "keep me");
  const CliRun detect = run_cli({"detect", audio});
  EXPECT_EQ(detect.status, 1);
  // The audio is not readable as sound either, but the message is about the project, so the
  // existing file is noticed before the import.
  EXPECT_EQ(detect.err, "Error: " + existing +
                            " exists already; detect writes a new project and never replaces "
                            "one: name another with --project P, or remove it first\n");
  std::ifstream kept(existing);
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  // The content is compared as well, because an error message alone would not prove that the file
  // was left alone.
  EXPECT_EQ(text, "keep me");

  const std::string nowhere = (dir.path() / "none.norvane-vantone").string();
  // apply works on an existing project. Unlike a document command, it does not create a missing
  // one, and its message names the command that does.
  const CliRun apply = run_cli({"apply", "level", "--project", nowhere});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err, "Error: no project at " + nowhere +
                           "; make one first with: norvane-vantone detect <audio>\n");
  EXPECT_FALSE(fs::exists(nowhere));

  // The file named here holds no project, yet the error is about --raise: the missing value is
  // reported before the project's content matters.
  const CliRun bare = run_cli({"apply", "level", "--project", existing, "--raise"});
  EXPECT_EQ(bare.err, "Error: --raise needs a value\n");
}

// Detection makes the project's file before its import: an import that
// fails leaves nothing beside the audio, one that succeeds the project and
// the sidecar alone.
TEST(CliRecipes, DetectLeavesItsFilesAndNoOthers) {
  TempDir dir;
  const std::string junk = dir.file("junk.wav", "not audio");
  // Nothing is listed at this point; whatever this run left behind would show up in the final
  // listing beside junk.wav.
  const CliRun failed = run_cli({"detect", junk});
  EXPECT_EQ(failed.status, 1);
  AudioBuffer tone;
  tone.sample_rate = 44100;
  // Half a second of one channel, 22050 samples.
  tone.channels.emplace_back(44100 / 2);
  for (std::size_t i = 0; i < tone.channels[0].size(); ++i)
    tone.channels[0][i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 44100.0));
  ASSERT_TRUE(write_wav(dir.path() / "a.wav", tone, SampleFormat::Int16));
  // Without --project the new files are placed beside the audio and named after it.
  const CliRun detect = run_cli({"detect", (dir.path() / "a.wav").string()});
  ASSERT_EQ(detect.status, 0) << detect.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.wav", "a.wav.norvane-vantone",
                                            "a.wav.norvane-vantone-analysis", "junk.wav"}));
}

// The folder a run starts in, for the life of the object.
class InFolder {
 public:
  // Remembers the current folder before changing it. The current folder belongs to the whole
  // process, so relative paths resolve against the new one until the object is gone.
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs on each way out of the scope, also when an ASSERT returns early, so a later test does not
  // start in a folder that was removed.
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Three folders keep the places apart: the audio, the project, and the folder a later run starts
// in. A path stored as it was typed would be found from the first folder and not from the last.
TEST(CliRecipes, DetectKeepsTheAudioFoundFromTheProjectsFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "takes");
  fs::create_directories(dir.path() / "projects");
  fs::create_directories(dir.path() / "elsewhere");
  AudioBuffer tone;
  tone.sample_rate = 44100;
  tone.channels.emplace_back(44100 / 2);
  for (std::size_t i = 0; i < tone.channels[0].size(); ++i)
    tone.channels[0][i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 44100.0));
  ASSERT_TRUE(write_wav(dir.path() / "takes" / "a.wav", tone, SampleFormat::Int16));
  {
    // The inner block ends before the second InFolder is made, so the detection alone runs from
    // the top folder.
    InFolder in(dir.path());
    const CliRun detect =
        run_cli({"detect", "takes/a.wav", "--project", "projects/a.norvane-vantone"});
    ASSERT_EQ(detect.status, 0) << detect.err;
  }
  // An absolute path, because the next run starts somewhere else.
  const std::string project = (dir.path() / "projects" / "a.norvane-vantone").string();
  // Declared after the TempDir and so destroyed before it: the process leaves this folder before
  // it is deleted.
  InFolder in(dir.path() / "elsewhere");
  // The relative output name belongs to the current folder, while the audio must be found from the
  // project's folder.
  const CliRun render = run_cli({"render", "--project", project, "--out", "r.wav"});
  ASSERT_EQ(render.status, 0) << render.err;
  // 22050 frames are the half second of the tone at 44100 Hz, so the audio was really found and
  // rendered in full.
  EXPECT_NE(render.out.find("\"frames\": 22050"), std::string::npos) << render.out;

  // The same project once its audio is gone: the render fails and names it.
  fs::remove(dir.path() / "takes" / "a.wav");
  const CliRun lost = run_cli({"render", "--project", project, "--out", "lost.wav"});
  EXPECT_EQ(lost.status, 1);
  // The path in the message runs from the project's folder: out of projects, then into takes.
  EXPECT_EQ(lost.err,
            "Error: the audio of source 1 is missing (../takes/a.wav): put the file back beside "
            "the project, or point the source at it with source.relink\n");
  // The failed render must not leave an output file in the folder it ran from.
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "lost.wav"));
}

}  // namespace
}  // namespace nv::cli

namespace nv::cli {
namespace {

// A running editor stand-in: a command server that answers each request with
// the command and the arguments it was sent.
TEST(CliInstance, SendsTheCommandWithEveryOptionAsArguments) {
  TempDir dir;
  test::ScopedEnv env{"NORVANE_VANTONE_INSTANCE_DIR"};
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", (dir.path() / "instances").c_str(), 1);
  // Runs before a server exists. The registry has no entry yet, and the message names the folder
  // that was searched.
  const CliRun none = run_cli({"view.get", "--instance", "any"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: no Norvane - Vantone instance is running (registry " +
                          (dir.path() / "instances").string() + ")\n");

  // Atomic because the server may ask for it from another thread. The callback below captures it
  // by reference, so it has to outlive the server.
  std::atomic<bool> stop{false};
  // Echoes each request instead of executing it, so the reply shows exactly what the client sent.
  auto server = start_command_server(
      "standalone",
      [](const std::string& command,
         nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
        return nlohmann::json{{"command", command}, {"args", std::move(args)}};
      },
      [&] { return stop.load(); });
  ASSERT_TRUE(server) << server.error().message;
  // A project that does not exist. With --instance its name is passed on as an ordinary argument,
  // and the client neither opens nor creates it.
  const std::string project = (dir.path() / "never-opened.norvane-vantone").string();
  const CliRun sent = run_cli({"view.scroll", "--instance", "any", "--project", project,
                               "--samples", "5", "--save", "--json"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  // --instance and --json concern the client and are not passed on. The bare --save arrives as
  // true and the 5 as a number.
  EXPECT_EQ(*json::parse(sent.out),
            (json::Value{{"command", "view.scroll"},
                         {"args", {{"project", project}, {"samples", 5}, {"save", true}}}}));
  EXPECT_FALSE(fs::exists(project));
  // "render" goes to the editor too; a bare --instance selects like any.
  const CliRun render = run_cli({"render", "--instance", "--out", "x.wav"});
  ASSERT_EQ(render.status, 0) << render.err;
  // With --instance even render, which works on a project file when run locally, becomes a plain
  // request.
  EXPECT_EQ(*json::parse(render.out),
            (json::Value{{"command", "render"}, {"args", {{"out", "x.wav"}}}}));
  // Listed, reachable, and without its token.
  const CliRun listed = run_cli({"instances"});
  ASSERT_EQ(listed.status, 0);
  auto rows = json::parse(listed.out);
  // Exactly one row is expected, since the registry folder belongs to this test and one server was
  // started.
  ASSERT_TRUE(rows && rows->size() == 1) << listed.out;
  EXPECT_EQ((*rows)[0]["reachable"], true);
  // The server runs inside the test process, so the listed process is this one.
  EXPECT_EQ((*rows)[0]["pid"], ::getpid());
  EXPECT_FALSE((*rows)[0].contains("token"));
  // Searches the raw text too, so the token would be noticed under any member name.
  EXPECT_EQ(listed.out.find(server->info.token), std::string::npos);
  // Set before the server is stopped, so its callback already answers true while it shuts down.
  stop = true;
  stop_command_server(*server);
}

}  // namespace
}  // namespace nv::cli
