// Arguments from outside that the macro and assignment commands must refuse
// with a clear message, leaving the document as it was: empty and wrong
// records, numbers out of their kind, values without a grid or a band, and
// select expressions of several MiB.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/note_json.hpp"

namespace nv {
namespace {

// Flattens the parts of the document a refused command might touch into one string, so that a
// single comparison shows whether anything moved. It covers the notes of each source, the project
// seed and which of three macros have a record. The selection and the other preferences are not in
// it, so a change there would not show.
std::string document_text(const ProjectState& st) {
  std::string out;
  for (const Source& s : st.document.sources)
    for (const Note& n : s.notes) {
      // Writing a note as JSON can fail. The "?" keeps the note's place in the text, so a lost or
      // added note still shows, but the contents of such a note are not compared.
      auto v = json::write_value(n);
      out += v ? v->dump() : "?";
    }
  out += std::to_string(st.document.prefs.seed);
  // The letter says only whether the macro has a record, not which parameters it holds.
  out += st.document.applied_macros.correct_pitch ? "c" : "-";
  out += st.document.applied_macros.quantize_time ? "q" : "-";
  out += st.document.applied_macros.level ? "l" : "-";
  return out;
}

TEST(MacroAndAssignBadInput, IsRefusedAndChangesNothing) {
  struct Case {
    const char* command;
    std::string args;
    // Compared over its own length only, so a case may stop before the details at the end of the
    // text.
    std::string message;  // the start of the refusal's text
  };
  // 3 << 20 is 3,145,728 characters, or 3 MiB.
  const std::string huge(3 << 20, 'x');
  // Several numbers sit on the edges of integer types. 18446744073709551616 is 2^64, one more than
  // an unsigned 64-bit seed can hold. 9223372036854775808 is 2^63, which is read as a number and
  // then refused because no note has that id. The positions of 9.2e18 fit in a signed 64-bit
  // integer, but the width of the range from -9.2e18 to 9.2e18 does not. Whole-valued fractions
  // such as 1.0 are refused where an integer is expected.
  const std::vector<Case> cases = {
      {"macro.correct_pitch", "null", "invalid arguments: macro.correct_pitch: missing field"},
      {"macro.correct_pitch", "[]", "invalid arguments: macro.correct_pitch: invalid length 1"},
      {"macro.correct_pitch", R"({"intensity_pct": "50"})",
       "invalid arguments: macro.correct_pitch: invalid type"},
      {"macro.quantize_time", "{}",
       "invalid arguments: macro.quantize_time: missing field `reference`"},
      {"macro.quantize_time", R"({"reference": "1/0", "intensity_pct": 100})",
       "invalid arguments: bad reference 1/0"},
      {"macro.quantize_time", R"({"reference": "1/-4", "intensity_pct": 100})",
       "invalid arguments: bad reference 1/-4"},
      {"macro.quantize_time", R"({"reference": "1/4", "intensity_pct": 100, "limit_ms": -0.5})",
       "invalid arguments: limit_ms must be 0 or more"},
      {"macro.quantize_time", R"({"reference": "1/4", "intensity_pct": 100, "track": 2.0})",
       "invalid arguments: macro.quantize_time: invalid type"},
      {"macro.level", "[]", "invalid arguments: macro.level: invalid length"},
      {"macro.level", R"({"raise_quiet_pct": 50})",
       "invalid arguments: macro.level: missing field"},
      {"macro.random_deviations", "null",
       "invalid arguments: macro.random_deviations: missing field `kind`"},
      {"macro.random_deviations",
       R"({"kind": "pitch", "amount": "subtle", "seed": 18446744073709551616})",
       "invalid arguments: macro.random_deviations: invalid type"},
      {"macro.random_deviations", R"({"kind": "pitch", "amount": "subtle", "seed": 1.0})",
       "invalid arguments: macro.random_deviations: invalid type"},
      {"assign.activate", "{}", "invalid arguments: assign.activate: missing field `active`"},
      {"assign.force_pitch", "[]", "invalid arguments: assign.force_pitch: invalid length 0"},
      {"assign.force_pitch", R"({"note": -1})",
       "invalid arguments: assign.force_pitch: invalid value"},
      {"assign.force_pitch", R"({"note": 9223372036854775808})", "invalid arguments: no note"},
      {"assign.search_pitch", "null",
       "invalid arguments: assign.search_pitch: missing field `note`"},
      {"assign.search_pitch", R"({"note": 1, "cents": 6000, "range_cents": 0})",
       "invalid arguments: cents and range_cents"},
      {"assign.search_pitch", R"({"note": 1, "cents": 6000, "range_cents": -700})",
       "invalid arguments: cents and range_cents"},
      {"assign.set_starting_point", R"({"note": 1, "position": 9200000000000000000})",
       "invalid arguments: starting point must be inside the note"},
      {"assign.set_starting_point", R"({"note": 1, "position": -9200000000000000000})",
       "invalid arguments: starting point must be inside the note"},
      {"assign.set_starting_point", R"({"note": 1, "position": 2.0})",
       "invalid arguments: assign.set_starting_point: invalid type"},
      {"assign.set_sibilant_ranges",
       R"({"note": 1, "ranges": [[-9200000000000000000, 9200000000000000000]]})",
       "invalid arguments: sibilant ranges must lie inside the note"},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": {}})",
       "invalid arguments: assign.set_sibilant_ranges: invalid type"},
      {"assign.set_energy_share", "{}",
       "invalid arguments: assign.set_energy_share: missing field `pct`"},
      {"assign.copy_song_to_assignment", R"({"source": "1"})",
       "invalid arguments: assign.copy_song_to_assignment: invalid type"},
      {"assign.copy_assignment_to_song", R"({"source": 4294967296})",
       "invalid arguments: assign.copy_assignment_to_song: invalid value"},
  };
  std::vector<Case> all = cases;
  for (const char* command : {"macro.correct_pitch", "macro.level", "macro.random_deviations",
                              "assign.activate", "assign.set_energy_share"}) {
    // Each string is an object left open, without its closing brace, and holds valid values for
    // the command's required fields. The refusal must therefore come from the select text added
    // below.
    std::string args = std::string(command) == "macro.correct_pitch" ? R"({"intensity_pct": 100)"
                       : std::string(command) == "macro.level"
                           ? R"({"raise_quiet_pct": 50, "lower_loud_pct": 50)"
                       : std::string(command) == "macro.random_deviations"
                           ? R"({"kind": "pitch", "amount": "subtle")"
                       : std::string(command) == "assign.activate" ? R"({"active": true)"
                                                                   : R"({"pct": 50)";
    // Adds the select field and closes the object. Only the general prefix is expected here.
    all.push_back({command, args + R"(, "select": ")" + huge + "\"}", "invalid arguments:"});
  }
  all.push_back({"macro.quantize_time",
                 R"({"reference": "auto", "intensity_pct": 100, "select": ")" + huge + "\"}",
                 "invalid arguments:"});
  for (const Case& c : all) {
    // The cut at 120 characters keeps the 3 MiB arguments out of the failure output; shorter
    // arguments appear whole.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 120));
    // Each case gets a new project, so the order of the table does not matter.
    ProjectState st = new_project_state(48000);
    test::add_source(st, {{1, 0, 24000}, {2, 24000, 48000}});
    // macro.level has a refusal of its own, "no notes to level", for notes without energy. A level
    // on note 1 gives it something to work on.
    st.document.sources[0].notes[0].analysed.energy = 0.5f;
    const std::string before = document_text(st);
    const auto r = test::run(st, c.command, c.args);
    // An accepted command ends the whole test here, since the next line reads the text of an
    // error.
    ASSERT_FALSE(r);
    EXPECT_EQ(test::error_text(r).substr(0, c.message.size()), c.message);
    EXPECT_EQ(document_text(st), before);
  }
}

}  // namespace
}  // namespace nv
