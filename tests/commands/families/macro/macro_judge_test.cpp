// The macros' results read back with "edit.read_notes" and judged by python3:
// starts quantized to the 120 bpm grid lie on multiples of 24 000 samples at
// 48 kHz, a proportional intensity of 50 % moves every start half way to its
// grid line, and the random macro repeats from its seed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"

namespace nv {
namespace {

// Run as "judge.py case file...", the script exits 0 when the notes agree and 1 otherwise.
// nearest() rounds in integers with ties going up, so 22000 gives 24000 and 12000 also gives
// 24000. A case name other than "full" or "half" takes the seed branch, which needs two files.
constexpr const char* kJudge = R"(
import json, sys
case, paths = sys.argv[1], sys.argv[2:]
notes = [json.load(open(p)) for p in paths]
grid = 24000
def nearest(x):
    return int((x + grid // 2) // grid) * grid
if case == "full":
    ok = all(n["edited_start"] % grid == 0 for n in notes[0])
elif case == "half":
    ok = all(2 * (n["edited_start"] - n["start"]) == nearest(n["start"]) - n["start"] for n in notes[0])
else:
    ok = len(notes[0]) > 0 and notes[0] == notes[1] and \
        any(n["edits"]["pitch_offset_cents"] != 0 for n in notes[0])
sys.exit(0 if ok else 1)
)";

// Each start lies an even number of samples from its grid line, so half the way is a whole number
// and the script can compare exactly: 70010 is 1990 short of 72000 and must move by 995.
ProjectState take() {
  ProjectState st = new_project_state(48000);
  st.macros = MacroConfig{};  // the record's own defaults, not a rule set's
  test::add_source(st, {{1, 1000, 9000},
                        {2, 22000, 30000},
                        {3, 50000, 60000},
                        {4, 70010, 80000},
                        {5, 97000, 100000}});
  st.macros.quantize_percent_law = QuantizeProportional{};
  // A lead would shift the targets off the multiples of 24000 that the script tests for.
  st.macros.quantize_point_lead_seconds = 0.0;
  return st;
}

// A failed read marks the test as failed here and hands on an empty array, so the script still
// gets valid JSON.
std::string read_notes(ProjectState& st) {
  auto r = test::run(st, "edit.read_notes", R"({"select": "all"})");
  EXPECT_TRUE(r) << test::error_text(r);
  return r ? r->dump() : "[]";
}

bool judged(const std::string& c, const std::vector<std::string>& documents) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("nv-macro-judge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "judge.py") << kJudge; }
  std::string cmd = "/usr/bin/python3 '" + (dir / "judge.py").string() + "' " + c;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const fs::path p = dir / ("notes" + std::to_string(i) + ".json");
    // The temporary stream closes at the end of this statement, so the document is on disk before
    // python3 opens it.
    std::ofstream(p) << documents[i];
    cmd += " '" + p.string() + "'";
  }
  // A python3 that is missing or stops with an exception also gives a nonzero status and counts as
  // disagreement.
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove_all(dir);
  return ok;
}

TEST(MacroJudge, NotesReadBackAgreeWithAnOutsideCheck) {
  struct Case {
    const char* name;
    const char* intensity;
  };
  for (const Case& c : std::vector<Case>{{"full", "100"}, {"half", "50"}}) {
    SCOPED_TRACE(c.name);
    ProjectState st = take();
    ASSERT_TRUE(
        test::run(st, "macro.quantize_time",
                  std::string(R"({"reference": "1/4", "intensity_pct": )") + c.intensity + "}"));
    EXPECT_TRUE(judged(c.name, {read_notes(st)}));
  }
  // Both runs start from a fresh project with the same seed. The script wants equal notes and at
  // least one pitch offset other than 0, so a macro that does nothing would fail.
  std::vector<std::string> runs;
  for (int i = 0; i < 2; ++i) {
    ProjectState st = take();
    ASSERT_TRUE(test::run(st, "macro.random_deviations",
                          R"({"kind": "pitch", "amount": "moderate", "seed": 99})"));
    runs.push_back(read_notes(st));
  }
  EXPECT_TRUE(judged("seed", runs));
}

}  // namespace
}  // namespace nv
