// The named readers of the preview mode, playback character and level law:
// names and single-key objects read, numbers, null and unknown names refused
// with the messages users see.

#include "model/document/playback_readers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace nv {
namespace {

// The variant's position on success, else the error message.
using Reader = std::function<std::string(std::string_view)>;

// Decode is a template argument, so each instantiation is a plain function of one string_view that
// fits Reader. The outcomes stay distinct: "parse: " marks row text that is not JSON, a bare
// message is the decoder's refusal, and "#" with a number is success.
template <auto Decode>
std::string read_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().message;
  auto r = Decode(std::move(*v));
  if (!r) return r.error().message;
  // The wanted numbers depend on enumerator order. "sibilance" gives "#5" because it is sixth in
  // the list of names, counted from zero, so reordering or inserting an enumerator breaks rows
  // here.
  return "#" + std::to_string(static_cast<int>(*r));
}

const Reader mode = read_text<decode_preview_mode>;
const Reader character = read_text<decode_playback_character>;
const Reader law = read_text<decode_level_law>;

TEST(PlaybackReaders, ReadNamesAndRefuseEverythingElse) {
  struct Case {
    const char* name;
    // Refers to one of the three readers above, so no std::function is copied for each row.
    const Reader& read;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"mode by name", mode, R"("synth")", "#1"},
      {"mode last", mode, R"("sibilance")", "#5"},
      {"mode single key", mode, R"({"formants": null})", "#4"},
      {"mode content", mode, R"({"synth": 1})", "invalid type: integer `1`, expected unit"},
      {"mode two keys", mode, R"({"off": null, "synth": null})",
       "invalid value: map, expected map with a single key"},
      {"mode empty map", mode, "{}", "invalid value: map, expected map with a single key"},
      {"mode unknown", mode, R"("formant")",
       "unknown variant `formant`, expected one of `off`, `synth`, `tempo`, `pitch`, "
       "`formants`, `sibilance`"},
      {"mode null", mode, "null", "invalid type: null, expected string or map"},
      {"character crisp", character, R"("crisp")", "#1"},
      {"character case", character, R"("Crisp")",
       "unknown variant `Crisp`, expected `smooth` or `crisp`"},
      {"character number", character, "1", "invalid type: integer `1`, expected string or map"},
      {"law by name", law, R"("log_blend")", "#2"},
      {"law single key", law, R"({"median_level": null})", "#1"},
      {"law number", law, "0", "invalid type: integer `0`, expected string or map"},
      {"law unknown", law, R"("mean")",
       "unknown variant `mean`, expected one of `linear_mean`, `median_level`, `log_blend`"},
      {"law array", law, R"(["log_blend"])", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares by content, since the left side is a std::string. EXPECT lets the remaining rows
    // run after a mismatch, and the trace above names the row that failed.
    EXPECT_EQ(c.read(c.text), c.want);
  }
}

}  // namespace
}  // namespace nv
