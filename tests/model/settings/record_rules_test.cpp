// The reading and writing rules every settings record follows, checked once on
// fixture records that hold each field kind: both forms, unknown keys refused
// or skipped, defaulted and required fields, every message with its found
// text, the words of each number kind, layered defaults, null against absent,
// and round trips.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"
#include "support/read_cases.hpp"

namespace nv {
namespace {

// The nested record inside Section. It has its own key list, so an unknown key inside it is
// answered with `gain` and not with Section's names.
struct Inner {
  double gain = 1.0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Every key optional; unknown keys refused.
struct Section {
  // The defaults in this record are mostly distinct, non-zero values, so a field that kept its
  // default can be told from one that was zeroed or filled from a neighbour.
  double ratio = 0.5;
  float level = 2.0f;
  std::uint32_t count = 7;
  std::uint64_t size = 9;
  bool on = true;
  std::string label = "x";
  std::vector<double> points;
  std::optional<std::array<double, 2>> pair;
  // Unlike pair, this optional starts with a value. That is what makes a null in the input
  // distinguishable from a missing key: null gives an empty optional, absence gives 3.0.
  std::optional<double> limit = 3.0;
  Inner inner;
  RenderEngine engine = RenderEngine::harmonic;
  // Lets the round-trip test compare whole records in one step, which also relies on the
  // comparison in Inner. A new field joins the comparison by itself, but it must also be added to
  // json_record to survive a round trip.
  friend bool operator==(const Section&, const Section&) = default;
};

// Required fields, unknown keys skipped.
struct Pinned {
  // The two required fields come before the defaulted n, so an array may stop after two elements
  // but not after one.
  double at = 0.0;
  bool flag = false;
  std::uint32_t n = 0;
  friend bool operator==(const Pinned&, const Pinned&) = default;
};

// One field: the singular element word, and the one-name list.
struct Single {
  double only = 0.0;
  friend bool operator==(const Single&, const Single&) = default;
};

// The other integer widths, and the fixed-size groups: a pair and a triple
// (tuples) against an array of four, whose messages differ.
struct Widths {
  std::uint8_t tonic = 0;
  std::int32_t offset = 0;
  std::int64_t position = 0;
  // Same C++ type as Section::size, but registered without the usize option, so its messages say
  // u64 where those of size say usize.
  std::uint64_t poll = 0;
  std::pair<double, double> band{1.0, 2.0};
  std::tuple<double, double, double> triple{1.0, 2.0, 3.0};
  std::array<double, 4> quad{};
  friend bool operator==(const Widths&, const Widths&) = default;
};

// No fields at all, unknown keys refused.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

// The Tag parameter holds no data and serves to pick the overload for a type. These functions sit
// in the same namespace as the records, where argument-dependent lookup through Tag<Inner> can
// find them.
constexpr auto json_record(json::Tag<Inner>) {
  return json::record<Inner>({.name = "Inner", .unknown_keys = json::UnknownKeys::refuse},
                             json::field("gain", &Inner::gain));
}
constexpr auto json_record(json::Tag<Section>) {
  using S = Section;
  // Field order is part of the behaviour: it maps array elements to members and sets the order of
  // names in the unknown-key message. Moving a field means changing section_keys and the array
  // rows too.
  return json::record<S>({.name = "Section", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("ratio", &S::ratio), json::field("level", &S::level),
                         json::field("count", &S::count),
                         json::field("size", &S::size, {.usize = true}), json::field("on", &S::on),
                         json::field("label", &S::label), json::field("points", &S::points),
                         json::field("pair", &S::pair), json::field("limit", &S::limit),
                         json::field("inner", &S::inner), json::field("engine", &S::engine));
}
constexpr auto json_record(json::Tag<Pinned>) {
  // No unknown_keys is given here, so this record relies on the default rule, which skips them.
  // Presence is likewise left out for n, which makes it optional.
  return json::record<Pinned>({.name = "Pinned"},
                              json::field("at", &Pinned::at, {.presence = json::required}),
                              json::field("flag", &Pinned::flag, {.presence = json::required}),
                              json::field("n", &Pinned::n));
}
constexpr auto json_record(json::Tag<Single>) {
  return json::record<Single>({.name = "Single", .unknown_keys = json::UnknownKeys::refuse},
                              json::field("only", &Single::only, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<Widths>) {
  using W = Widths;
  return json::record<W>({.name = "Widths", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("tonic", &W::tonic), json::field("offset", &W::offset),
                         json::field("position", &W::position), json::field("poll", &W::poll),
                         json::field("band", &W::band), json::field("triple", &W::triple),
                         json::field("quad", &W::quad));
}
constexpr auto json_record(json::Tag<Empty>) {
  return json::record<Empty>({.name = "Empty", .unknown_keys = json::UnknownKeys::refuse});
}

// Must list the same names in the same order as the fields registered for Section, since the tests
// join it to "unknown field ..." and compare the full message.
constexpr const char* section_keys =
    "expected one of `ratio`, `level`, `count`, `size`, `on`, `label`, `points`, `pair`, "
    "`limit`, `inner`, `engine`";

TEST(RecordRules, FoundTextsAndNumberKinds) {
  // An integer outside the range is an invalid value, while a number written with a fraction is an
  // invalid type even when whole: for count, 4294967296 fails the first way and 3.0 the second.
  // The f64 and f32 fields take integers too; -16777217 is -(2^24 + 1), which a 32-bit float
  // cannot hold exactly, so that row covers rounding.
  test::expect_reads<Section>({
      {"null", R"({"ratio": null})", "invalid type: unit value, expected f64"},
      {"boolean", R"({"ratio": true})", "invalid type: boolean `true`, expected f64"},
      {"string", R"({"ratio": "1.5"})", "invalid type: string \"1.5\", expected f64"},
      {"escaped string", R"({"ratio": "a\"b\\c\n"})",
       "invalid type: string \"a\\\"b\\\\c\\n\", expected f64"},
      {"sequence", R"({"ratio": [1]})", "invalid type: sequence, expected f64"},
      {"map", R"({"ratio": {}})", "invalid type: map, expected f64"},
      {"integer for f64", R"({"ratio": 3})", ""},
      {"integer for f32", R"({"level": -16777217})", ""},
      {"u32 top", R"({"count": 4294967295})", ""},
      {"u32 above", R"({"count": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"({"count": -1})", "invalid value: integer `-1`, expected u32"},
      {"u32 whole float", R"({"count": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {"u32 string", R"({"count": "3"})", "invalid type: string \"3\", expected u32"},
      {"u64 whole float", R"({"size": 3.0})", "invalid type: floating point `3.0`, expected usize"},
      {"u64 negative", R"({"size": -1})", "invalid value: integer `-1`, expected usize"},
      {"shortest float", R"({"size": 0.1})", "invalid type: floating point `0.1`, expected usize"},
      {"bool from number", R"({"on": 1})", "invalid type: integer `1`, expected a boolean"},
      {"text from number", R"({"label": 1})", "invalid type: integer `1`, expected a string"},
      {"list from map", R"({"points": {}})", "invalid type: map, expected a sequence"},
      {"list null", R"({"points": null})", "invalid type: unit value, expected a sequence"},
      {"array of two short", R"({"pair": [1]})", "invalid length 1, expected an array of length 2"},
      {"enumeration number", R"({"engine": 2})",
       "invalid type: integer `2`, expected string or map"},
      {"enumeration two keys", R"({"engine": {"psola": null, "auto": null}})",
       "invalid value: map, expected map with a single key"},
      {"enumeration content", R"({"engine": {"psola": 0}})",
       "invalid type: integer `0`, expected unit"},
      {"enumeration empty content", R"({"engine": {"psola": {}}})",
       "invalid type: map, expected unit"},
      {"enumeration case", R"({"engine": "Psola"})",
       "unknown variant `Psola`, expected one of `auto`, `psola`, `harmonic`, `resample`"},
  });
  // The rows sit on the edges of each width: 255 and 256 for u8, -2^31 and one below for i32, 2^63
  // as the first integer too large for i64. For the groups, a short array names the expected tuple
  // or array size, while a long one gives the same "fewer elements" text for both kinds.
  test::expect_reads<Widths>({
      {"u8 top", R"({"tonic": 255})", ""},
      {"u8 above", R"({"tonic": 256})", "invalid value: integer `256`, expected u8"},
      {"u8 negative", R"({"tonic": -1})", "invalid value: integer `-1`, expected u8"},
      {"u8 whole float", R"({"tonic": 2.0})", "invalid type: floating point `2.0`, expected u8"},
      {"i32 bottom", R"({"offset": -2147483648})", ""},
      {"i32 above", R"({"offset": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 below", R"({"offset": -2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"i32 whole float", R"({"offset": 1.0})", "invalid type: floating point `1.0`, expected i32"},
      {"i64 bottom", R"({"position": -9223372036854775808})", ""},
      {"i64 above", R"({"position": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"u64 top", R"({"poll": 18446744073709551615})", ""},
      {"u64 negative", R"({"poll": -1})", "invalid value: integer `-1`, expected u64"},
      {"pair", R"({"band": [1, 2.5]})", ""},
      {"pair short", R"({"band": [1]})", "invalid length 1, expected a tuple of size 2"},
      {"pair long", R"({"band": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {"pair not an array", R"({"band": 5})",
       "invalid type: integer `5`, expected a tuple of size 2"},
      {"pair element", R"({"band": [1, "x"]})", "invalid type: string \"x\", expected f64"},
      {"triple short", R"({"triple": [1, 2]})", "invalid length 2, expected a tuple of size 3"},
      {"triple long", R"({"triple": [1, 2, 3, 4]})",
       "invalid length 4, expected fewer elements in array"},
      {"array short", R"({"quad": [1, 2, 3]})", "invalid length 3, expected an array of length 4"},
      {"array long", R"({"quad": [1, 2, 3, 4, 5]})",
       "invalid length 5, expected fewer elements in array"},
      {"array not an array", R"({"quad": 1})",
       "invalid type: integer `1`, expected an array of length 4"},
  });
  auto f = json::read<Section>(json::parse(R"({"level": 0.1, "ratio": 3})").value()).value();
  // The expected value is the float literal. Comparing with the double 0.1 would fail, because
  // widening 0.1f does not give the nearest double to 0.1.
  EXPECT_EQ(f.level, 0.1f);
  EXPECT_EQ(f.ratio, 3.0);
  // An integer becomes the nearest 32-bit float directly, not by way of a
  // double: 2^54 + 2^30 + 1 rounds up to 2^54 + 2^31, where the double
  // (2^54 + 2^30) would then round, to even, down to 2^54.
  auto direct = json::read<Section>(json::parse(R"({"level": 18014399583223809})").value());
  ASSERT_TRUE(direct.has_value());
  // At this size neighbouring floats are 2^31 apart, so 2^54 + 2^30 is exactly halfway and the
  // final 1 decides the direction. Doubles are 4 apart here and drop that 1.
  EXPECT_EQ(direct->level, 18014400656965632.0f);
  auto nested = json::read<Section>(json::parse(R"({"inner": {"gain": "x"}})").value());
  ASSERT_FALSE(nested.has_value());
  // The path runs from the outer key to the inner one, joined by a dot. It is kept apart from the
  // message, which is the same text a top-level f64 field gives.
  EXPECT_EQ(nested.error().path, "inner.gain");
}

TEST(RecordRules, FormsKeysAndDefaults) {
  // A named string, so the pointer taken from it below stays valid. The strings built inside the
  // rows are temporaries that live until the expect_reads call ends; moving those rows into a
  // named table would leave dangling pointers.
  const std::string unknown = std::string("unknown field `zoom`, ") + section_keys;
  // Keys of a parsed object are visited in sorted order, whatever order they were written in. With
  // `ratio` and `count` both faulty, `count` is reported; `aaa` is refused before a bad `ratio`,
  // but `zzz` comes after it. In an array, elements are read by position before the length is
  // judged: -4 is the fourth element and so lands in size, and its fault is reported ahead of the
  // length 12 against eleven fields.
  test::expect_reads<Section>({
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"short array", "[1, 2]", ""},
      {"unknown refused", R"({"zoom": 1})", unknown.c_str()},
      {"case matters", R"({"Ratio": 1})",
       (std::string("unknown field `Ratio`, ") + section_keys).c_str()},
      {"nested refuses too", R"({"inner": {"gainx": 1}})",
       "unknown field `gainx`, expected `gain`"},
      {"long array", "[1, 2, 3, 4, true, \"a\", [], null, null, {}, \"auto\", 0]",
       "invalid length 12, expected fewer elements in array"},
      {"not a record", "null", "invalid type: unit value, expected struct Section"},
      {"sorted keys: first sorting fault wins", R"({"ratio": "a", "count": "b"})",
       "invalid type: string \"b\", expected u32"},
      {"two unknown keys", R"({"zzz": 1, "aaa_unknown": 2})",
       (std::string("unknown field `aaa_unknown`, ") + section_keys).c_str()},
      {"unknown key sorting first", R"({"aaa": 1, "ratio": "x"})",
       (std::string("unknown field `aaa`, ") + section_keys).c_str()},
      {"unknown key sorting last", R"({"zzz": 1, "ratio": "x"})",
       "invalid type: string \"x\", expected f64"},
      {"long array with a faulty element",
       "[1, 2, 3, -4, true, \"a\", [], null, null, {}, \"auto\", 0]",
       "invalid value: integer `-4`, expected usize"},
      {"nested fault alone", R"({"inner": {"gain": "x"}})",
       "invalid type: string \"x\", expected f64"},
      {"f32 from a negative integer", R"({"level": -1})", ""},
  });
  // Missing fields are looked for after the given ones are read, so a bad n is reported although
  // `at` is absent too. They are then reported in registration order, `at` before `flag`. The
  // length message counts all three fields, although an array needs just the two required ones.
  test::expect_reads<Pinned>({
      {"unknown skipped", R"({"at": 1, "flag": true, "whatever": [1, {"x": null}]})", ""},
      {"first missing in order", R"({"n": 1})", "missing field `at`"},
      {"second missing", R"({"at": 1})", "missing field `flag`"},
      {"fault before missing", R"({"n": -1})", "invalid value: integer `-1`, expected u32"},
      {"array short of required", "[1]",
       "invalid length 1, expected struct Pinned with 3 elements"},
      {"array with defaulted tail", "[1, false]", ""},
  });
  // With one field the message must say "1 element" and name the single key without "one of".
  test::expect_reads<Single>({
      {"singular element", "[]", "invalid length 0, expected struct Single with 1 element"},
      {"one name", R"({"x": 1})", "unknown field `x`, expected `only`"},
  });
  // With no fields there are no names to offer, so the unknown-key message has its own wording,
  // and an array of one element is already too long.
  test::expect_reads<Empty>({
      {"no fields", "{}", ""},
      {"no names to list", R"({"x": 1})", "unknown field `x`, there are no fields"},
      {"no room in the array", "[1]", "invalid length 1, expected fewer elements in array"},
  });
}

TEST(RecordRules, NullAgainstAbsentAndLayeredDefaults) {
  // An optional given null is empty even where its default is set; absent, it keeps it.
  EXPECT_FALSE(json::read<Section>(json::parse(R"({"limit": null})").value())->limit.has_value());
  // The optional is compared directly with 3.0, which fails for an empty optional as well as for a
  // different number.
  EXPECT_EQ(json::read<Section>(json::Value::object())->limit, 3.0);

  // Reading over a base layers: absent keys keep the base, a nested record given
  // is read into its own fresh default.
  Section base;
  // Both base values differ from the member defaults of 0.5 and 1.0, so the checks below fail if
  // the read starts from a fresh Section.
  base.ratio = 0.9;
  base.inner.gain = 4.0;
  auto layered = json::read<Section>(json::parse(R"({"count": 1})").value(), base).value();
  EXPECT_EQ(layered.ratio, 0.9);
  EXPECT_EQ(layered.inner.gain, 4.0);
  EXPECT_EQ(layered.count, 1u);

  // A failed read leaves the caller's record as it was and returns nothing partial.
  auto failed = json::read<Section>(json::parse(R"({"count": 2, "size": -1})").value(), base);
  // `count` sorts before `size`, so the valid 2 is read before -1 causes the failure. The check on
  // base.count then shows that this earlier value did not reach the caller's record.
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(base.count, 7u);
}

TEST(RecordRules, RoundTripsAndNonFinite) {
  Section s;
  // Neither 0.1 nor 0.3f has an exact binary form, so they show whether the written digits are
  // enough to get the same bits back.
  s.ratio = 0.1;
  s.level = 0.3f;
  s.points = {1.0, -2.5};
  s.pair = std::array<double, 2>{0.5, 2.0};
  // The empty optional has to be written out as null. If the key were left out, reading would
  // restore the default 3.0 and the equality checks below would fail.
  s.limit = std::nullopt;
  s.engine = RenderEngine::resample;

  // Compact output matters to the searches below, whose patterns have no space after a colon or
  // comma.
  auto text = json::write_text(s, {.pretty = false}).value();
  // Checks the direct text route, and the next line the route through a value tree. Each must
  // rebuild the whole record, unset optional included.
  EXPECT_EQ(json::read_text<Section>(text).value(), s);
  EXPECT_EQ(json::read<Section>(json::write_value(s).value()).value(), s);
  // Shortest text of each float, ".0" kept on whole numbers; a 32-bit float is
  // widened in the value tree.
  EXPECT_NE(text.find("\"ratio\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"level\":0.3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"points\":[1.0,-2.5]"), std::string::npos) << text;
  // The tree holds the double equal to 0.3f, so its shortest text is longer than the 0.3 that
  // write_text gives for the same field.
  EXPECT_EQ(json::write_value(s).value()["level"].dump(), "0.30000001192092896");

  // NaN is unequal to itself, so the record can no longer be checked with ==. The test looks at
  // the written tree instead: JSON has no NaN, and the value becomes null.
  s.ratio = std::numeric_limits<double>::quiet_NaN();
  json::Value written = json::write_value(s).value();
  EXPECT_TRUE(written["ratio"].is_null());
  auto back = json::read<Section>(std::move(written));
  ASSERT_FALSE(back.has_value());
  // The write succeeds but does not round-trip: ratio is a plain double, not an optional, so the
  // null is refused on reading.
  EXPECT_EQ(back.error().message, "invalid type: unit value, expected f64");
  EXPECT_EQ(back.error().path, "ratio");
}

TEST(RecordRules, TextAgainstValueTree) {
  // A parsed object keeps the later of two equal keys; the text reader sees both.
  const char* twice = R"({"count": 1, "count": 2})";
  // The first value is already gone when the record reader sees the tree, so no duplicate can be
  // reported on this route.
  EXPECT_EQ(json::read<Section>(json::parse(twice).value())->count, 2u);
  auto text = json::read_text<Section>(twice);
  ASSERT_FALSE(text.has_value());
  // Counting from 1, column 21 is the colon right after the second `count`, so the fault is placed
  // at the repeated key and not at its value. text() includes the position, unlike the message
  // compared in other tests.
  EXPECT_EQ(text.error().text(), "duplicate field `count` at line 1 column 21");
  // A too-long array read from text is the reader's own "trailing characters".
  auto long_text = json::read_text<Pinned>("[1, true, 2, 3]");
  ASSERT_FALSE(long_text.has_value());
  // Pinned takes three elements, so the fourth is what trails. The text reader meets it without
  // knowing the array's length, whereas the same fault in a value tree is reported as "invalid
  // length" with the count.
  EXPECT_EQ(long_text.error().message, "trailing characters");
}

}  // namespace
}  // namespace nv
