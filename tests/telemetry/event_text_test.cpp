// The vocabulary of usage statistics: the event-text filter, host display
// names and error kinds, each a table of cases around its order rules.

#include "telemetry/event_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nv::telemetry {
namespace {

TEST(EventText, FilterPassesIdentifierTextsAndRefusesAnyOtherCharacter) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"edit.set_pitch_offset", "edit.set_pitch_offset"},
      {"Abc 09 #+-./:_", "Abc 09 #+-./:_"},
      {"", ""},
      {"caf\xC3\xA9", ""},  // one accented letter
      {"a,b", ""},          // a comma
      {"line\nbreak", ""},  // a control character
      {"tab\there", ""},
      {"quote\"d", ""},
      {"  blanks kept  ", "  blanks kept  "},  // not trimmed
      {std::string(150, 'x'), std::string(100, 'x')},
      {std::string(100, 'y'), std::string(100, 'y')},
      {std::string(99, 'z') + ",", ""},  // a refused character past the cut still refuses
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_event_text(c.text), c.expected) << c.text;
}

TEST(EventText, HostNamesTakeTheFirstNeedleInTableOrder) {
  struct Case {
    const char* exe;
    const char* expected;
  };
  const Case cases[] = {
      {"REAPER.exe", "Reaper"},
      {"rEaPeR64", "Reaper"},
      {"FL64.exe", "FL Studio"},
      {"Ableton Live 12 Suite.exe", "Ableton Live"},
      {"Live 11 Suite.exe", "Ableton Live"},  // the "live 1" row alone
      {"Harrison Mixbus 10.exe", "Mixbus"},   // "mixbus" row before "harrison"
      {"harrison.exe", "Mixbus"},
      {"Cakewalk Sonar.exe", "Cakewalk"},  // "cakewalk" before "sonar"
      {"Sonar.exe", "Cakewalk Sonar"},
      {"Cubase14.exe", "Cubase"},
      {"norvane-vantone.exe", "Norvane - Vantone"},  // the long name before "norvane"
      {"norvane.exe", "Norvane"},
      {"bash", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_name_from_exe(c.exe), c.expected) << c.exe;
  EXPECT_EQ(host_app_name(), "other");  // the test program's own name matches no host
}

TEST(EventText, OnlyHostTableNamesCountAsDisplayNames) {
  EXPECT_TRUE(is_host_display_name("Reaper"));
  EXPECT_TRUE(is_host_display_name("other"));
  EXPECT_FALSE(is_host_display_name("reaper"));
  EXPECT_FALSE(is_host_display_name("/home/alice/bin/reaper"));
}

TEST(EventText, ErrorKindsFollowTheTableOrder) {
  using K = FeatureErrorKind;
  struct Case {
    const char* message;
    K expected;
  };
  const Case cases[] = {
      {"Access is denied. (os error 5)", K::io},         // row 3 first
      {"failed to read header: timed out", K::timeout},  // time-outs come first
      {"TIMEOUT while waiting", K::timeout},
      {"render failed: invalid buffer", K::render},  // "render" before "invalid"
      {"there is no source", K::invalid_input},      // only "no "
      {"the answer is no", K::internal},             // "no" at the end is no match
      {"Bad input", K::invalid_input},
      {"plugin could not start", K::plugin_load},
      {"Connection reset", K::network},
      {"Scale File broken", K::io},
      {"something odd happened", K::internal},
      {"\xE2\x84\xAA", K::internal},  // Kelvin sign lower-cases to "k"
      {"BAD \xE2\x84\xAA", K::invalid_input},
      {"UN\xE2\x84\xAANOWN", K::invalid_input},  // "unknown" through the Kelvin sign
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error_kind(c.message), c.expected) << c.message;
}

TEST(EventText, CancellationNeedsTheWholeWordInEitherSpelling) {
  EXPECT_TRUE(is_cancellation_message("Detection CANCELLED by user"));
  EXPECT_TRUE(is_cancellation_message("canceled"));
  EXPECT_FALSE(is_cancellation_message("press cancel to stop"));
  EXPECT_FALSE(is_cancellation_message(""));
}

TEST(EventText, ErrorKindTextsFollowTheEnumeration) {
  const char* texts[] = {"io",     "timeout", "invalid_input", "plugin_load",
                         "render", "network", "internal"};
  for (std::size_t i = 0; i < all_error_kinds.size(); ++i) {
    EXPECT_EQ(error_kind_text(all_error_kinds[i]), texts[i]);
  }
}

}  // namespace
}  // namespace nv::telemetry
