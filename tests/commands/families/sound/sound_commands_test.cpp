// The Sound Editor commands: partial and additive settings, whole lists kept
// at their lengths, bars with their limits and the shared "<" value, the
// range line, the seeded shuffle, copy and paste, the spectrum copy and the
// formant bands; every failure leaves the document as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/sound/tone_source.hpp"

namespace nv {
namespace {

using test::error_text;
using test::run;

// Drives the Sound Editor commands on a project in memory and checks the JSON answer, the exact
// error text and the settings left in the document. Most tests start from a fresh project holding
// sources 1 and 2, each with one note, and leave `sources` out to reach both at once. Calls inside
// one test build on each other, so their order matters: later checks read what earlier commands,
// also refused ones, left behind. The spectrum test builds its own projects, since it needs audio
// and a pitch analysis to measure.
struct TwoSources {
  ProjectState st = new_project_state(48000);
  std::uint32_t a = 0, b = 0;
  TwoSources() {
    a = test::add_source(st, {{.id = 1, .start = 0, .end = 100}});
    b = test::add_source(st, {{.id = 2, .start = 0, .end = 100}});
  }
  // Answers a reference into the document, so a test can plant starting values without a command
  // and read back what a command wrote. The lookup is made anew on each call, so nothing has to be
  // held across an undo. The id must be that of a source in the document.
  SoundEditorSettings& sound(std::uint32_t id) { return find_source(st.document, id)->sound; }
};

TEST(SoundSet, MergesPartialSettings) {
  TwoSources f;
  ASSERT_TRUE(run(f.st, "sound_editor.set", R"({"settings": {"gain_db": 3}, "additive": true})"));
  ASSERT_TRUE(run(f.st, "sound_editor.set", R"({"settings": {"gain_db": 3}, "additive": true})"));
  // Both calls add to what is there, 0 + 3 + 3 = 6, and without `sources` they reach both sources.
  EXPECT_EQ(f.sound(f.a).gain_db, 6.0f);
  EXPECT_EQ(f.sound(f.b).gain_db, 6.0f);
  // Without `additive` the value replaces the old one: 6 becomes 3, not 9.
  ASSERT_TRUE(run(f.st, "sound_editor.set", R"({"sources": [1], "settings": {"gain_db": 3}})"));
  EXPECT_EQ(f.sound(f.a).gain_db, 3.0f);

  // Planted beside the key that the next call names: merging has to go down into the nested
  // object, or writing `comb_pct` would put this back to its default.
  f.sound(f.a).macros.brilliance_pct = 20.0f;
  ASSERT_TRUE(run(f.st, "sound_editor.set", R"({"settings": {"macros": {"comb_pct": 50}}})"));
  EXPECT_EQ(f.sound(f.a).macros.comb_pct, 50.0f);
  EXPECT_EQ(f.sound(f.a).macros.brilliance_pct, 20.0f);

  // An array is replaced whole, also with `additive`.
  std::vector<float> bars(64, 1.5f);
  json::Value args = json::Value::object();
  args["settings"]["harmonics_db"] = bars;
  args["additive"] = true;
  ASSERT_TRUE(execute_command(f.st, "sound_editor.set", args));
  EXPECT_EQ(f.sound(f.b).harmonics_db, bars);

  // A source listed twice adds twice.
  ASSERT_TRUE(run(f.st, "sound_editor.set",
                  R"({"sources": [2, 2], "settings": {"emphasis_pct": 5}, "additive": true})"));
  // 0 + 5 + 5: the list of ids is walked as given, without dropping duplicates.
  EXPECT_EQ(f.sound(f.b).emphasis_pct, 10.0f);
}

TEST(SoundSet, RefusesWhatTheSettingsCannotHold) {
  struct Case {
    const char* name;
    std::string args;
    std::string error;  // the message, or its start
  };
  // One zero and 85 more make 86 values, one above the 85 that `eq_db` holds.
  std::string zeros = "0";
  for (int i = 1; i < 86; ++i) zeros += ",0";
  // Unknown keys are reported in sorted order, so "alpha" is named although "zeta" is written
  // first. The two cases whose error is only "invalid arguments: " pin the kind of failure and
  // leave the rest of the message open.
  const std::vector<Case> cases = {
      {"not an object", R"({"settings": 5})", "invalid arguments: settings must be an object"},
      {"an unknown nested key", R"({"settings": {"macros": {"x": 1}}})",
       "invalid arguments: no sound editor setting macros.x"},
      {"the first unknown key in order", R"({"settings": {"zeta": 1, "alpha": 2}})",
       "invalid arguments: no sound editor setting alpha"},
      {"a short list", R"({"settings": {"harmonics_db": [1, 2, 3]}})",
       "invalid arguments: harmonics_db must hold 64 values, not 3"},
      {"a long EQ list", R"({"settings": {"eq_db": [)" + zeros + "]}}",
       "invalid arguments: eq_db must hold 85 values, not 86"},
      {"a sum beyond a 32-bit float", R"({"settings": {"gain_db": 3e38}, "additive": true})",
       "invalid arguments: "},
      {"a value of another type", R"({"settings": {"bypass": 3}})", "invalid arguments: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSources f;
    // Needed by the sum case: 3e38 + 3e38 = 6e38 lies above the largest 32-bit float, about
    // 3.4e38, while each value alone still fits.
    f.sound(f.a).gain_db = 3e38f;
    // A copy, not a reference, or the comparison after the command would compare the settings with
    // themselves.
    const SoundEditorSettings before = f.sound(f.a);
    const auto r = run(f.st, "sound_editor.set", c.args);
    ASSERT_FALSE(r);
    // Compares only as many characters as the case gives, so a case may state just the start; the
    // full message is printed on a mismatch.
    EXPECT_EQ(error_text(r).substr(0, c.error.size()), c.error) << error_text(r);
    EXPECT_TRUE(f.sound(f.a) == before);
  }
  // Without sources nothing is looked at.
  ProjectState empty = new_project_state(48000);
  // The same arguments fail in the first case above; here there is no source to apply them to, so
  // the command succeeds with an empty list.
  const auto r = run(empty, "sound_editor.set", R"({"settings": 5})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"sources":[]})");
}

TEST(SoundBars, WriteWithinTheirAreasAndLimits) {
  struct Case {
    const char* args;
    std::string answer;
  };
  // Index 0 is the "<" bar and index n writes list element n - 1. The last valid index is
  // therefore the length of the list, 64 for harmonics and 85 for eq, and one more is refused.
  const std::vector<Case> cases = {
      {R"({"area": "lo", "index": 0, "db": -6})", R"({"sources":[1,2]})"},
      {R"({"area": "harmonics", "index": 64, "db": 30})", R"({"sources":[1,2]})"},
      {R"({"area": "harmonics", "index": 65, "db": 1})", "invalid arguments: bad index"},
      {R"({"area": "eq", "index": 85, "db": -200})", R"({"sources":[1,2]})"},
      {R"({"area": "eq", "index": 86, "db": 1})", "invalid arguments: bad index"},
      {R"({"area": "ALL", "index": 1, "db": 1})", "invalid arguments: bad area ALL"},
      {R"({"sources": [2, 99], "area": "hi", "index": 1, "db": 1})",
       "invalid arguments: no source 99"},
  };
  // One project for all cases, so the checks after the loop see the sum of the accepted writes.
  TwoSources f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run(f.st, "sound_editor.set_bar", c.args);
    EXPECT_EQ(r ? r->dump() : error_text(r), c.answer);
  }
  const SoundEditorSettings& s = f.sound(f.b);
  EXPECT_EQ(s.below_db, -6.0f);  // the "<" bar of harmonics, lo and hi alike
  // Index 64 lands in element 63, and the 30 dB asked for is held to the upper limit of 24. The
  // limit adjusts the value; it does not refuse the call.
  EXPECT_EQ(s.harmonics_db[63], 24.0f);
  // The same at the lower end: index 85 is element 84 and -200 dB stops at -140.
  EXPECT_EQ(s.eq_db[84], -140.0f);
  // The refused call listed the existing source 2 before the missing 99, so a write made while
  // walking the ids would show here.
  EXPECT_EQ(s.hi_register_db[0], 0.0f);  // the failed call changed nothing
}

TEST(SoundClear, OneAreaOrEvery) {
  TwoSources f;
  // Every list gets a value other than 0, so an area that is cleared can be told from one that is
  // left alone.
  for (auto* v : {&f.sound(f.a).harmonics_db, &f.sound(f.a).lo_register_db,
                  &f.sound(f.a).hi_register_db, &f.sound(f.a).eq_db})
    std::fill(v->begin(), v->end(), 5.0f);
  f.sound(f.a).below_db = f.sound(f.a).eq_below_db = 5.0f;
  // "ALL" is no area name; all areas are cleared by leaving `area` out, as the last call does.
  EXPECT_EQ(error_text(run(f.st, "sound_editor.clear", R"({"area": "ALL"})")),
            "invalid arguments: bad area ALL");
  auto r = run(f.st, "sound_editor.clear", R"({"area": "eq"})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(f.sound(f.a).eq_db, std::vector<float>(85, 0.0f));
  // Clearing eq must not reach the "<" bar that the other three areas share.
  EXPECT_EQ(f.sound(f.a).below_db, 5.0f);
  r = run(f.st, "sound_editor.clear");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"areas":["harmonics","lo","hi","eq"],"sources":[1,2]})");
  // Only bars were changed in this test, so clearing the four areas has to bring the settings back
  // to neutral.
  EXPECT_TRUE(sound_is_neutral(f.sound(f.a)));
}

TEST(SoundRange, ALineFromOneEndToTheOther) {
  TwoSources f;
  auto r = run(f.st, "sound_editor.set_range",
               R"({"sources": [1], "area": "hi", "from": 10, "to": 2, "from_db": -8, "to_db": 8})");
  ASSERT_TRUE(r) << error_text(r);
  // Both ends count: 10 - 2 + 1 = 9 bars.
  EXPECT_EQ(r->dump(), R"({"count":9,"sources":[1]})");
  const auto& hi = f.sound(f.a).hi_register_db;
  EXPECT_EQ(hi[9], -8.0f);  // index 10
  EXPECT_EQ(hi[1], 8.0f);   // index 2
  // The line climbs 16 dB over 8 steps, 2 dB a step, so index 6 lies four steps from index 10: -8
  // + 4 * 2 = 0.
  EXPECT_EQ(hi[5], 0.0f);   // index 6, halfway
  // Index 11, the first bar past the range, stays untouched.
  EXPECT_EQ(hi[10], 0.0f);
  // A range of one bar has no length to divide by; the value of `to_db` is the one written. Index
  // 0 of eq goes to its own "<" value, not to the shared one.
  r = run(f.st, "sound_editor.set_range",
          R"({"area": "eq", "from": 0, "to": 0, "from_db": -3, "to_db": 4})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("count"), 1);
  EXPECT_EQ(f.sound(f.b).eq_below_db, 4.0f);
  EXPECT_EQ(error_text(run(f.st, "sound_editor.set_range",
                           R"({"area": "harmonics", "from": 1, "to": 65, "from_db": 1,
                               "to_db": 1})")),
            "invalid arguments: bad index");
  // Indices 1 to 64 were valid, but the range is refused as a whole, so none of them was written.
  EXPECT_EQ(f.sound(f.a).harmonics_db, std::vector<float>(64, 0.0f));
}

TEST(SoundShuffle, SeededRangesAndTheDocumentSeed) {
  TwoSources f;
  auto r = run(f.st, "sound_editor.shuffle", R"({"area": "harmonics", "seed": 0})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"seed":0,"sources":[1,2]})");
  // The answer names the seed that was used, while the document keeps a different value for the
  // next call.
  EXPECT_EQ(f.st.document.prefs.seed, 1442695040888963407ULL);
  const std::vector<float> first = f.sound(f.a).harmonics_db;
  EXPECT_EQ(f.sound(f.b).harmonics_db, first);  // every source gets the same values
  EXPECT_EQ(f.sound(f.a).below_db, 0.0f);       // "<" is not in the default range
  for (float v : first) EXPECT_TRUE(v >= -12.0f && v <= 6.0f) << v;
  // The first draw from 0x9E3779B97F4A7C15, by hand: one xorshift64* step.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  // Shifts and exclusive-ors alone turn a state of 0 into 0 again, so seed 0 cannot be the
  // generator's start; the draw is worked out from the constant above instead.
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // The top 53 bits of the product are what a double holds exactly; times 2^-53 they give a number
  // from 0 to just under 1.
  const auto u =
      static_cast<float>(static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53);
  // Maps 0..1 onto the default range of -12 to 6 dB, 18 dB wide: u = 0.5 would give -3. The
  // comparison is exact, so the command has to do this arithmetic in 32-bit floats too.
  EXPECT_EQ(first[0], u * 18.0f - 12.0f);

  // The same seed gives the same values and leaves the same seed behind.
  ASSERT_TRUE(run(f.st, "sound_editor.shuffle", R"({"area": "harmonics", "seed": 0})"));
  EXPECT_EQ(f.sound(f.a).harmonics_db, first);
  // Without a seed the document seed is used and advances: two calls differ.
  ASSERT_TRUE(run(f.st, "sound_editor.shuffle", R"({"area": "harmonics"})"));
  // Copied, because the next shuffle overwrites the list.
  const std::vector<float> second = f.sound(f.a).harmonics_db;
  ASSERT_TRUE(run(f.st, "sound_editor.shuffle", R"({"area": "harmonics"})"));
  EXPECT_NE(f.sound(f.a).harmonics_db, second);

  // The limits are given the wrong way round and are still read as the interval -6 to 6. Starting
  // at 0 takes the "<" bar in, which the default range leaves out.
  r = run(f.st, "sound_editor.shuffle",
          R"({"area": "eq", "from": 0, "to": 85, "min_db": 6, "max_db": -6})");
  ASSERT_TRUE(r) << error_text(r);
  for (float v : f.sound(f.a).eq_db) EXPECT_TRUE(v >= -6.0f && v <= 6.0f) << v;
  EXPECT_NE(f.sound(f.a).eq_below_db, 0.0f);

  // Kept to show that a refused shuffle does not advance the seed, or the next unseeded shuffle
  // would depend on failed calls. The two refusals are a range that runs backwards and one that
  // ends past the 64 bars.
  const std::uint64_t seed = f.st.document.prefs.seed;
  EXPECT_EQ(error_text(run(f.st, "sound_editor.shuffle", R"({"area": "lo", "from": 10, "to": 5})")),
            "invalid arguments: bad range");
  EXPECT_EQ(error_text(run(f.st, "sound_editor.shuffle", R"({"area": "lo", "to": 65})")),
            "invalid arguments: bad range");
  EXPECT_EQ(f.st.document.prefs.seed, seed);
}

TEST(SoundClipboard, CopyPasteGetAndTheNoteClipboard) {
  TwoSources f;
  // One single value and one list element, so that the paste is seen to carry both kinds.
  f.sound(f.a).gain_db = -4.0f;
  f.sound(f.a).harmonics_db[2] = 7.0f;
  EXPECT_EQ(error_text(run(f.st, "sound_editor.paste")), "no Sound Editor settings copied");
  auto r = run(f.st, "sound_editor.copy", R"({"source": 1})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"copied":1})");
  ASSERT_TRUE(run(f.st, "sound_editor.paste", R"({"sources": [2]})"));
  EXPECT_TRUE(f.sound(f.b) == f.sound(f.a));
  // The undo takes back the paste in the document but leaves the copied settings, as the second
  // paste shows.
  ASSERT_TRUE(run(f.st, "edit.undo"));
  EXPECT_EQ(f.sound(f.b).gain_db, 0.0f);
  // Arguments by position: the outer list holds the arguments, the inner one is `sources`.
  ASSERT_TRUE(run(f.st, "sound_editor.paste", "[[2]]"));  // still copied after the undo
  EXPECT_EQ(f.sound(f.b).gain_db, -4.0f);

  r = run(f.st, "sound_editor.get", "[1]");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->at("gain_db"), -4.0);
  EXPECT_EQ(r->at("harmonics_db").size(), 64u);
  EXPECT_EQ(error_text(run(f.st, "sound_editor.get", "[9]")), "invalid arguments: no source");
  EXPECT_EQ(error_text(run(f.st, "sound_editor.copy", "[9]")), "invalid arguments: no source");

  ASSERT_TRUE(run(f.st, "edit.copy", R"({"select": "all"})"));
  // Copying notes drops the copied sound settings, so the paste fails as it did before any copy.
  EXPECT_EQ(error_text(run(f.st, "sound_editor.paste")), "no Sound Editor settings copied");

  ASSERT_TRUE(run(f.st, "sound_editor.reset", R"({"sources": [1]})"));
  EXPECT_TRUE(sound_is_neutral(f.sound(f.a)));
  // The reset named source 1 only; source 2 keeps the pasted -4 dB.
  EXPECT_FALSE(sound_is_neutral(f.sound(f.b)));
}

TEST(SoundFormantBand, OneBandOrAllWithinTheLimit) {
  TwoSources f;
  ASSERT_TRUE(run(f.st, "sound_editor.set_formant_band", R"({"band": 0, "cents": 120})"));
  // Band 0 is the value for all bands and has a field of its own; bands 1 to 64 go to elements 0
  // to 63.
  EXPECT_EQ(f.sound(f.a).formant_cents, 120.0f);
  ASSERT_TRUE(run(f.st, "sound_editor.set_formant_band", R"({"band": 64, "cents": 5000})"));
  // 5000 cents are held to the limit of 1200, not refused.
  EXPECT_EQ(f.sound(f.b).formant_band_cents[63], 1200.0f);
  EXPECT_EQ(error_text(run(f.st, "sound_editor.set_formant_band", R"({"band": 65, "cents": 1})")),
            "invalid arguments: bad band");
  // A negative limit is read by its size rather than as an empty interval.
  f.st.render.sound.formant_env_max_cents = -300.0f;
  ASSERT_TRUE(run(f.st, "sound_editor.set_formant_band", R"({"band": 1, "cents": -900})"));
  // With the limit read as 300, -900 stops at -300.
  EXPECT_EQ(f.sound(f.a).formant_band_cents[0], -300.0f);
}

TEST(SoundCopySpectrum, TheChosenNotesAgainstTheSourcesMean) {
  ProjectState st = new_project_state(48000);
  const std::uint32_t other = test::add_source(st, {{.id = 1, .start = 0, .end = 100}});
  const std::uint32_t tone = test::add_tone_source(st, 10);

  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum")), "no notes selected");
  // Note 77 does not exist, and a choice that matches nothing is the same error as no choice.
  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum", R"({"notes": [77]})")),
            "no notes selected");
  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum", R"({"source": 55})")),
            "invalid arguments: no source");
  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum", R"({"area": "mid"})")),
            "invalid arguments: bad area mid");
  // An analysis is given and the audio taken away, so that the missing audio is the only thing
  // left to complain about.
  find_source(st.document, other)->detection = std::make_shared<DetectionData>();
  st.source_audio.erase(other);
  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum", R"({"notes": [1]})")),
            "the source audio is not loaded");
  st.source_audio[tone].reset();
  find_source(st.document, tone)->detection.reset();
  st.source_audio.erase(tone);
  test::add_tone_source(st, 20);  // a fresh copy to measure
  // The new source is appended, so it is the last in the list; its notes are 20 and 21.
  const std::uint32_t measured = st.document.sources.back().id;
  // The reverse of the case before: the audio stays and only the analysis goes.
  find_source(st.document, measured)->detection.reset();
  EXPECT_EQ(error_text(run(st, "sound_editor.copy_spectrum", R"({"notes": [20]})")),
            "the source has no analysis");

  ProjectState s2 = new_project_state(48000);
  const std::uint32_t id = test::add_tone_source(s2, 1);
  // With a source named, an empty choice of notes gets its own message instead of "no notes
  // selected".
  EXPECT_EQ(error_text(run(s2, "sound_editor.copy_spectrum", R"({"source": 1})")),
            "the selected notes have no measured spectrum");
  find_source(s2.document, id)->sound.below_db = -5.0f;
  // The second half, harmonic 3 up 6 dB there: about 3 dB above the mean.
  s2.document.selection = {2, 999};
  const auto r = run(s2, "sound_editor.copy_spectrum", R"({"area": "lo"})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"area":"lo","notes":1,"source":1})");
  const SoundEditorSettings& s = find_source(s2.document, id)->sound;
  // Harmonic 3 has amplitude 1 in the first half and 2 in the second. Against the mean amplitude
  // of 1.5 that is 20 * log10(2 / 1.5) = 2.5 dB, and against a mean taken in dB it is 3; both lie
  // inside the tolerance.
  EXPECT_NEAR(s.lo_register_db[2], 2.5f, 1.0f);
  // Harmonic 1 is equally loud in both halves, so it does not stand out from the mean.
  EXPECT_NEAR(s.lo_register_db[0], 0.0f, 0.5f);
  EXPECT_EQ(s.below_db, -5.0f);  // "<" is never changed
  EXPECT_EQ(s.harmonics_db, std::vector<float>(64, 0.0f));
}

}  // namespace
}  // namespace nv
