// The record engine on small records of its own: reader errors over both
// reading positions, writers, round trips, schemas.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/json/json.hpp"
#include "model/json/named.hpp"
#include "model/json/walk.hpp"
#include "support/read_cases.hpp"
#include "support/schema_judge.hpp"

namespace nv::engine_test {

enum class Shape : std::uint8_t { round, square, long_thin };

// The order here is the order of names in the reader's "expected one of" message, and names match
// exactly, so "Round" is refused. Only long_thin has a description, which gives it a schema entry
// of its own while the two plain names share one: two entries for three names.
constexpr auto json_enum(json::Tag<Shape>) {
  return json::enumeration<Shape>(
      {.name = "Shape", .description = "A shape."}, json::variant("round", Shape::round),
      json::variant("square", Shape::square),
      json::variant("long_thin", Shape::long_thin, "Longer than wide."));
}

struct Inner {
  float level = 0.5f;
  std::uint32_t count = 3;
};

constexpr auto json_record(json::Tag<Inner>) {
  return json::record<Inner>({.name = "Inner"}, json::field("level", &Inner::level),
                             json::field("count", &Inner::count));
}

// Exercises every presence rule, an alias, an omission rule and a read base.
struct Sample {
  std::uint32_t id = 0;     // required
  std::uint32_t rules = 7;  // absent reads 6, written only when not 6
  std::string name = "x";   // alias "label"
  double pitch = 440.0;
  float gain = 0.1f;
  bool mute = false;
  std::vector<std::uint64_t> ids;
  std::optional<std::int64_t> start;  // required in the array form
  Inner inner;
  Shape shape = Shape::round;
  std::array<double, 2> pair{0, 0};
  std::uint64_t next = 1;  // required
};

// One description serves the readers, the writers, the float walk and the schema. The order of the
// fields is the order of the text writer and also the place of each value in the array form, so a
// field inserted in the middle moves the later ones. Counted from 0, start is element 7 and next
// element 11; the invalid length messages in the tests rest on these numbers.
constexpr auto json_record(json::Tag<Sample>) {
  return json::record<Sample>(
      {.name = "Sample", .description = "A sample record."},
      json::field("id", &Sample::id, {.presence = json::required}),
      json::field("rules", &Sample::rules).omit_when(+[](const std::uint32_t& r) {
        // The omitted value must be the one json_read_base sets. A record with rules 6 is written
        // without the key and read back from the base as 6; if the two differed, a round trip
        // would change the value without any error.
        return r == 6;
      }),
      json::field("name", &Sample::name, {.aliases = {"label"}}),
      json::field("pitch", &Sample::pitch, {.description = "Hz."}),
      json::field("gain", &Sample::gain), json::field("mute", &Sample::mute),
      json::field("ids", &Sample::ids),
      json::field("start", &Sample::start, {.presence = json::required_in_array}),
      json::field("inner", &Sample::inner), json::field("shape", &Sample::shape),
      json::field("pair", &Sample::pair),
      json::field("next", &Sample::next, {.presence = json::required, .usize = true}));
}

// Reading starts from this value and not from a plain Sample, so an absent rules key gives 6 while
// a new Sample holds 7. The schema's default for rules agrees with this base too.
Sample json_read_base(json::Tag<Sample>) {
  Sample s;
  s.rules = 6;
  return s;
}

bool operator==(const Inner& a, const Inner& b) {
  return a.level == b.level && a.count == b.count;
}
// The members are listed by hand: a field added to Sample but not here would be ignored by the
// round trip tests, which would then pass even if a reader or writer lost it. Floats are compared
// exactly, without a tolerance.
bool operator==(const Sample& a, const Sample& b) {
  return a.id == b.id && a.rules == b.rules && a.name == b.name && a.pitch == b.pitch &&
         a.gain == b.gain && a.mute == b.mute && a.ids == b.ids && a.start == b.start &&
         a.inner == b.inner && a.shape == b.shape && a.pair == b.pair && a.next == b.next;
}

// The members are a and b but the keys are alpha and beta, and the messages use the keys. No field
// is required, so an empty object and an empty array both read as the defaults, and a key of
// another name is an error instead of being skipped.
struct Strict {
  double a = 0;
  double b = 0;
};
constexpr auto json_record(json::Tag<Strict>) {
  return json::record<Strict>({.name = "Strict", .unknown_keys = json::UnknownKeys::refuse},
                              json::field("alpha", &Strict::a), json::field("beta", &Strict::b));
}

// More fields than one word of the reader's seen-keys bits holds: the keys on
// either side of a word edge are told apart, and the last field is required.
// clang-format off
#define NV_WIDE_FIELDS(X) \
  X(f00) X(f01) X(f02) X(f03) X(f04) X(f05) X(f06) X(f07) X(f08) X(f09) \
  X(f10) X(f11) X(f12) X(f13) X(f14) X(f15) X(f16) X(f17) X(f18) X(f19) \
  X(f20) X(f21) X(f22) X(f23) X(f24) X(f25) X(f26) X(f27) X(f28) X(f29) \
  X(f30) X(f31) X(f32) X(f33) X(f34) X(f35) X(f36) X(f37) X(f38) X(f39) \
  X(f40) X(f41) X(f42) X(f43) X(f44) X(f45) X(f46) X(f47) X(f48) X(f49) \
  X(f50) X(f51) X(f52) X(f53) X(f54) X(f55) X(f56) X(f57) X(f58) X(f59) \
  X(f60) X(f61) X(f62) X(f63) X(f64) X(f65) X(f66) X(f67) X(f68) X(f69)
// clang-format on
struct Wide {
// The list of names is expanded twice, here into int members and below into their descriptions, so
// both have the same 70 names in the same order. Counted from 0, f63 is the last field in the
// first 64 bits, f64 the first in the next, and last is field 70.
#define NV_WIDE_MEMBER(n) int n = 0;
  NV_WIDE_FIELDS(NV_WIDE_MEMBER)
#undef NV_WIDE_MEMBER
  int last = 0;
};
constexpr auto json_record(json::Tag<Wide>) {
// The key is made from the member's name, so the two cannot drift apart. Each expansion ends in a
// comma, so another argument has to follow the list in the call below.
#define NV_WIDE_FIELD(n) json::field(#n, &Wide::n),
  return json::record<Wide>({.name = "Wide"},
                            NV_WIDE_FIELDS(NV_WIDE_FIELD)
                                json::field("last", &Wide::last, {.presence = json::required}));
#undef NV_WIDE_FIELD
}
#undef NV_WIDE_FIELDS

struct NoArgs {};
constexpr auto json_record(json::Tag<NoArgs>) {
  return json::record<NoArgs>({.name = "NoArgs", .null_as_empty = true});
}

struct Args {
  std::string select;
  double value = 0;
  bool relative = false;
};
// The described name is Amount, not the type's, and the messages use it. Null counts as an empty
// object, which still lacks the required value key, so it is answered with a missing field and not
// with a wrong type. In the array form value is element 1: one element is too few, two are enough.
constexpr auto json_record(json::Tag<Args>) {
  return json::record<Args>({.name = "Amount", .null_as_empty = true},
                            json::field("select", &Args::select),
                            json::field("value", &Args::value, {.presence = json::required}),
                            json::field("relative", &Args::relative));
}

using Case = test::ReadCase;
using test::tree_of;

// The text reader's whole failure text, its position included.
template <class T>
std::string text_error(const char* text) {
  // An empty string stands for a successful read, so a table row whose expected text is empty
  // asserts that the input reads.
  auto r = json::read_text<T>(text);
  return r ? std::string() : r.error().text();
}

// Each case read from a value tree and from text gives its message (the
// text's without its position).
template <class T>
void expect_messages_both_ways(std::span<const Case> cases,
                               std::source_location where = std::source_location::current()) {
  // The location is a default argument, evaluated where this function is called. It is passed on
  // so that a failure can be reported at the calling test and not here.
  test::expect_reads<T>(cases, where);
  test::expect_text_reads<T>(cases, where);
}

TEST(JsonEngine, TreeReaderErrors) {
  // A short array is reported by the position of the first missing field that the array form
  // requires. The input [1] lacks elements 1 to 6 as well, but those have defaults; start, element
  // 7, is required, so the length given is 7, the same as for an input of seven elements. With
  // only next missing it is 11. A surplus element is counted: 13.
  const Case cases[] = {
      {"minimal object", R"({"id": 1, "next": 2})", ""},
      {"missing in declared order", R"({"name": "a"})", "missing field `id`"},
      {"missing later field", R"({"id": 1})", "missing field `next`"},
      {"unknown keys skipped unread", R"({"id": 1, "next": 2, "zz": [1, {"a": null}]})", ""},
      {"not a record", "null", "invalid type: unit value, expected struct Sample"},
      {"string for record", R"("all")", "invalid type: string \"all\", expected struct Sample"},
      {"fraction for u32", R"({"id": 1.5, "next": 2})",
       "invalid type: floating point `1.5`, expected u32"},
      {"whole float for u32", R"({"id": 2.0, "next": 2})",
       "invalid type: floating point `2.0`, expected u32"},
      {"exponent for u32", R"({"id": 1e3, "next": 2})",
       "invalid type: floating point `1000.0`, expected u32"},
      {"negative for u32", R"({"id": -1, "next": 2})", "invalid value: integer `-1`, expected u32"},
      {"too big for u32", R"({"id": 4294967296, "next": 2})",
       "invalid value: integer `4294967296`, expected u32"},
      {"usize word", R"({"id": 1, "next": -1})", "invalid value: integer `-1`, expected usize"},
      {"string for f64", R"({"id": 1, "next": 2, "pitch": "1.5"})",
       "invalid type: string \"1.5\", expected f64"},
      {"null for f64", R"({"id": 1, "next": 2, "pitch": null})",
       "invalid type: unit value, expected f64"},
      {"f32 beyond range", R"({"id": 1, "next": 2, "gain": 1e39})",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"bool from integer", R"({"id": 1, "next": 2, "mute": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"list element", R"({"id": 1, "next": 2, "ids": [1.5]})",
       "invalid type: floating point `1.5`, expected u64"},
      {"list not array", R"({"id": 1, "next": 2, "ids": 3})",
       "invalid type: integer `3`, expected a sequence"},
      {"optional null", R"({"id": 1, "next": 2, "start": null})", ""},
      {"nested record wrong kind", R"({"id": 1, "next": 2, "inner": true})",
       "invalid type: boolean `true`, expected struct Inner"},
      {"sorted keys: first fault wins", R"({"next": 2, "mute": 1, "id": 1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"duplicate via alias", R"({"id": 1, "next": 2, "name": "a", "label": "b"})",
       "duplicate field `name`"},
      {"enum unknown", R"({"id": 1, "next": 2, "shape": "Round"})",
       "unknown variant `Round`, expected one of `round`, `square`, `long_thin`"},
      {"enum one-key object", R"({"id": 1, "next": 2, "shape": {"square": null}})", ""},
      {"enum content", R"({"id": 1, "next": 2, "shape": {"square": 0}})",
       "invalid type: integer `0`, expected unit"},
      {"enum empty map", R"({"id": 1, "next": 2, "shape": {}})",
       "invalid value: map, expected map with a single key"},
      {"enum two keys", R"({"id": 1, "next": 2, "shape": {"round": null, "square": null}})",
       "invalid value: map, expected map with a single key"},
      {"enum number", R"({"id": 1, "next": 2, "shape": 2})",
       "invalid type: integer `2`, expected string or map"},
      {"fixed array short", R"({"id": 1, "next": 2, "pair": [1]})",
       "invalid length 1, expected an array of length 2"},
      {"fixed array long", R"({"id": 1, "next": 2, "pair": [1, 2, 3]})",
       "invalid length 3, expected fewer elements in array"},
      {"fixed array kind", R"({"id": 1, "next": 2, "pair": 7})",
       "invalid type: integer `7`, expected an array of length 2"},
      {"array form full", R"([1, 7, "n", 1, 0.5, true, [], null, [], "round", [1, 2], 9])", ""},
      {"array form: optional field needed by position", R"([1])",
       "invalid length 7, expected struct Sample with 12 elements"},
      {"array form: position of first required missing", R"([1, 7, "n", 1, 0.5, true, []])",
       "invalid length 7, expected struct Sample with 12 elements"},
      {"array form: required position of later field",
       R"([1, 7, "n", 1, 0.5, true, [], null, [], "round", [1, 2]])",
       "invalid length 11, expected struct Sample with 12 elements"},
      {"array form too long", R"([1, 7, "n", 1, 0.5, true, [], null, [], "round", [1, 2], 9, 0])",
       "invalid length 13, expected fewer elements in array"},
      {"array form: earlier fault wins",
       R"([1.5, 7, "n", 1, 0.5, true, [], null, [], "round", [1, 2], 9, 0])",
       "invalid type: floating point `1.5`, expected u32"},
  };
  // Only the tree reader runs on this table. A tree hands over its keys sorted, so the fault in id
  // comes before the one in mute although the text has them the other way round. The text reader
  // also words some failures differently, such as a number given for an enumeration.
  test::expect_reads<engine_test::Sample>(cases);
}

TEST(JsonEngine, UnknownKeyListsAndRecordsWithoutFields) {
  // The keys arrive sorted and reading stops at the first fault: aaa is refused before the bad
  // beta is seen, while the bad beta is reported before zzz is reached.
  const Case cases[] = {
      {"refused key, two names", R"({"gamma": 1})",
       "unknown field `gamma`, expected `alpha` or `beta`"},
      {"refused key sorts before faulty known key", R"({"beta": "x", "aaa": 1})",
       "unknown field `aaa`, expected `alpha` or `beta`"},
      {"faulty known key sorts first", R"({"zzz": 1, "beta": "x"})",
       "invalid type: string \"x\", expected f64"},
      {"empty object is defaults", "{}", ""},
      {"empty array is defaults", "[]", ""},
      {"one element too many", "[1, 2, 3]", "invalid length 3, expected fewer elements in array"},
  };
  test::expect_reads<engine_test::Strict>(cases);
  const Case no_args[] = {
      {"null", "null", ""},
      {"object with keys dropped", R"({"x": 1})", ""},
      {"empty array", "[]", ""},
      {"non-empty array", "[0]", "invalid length 1, expected fewer elements in array"},
      {"string", R"("x")", "invalid type: string \"x\", expected struct NoArgs"},
  };
  test::expect_reads<engine_test::NoArgs>(no_args);
  // The relative key sorts before value, so its integer is refused first though value has a wrong
  // type too. A key in another letter case is an unknown key, which is skipped here and leaves the
  // required one missing.
  const Case args[] = {
      {"null is an empty object", "null", "missing field `value`"},
      {"empty array", "[]", "invalid length 1, expected struct Amount with 3 elements"},
      {"one element", R"(["all"])", "invalid length 1, expected struct Amount with 3 elements"},
      {"two elements", R"(["all", 2])", ""},
      {"null for bool", R"({"select": "all", "value": 2, "relative": null})",
       "invalid type: unit value, expected a boolean"},
      {"relative sorts before value", R"({"value": "x", "relative": 3})",
       "invalid type: integer `3`, expected a boolean"},
      {"keys are case sensitive", R"({"Value": 2})", "missing field `value`"},
      {"boolean args", "true", "invalid type: boolean `true`, expected struct Amount"},
  };
  test::expect_reads<engine_test::Args>(args);
}

TEST(JsonEngine, RecordsWiderThanOneWordOfSeenKeys) {
  // f00 and f64 have the same place within their words, so a reader that mixed up the words would
  // take the second for a repeat of the first and report a duplicate. The case without last shows
  // that the check for required fields goes past the first word as well.
  const Case cases[] = {
      {"first and 65th field are distinct", R"({"f00": 1, "f64": 2, "last": 3})", ""},
      {"either side of the word edge", R"({"f63": 1, "f64": 2, "last": 3})", ""},
      {"required field past the edge", R"({"f00": 1, "f69": 2})", "missing field `last`"},
      {"only the required field", R"({"last": 1})", ""},
      {"repeated key past the edge", R"({"f64": 1, "last": 3, "f64": 2})", "duplicate field `f64`"},
  };
  test::expect_text_reads<engine_test::Wide>(cases);
  // A value tree holds no repeated key.
  test::expect_reads<engine_test::Wide>(std::span(cases).first(4));
  auto w = json::read_text<engine_test::Wide>(R"({"f63": 1, "f64": 2, "f69": 3, "last": 4})");
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->f63, 1);
  EXPECT_EQ(w->f64, 2);
  // This field was not in the text and stays 0, which shows that reading f64 did not write to its
  // neighbour.
  EXPECT_EQ(w->f65, 0);
  EXPECT_EQ(w->f69, 3);
  EXPECT_EQ(w->last, 4);
}

TEST(JsonEngine, TextReaderErrorsCarryPositions) {
  // Lines and columns count from 1. A wrong value is reported where it starts, a repeated key just
  // past its closing quote, a missing field at the closing brace, and an early end one past the
  // last character: 10 characters give column 11. For the array that is too long, column 59 is the
  // comma after the twelfth element; the text reader does not count the rest as the tree reader
  // does.
  const Case cases[] = {
      {"reads", R"({"id": 1, "next": 2})", ""},
      {"duplicate key", "{\"id\": 1,\n \"id\": 2, \"next\": 2}",
       "duplicate field `id` at line 2 column 6"},
      {"missing field at the closing brace", "{\"id\": 1\n}",
       "missing field `next` at line 2 column 1"},
      {"trailing characters", R"({"id": 1, "next": 2} x)",
       "trailing characters at line 1 column 22"},
      {"too-long array", R"([1, 7, "n", 1, 0.5, true, [], null, [], "round", [1, 2], 9, 0])",
       "trailing characters at line 1 column 59"},
      {"integer fraction", R"({"id": 1.5, "next": 2})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {"negative", R"({"id": -1, "next": 2})",
       "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {"enum number", R"({"id": 1, "next": 2, "shape": 2})", "expected value at line 1 column 31"},
      {"syntax", R"({"id": 1 "next": 2})", "expected `,` or `}` at line 1 column 10"},
      {"eof", R"({"id": 1, )", "EOF while parsing an object at line 1 column 11"},
      {"unknown key skipped with nested value", R"({"zz": {"a": [1, 2]}, "id": 1, "next": 2})", ""},
      {"bad number", R"({"id": 01, "next": 2})", "invalid number at line 1 column 9"},
      {"invalid utf-8", "{\"name\": \"\xff\", \"id\": 1, \"next\": 2}",
       "invalid unicode code point at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_error<engine_test::Sample>(c.text), c.expect);
  }
}

TEST(JsonEngine, ParserLimitsAndSyntax) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(128)).has_value());
  auto deep = json::parse(nested(129));
  ASSERT_FALSE(deep.has_value());
  // Each opening bracket is one level, so on a single line the column is the number of the first
  // bracket too many.
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
  // The text reader skips unknown values under the same limit.
  std::string doc = R"({"id": 1, "next": 2, "zz": )" + nested(128) + "}";
  // The object itself is the first level, so 128 brackets inside it are one too many. The text
  // before them is 27 characters long and the 128th bracket is the one refused, which gives column
  // 27 + 128 = 155.
  EXPECT_EQ(text_error<engine_test::Sample>(doc.c_str()),
            "recursion limit exceeded at line 1 column 155");

  // The two ends of the number range differ: a number too large is an error, reported where it
  // starts, while one too small to represent still reads. The escapes of a surrogate pair read
  // together; the low half alone is refused at its last hex digit, column 7.
  const Case cases[] = {
      {"trailing", "1 2", "trailing characters at line 1 column 3"},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"bad literal", "nul", "EOF while parsing a value at line 1 column 4"},
      {"huge number", "1e400", "number out of range at line 1 column 1"},
      {"tiny number is zero", "1e-400", ""},
      {"surrogate pair", R"("\ud83c\udfb5")", ""},
      {"lone low surrogate", R"("\udfb5")",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"control char", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::parse(c.text);
    EXPECT_EQ(v ? std::string() : v.error().text(), c.expect);
  }
  // A tree nested past the limit, built without our parser, is refused too
  // where a record would keep it whole.
  json::Value deep_tree = json::Value::array();
  // The 200 rounds around the first empty array give 201 levels, past the 128 allowed. No text is
  // parsed on the way, so the refusal below comes from the read itself.
  for (int i = 0; i < 200; ++i) deep_tree = json::Value::array({std::move(deep_tree)});
  auto kept = json::read<json::Value>(std::move(deep_tree));
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message, "recursion limit exceeded");

  auto dup = json::parse(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ((*dup)["a"], 2);  // a value tree keeps the later value
  auto big = json::parse("[18446744073709551615, -9223372036854775808, -0, 18446744073709551616]");
  ASSERT_TRUE(big.has_value());
  // The first two numbers are the largest unsigned and the smallest signed 64-bit values, and both
  // keep an integer kind. The last one, 18446744073709551616, is one past the largest, fits no
  // integer, and is kept as a floating point number.
  EXPECT_TRUE((*big)[0].is_number_unsigned());
  EXPECT_TRUE((*big)[1].is_number_integer());
  EXPECT_TRUE((*big)[3].is_number_float());
}

TEST(JsonEngine, DefaultsAndLayering) {
  // Absent keys take the read base (rules 6), not the new value (rules 7).
  auto r =
      json::read<engine_test::Sample>(tree_of(R"({"id": 1, "next": 2, "inner": {"count": 9}})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rules, 6u);
  EXPECT_EQ(r->inner.count, 9u);
  EXPECT_EQ(r->inner.level, 0.5f);  // a present partial object is completed from its own defaults

  // Read into a parent's default value: an absent nested key keeps the
  // parent's member.
  engine_test::Sample parent;
  parent.inner = {0.25f, 4};
  parent.pitch = 415.0;
  auto layered = json::read(tree_of(R"({"id": 1, "next": 2})"), parent);
  ASSERT_TRUE(layered.has_value());
  EXPECT_EQ(layered->inner.level, 0.25f);
  EXPECT_EQ(layered->pitch, 415.0);
  auto partial = json::read(tree_of(R"({"id": 1, "next": 2, "inner": {"count": 1}})"), parent);
  ASSERT_TRUE(partial.has_value());
  // A present inner object starts from Inner's own default and not from the parent's member, so
  // level is 0.5 and not 0.25. The parent's values are kept key by key at its own level; they are
  // not merged into nested records.
  EXPECT_EQ(partial->inner.level, 0.5f);

  // Array form: trailing defaulted fields keep the base.
  auto arr = json::read<engine_test::Strict>(tree_of("[0.1]"));
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->a, 0.1);
  EXPECT_EQ(arr->b, 0.0);
  // Integers for floats, and the nearest 32-bit value of a double.
  auto f = json::read<engine_test::Inner>(tree_of(R"({"level": 3})"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->level, 3.0f);
}

TEST(JsonEngine, StringsAreMovedOutOfTheTree) {
  // A long string reaches the record without a copy: the tree is left empty.
  json::Value v = json::Value{{"id", 1}, {"next", 2}, {"name", std::string(1000, 'a')}};
  auto r = json::read<engine_test::Sample>(std::move(v));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name.size(), 1000u);
}

// The values cover forms that are easy to get wrong: a tab, quotes and a two-byte character, the
// largest unsigned 64-bit number, a negative number, a float small enough for an exponent, and
// whole floats that need ".0". With rules at 7 that key is written. The writer and round trip
// tests share this record, so a value changed here changes the literal texts they expect.
engine_test::Sample filled() {
  engine_test::Sample s;
  s.id = 4;
  s.rules = 7;
  s.name = "tab\t\"q\" \xc3\xa9";
  s.pitch = 440.0;
  s.gain = 0.1f;
  s.mute = true;
  s.ids = {1, 18446744073709551615ull};
  s.start = -5;
  s.inner = {1e-7f, 2};
  s.shape = engine_test::Shape::long_thin;
  s.pair = {1.5, -2};
  s.next = 3;
  return s;
}

TEST(JsonEngine, TextWriterLayoutAndNumbers) {
  auto pretty = json::write_text(filled());
  ASSERT_TRUE(pretty.has_value());
  // Fields come in their declared order, not sorted as in a value tree. Whole floats keep ".0",
  // the -2 in pair included, while integers have none, and the accented character is written as
  // raw UTF-8 and not as an escape.
  EXPECT_EQ(*pretty,
            "{\n"
            "  \"id\": 4,\n"
            "  \"rules\": 7,\n"
            "  \"name\": \"tab\\t\\\"q\\\" \xc3\xa9\",\n"
            "  \"pitch\": 440.0,\n"
            "  \"gain\": 0.1,\n"
            "  \"mute\": true,\n"
            "  \"ids\": [\n"
            "    1,\n"
            "    18446744073709551615\n"
            "  ],\n"
            "  \"start\": -5,\n"
            "  \"inner\": {\n"
            "    \"level\": 1e-7,\n"
            "    \"count\": 2\n"
            "  },\n"
            "  \"shape\": \"long_thin\",\n"
            "  \"pair\": [\n"
            "    1.5,\n"
            "    -2.0\n"
            "  ],\n"
            "  \"next\": 3\n"
            "}");
  engine_test::Sample s = filled();
  // Three kinds of emptiness are written in three ways: rules at 6 is left out, the cleared list
  // becomes an empty array, and the unset optional is written as null, which the reader accepts
  // for start.
  s.rules = 6;
  s.ids.clear();
  s.start.reset();
  auto compact = json::write_text(s, {.pretty = false});
  ASSERT_TRUE(compact.has_value());
  // The expected text is joined from raw literals with an ordinary one between them, since a raw
  // literal would take \xc3\xa9 as eight characters instead of two bytes.
  EXPECT_EQ(
      *compact,
      R"({"id":4,"name":"tab\t\"q\" )"
      "\xc3\xa9"
      R"(","pitch":440.0,"gain":0.1,"mute":true,"ids":[],"start":null,"inner":{"level":1e-7,"count":2},"shape":"long_thin","pair":[1.5,-2.0],"next":3})");
}

// Every depth is laid out alike: the indentation grows by the same step at
// each level however deep (past the lengths the writer copies in one block),
// with commas, empty containers and members as any JSON library lays them
// out. Compared with the tree library's own layout of the same value.
TEST(JsonEngine, TextWriterLayoutAtEveryDepth) {
  // The innermost array holds an object with members and two empty containers, so both layouts
  // occur at the greatest depth. None of the numbers is a floating point one, because the two
  // libraries write those differently: an exponent of -7 is e-7 here and e-07 in the tree's own
  // dump.
  json::Value deepest = json::Value::object();
  deepest["key"] = "text";
  deepest["none"] = nullptr;
  json::Value v = json::Value::array({deepest, -7, json::Value::array(), json::Value::object()});
  // Each round puts an object around what is there and every third round, starting with round 0,
  // an array as well. That makes 80 objects and 27 arrays around the two inner levels, 109 in all,
  // still under the parser's limit of 128.
  for (int level = 0; level < 80; ++level) {
    json::Value next = json::Value::object();
    next["at"] = level;
    next["flag"] = level % 2 == 0;
    next["inner"] = std::move(v);
    next["after"] = json::Value::array({std::uint64_t{18446744073709551615u}, "x"});
    v = level % 3 == 0 ? json::Value::array({std::move(next), level}) : std::move(next);
  }
  // With a step of 4 the members at level 109 are indented by 436 spaces, with a step of 2 by 218.
  for (int indent : {2, 3, 4}) {
    SCOPED_TRACE(indent);
    auto pretty = json::write_text(v, {.indent = indent});
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(*pretty, v.dump(indent));
  }
  auto compact = json::write_text(v, {.pretty = false});
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, v.dump());
}

// The text writers' number form: the shortest digits that read back as the
// same value, in plain notation over a middle range and with an exponent
// (no plus sign, no leading zeros) beyond it; whole numbers keep ".0".
TEST(JsonEngine, ShortestNumberForms) {
  struct F32Case {
    float value;
    const char* text;
  };
  // The cases stand on both sides of each change of notation for 32-bit floats: 1e12 and 1e-6 are
  // still plain, 1e13 and 1e-7 have an exponent. 1e-45f is the smallest float above zero.
  const F32Case f32_cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {3e38f, "3e38"},
      {1e-6f, "0.000001"},
      {3.2e-5f, "0.000032"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : f32_cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    json::append_shortest(out, c.value);
    EXPECT_EQ(out, c.text);
    // The text is read back into the same type and compared exactly. Since -0.0 equals 0.0 in this
    // comparison, the sign of a zero is held by the text check alone.
    EXPECT_EQ(json::read_text<float>(out).value(), c.value);
  }
  struct F64Case {
    double value;
    const char* text;
  };
  // The notation changes at other places than for floats: 1e15 is plain and 1e16 is not, and 1e-6
  // has an exponent here although the float of that value is written plain. The sum 0.1 + 0.2
  // needs seventeen digits to be told apart from 0.3.
  const F64Case f64_cases[] = {
      {440.0, "440.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.234e-6, "1.234e-6"},
      {-1e-300, "-1e-300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : f64_cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    json::append_shortest(out, c.value);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(json::read_text<double>(out).value(), c.value);
  }
}

// A value tree holds doubles, so the float 0.1 arrives as the exact double of the same value,
// which prints as 0.10000000149011612. Keys come out sorted and no longer in declared order.
TEST(JsonEngine, ValueWriterSortsAndWidens) {
  auto v = json::write_value(filled());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(
      v->dump(),
      R"({"gain":0.10000000149011612,"id":4,"ids":[1,18446744073709551615],"inner":{"count":2,"level":1.0000000116860974e-07},"mute":true,"name":"tab\t\"q\" )"
      "\xc3\xa9"
      R"(","next":3,"pair":[1.5,-2.0],"pitch":440.0,"rules":7,"shape":"long_thin","start":-5})");
  // The widened value reads back as the same 32-bit value.
  auto back = json::read<engine_test::Sample>(std::move(*v));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, filled());
}

TEST(JsonEngine, RoundTripsAreByteEqual) {
  for (bool pretty : {true, false}) {
    SCOPED_TRACE(pretty ? "pretty" : "compact");
    auto first = json::write_text(filled(), {.pretty = pretty});
    ASSERT_TRUE(first.has_value());
    auto read = json::read_text<engine_test::Sample>(*first);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, filled());
    auto second = json::write_text(*read, {.pretty = pretty});
    ASSERT_TRUE(second.has_value());
    // The second text would differ if reading altered something that the record's own comparison
    // does not see, such as the sign of a zero.
    EXPECT_EQ(*second, *first);
    // The same text read through a value tree gives the same record.
    auto tree = json::read<engine_test::Sample>(tree_of(*first));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(*tree, filled());
  }
}

TEST(JsonEngine, NonFiniteAndInvalidTextOnWrite) {
  engine_test::Sample s = filled();
  // NaN and infinity have no JSON form. By default the write succeeds with null in their place, so
  // success does not mean that the text can be read back. NonFinite::refuse makes the write fail
  // and name the field, a nested one by its full path.
  s.pitch = std::numeric_limits<double>::quiet_NaN();
  auto as_null = json::write_text(s, {.pretty = false});
  ASSERT_TRUE(as_null.has_value());
  EXPECT_NE(as_null->find("\"pitch\":null"), std::string::npos);
  // What the writer put as null, the reader refuses.
  auto back = json::read_text<engine_test::Sample>(*as_null);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "invalid type: unit value, expected f64");
  EXPECT_EQ(back.error().path, "pitch");

  auto refused = json::write_text(s, {.non_finite = json::NonFinite::refuse});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().path, "pitch");
  s = filled();
  s.inner.level = std::numeric_limits<float>::infinity();
  auto refused_value = json::write_value(s, json::NonFinite::refuse);
  ASSERT_FALSE(refused_value.has_value());
  EXPECT_EQ(refused_value.error().path, "inner.level");

  s = filled();
  s.name = "bad \xff";
  // The string holds text before the call, and the bad name is the third field: a writer that had
  // already appended the first two when it met the bad byte has to take them back, or the check
  // below sees them.
  std::string out = "keep";
  auto bad = json::append_text(out, s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "string is not valid UTF-8");
  EXPECT_EQ(out, "keep");  // nothing partial is left behind
  EXPECT_FALSE(json::write_value(s).has_value());
}

TEST(JsonEngine, ErrorsNameTheFieldPath) {
  struct PathCase {
    const char* name;
    const char* text;
    const char* path;
  };
  // Names are joined with dots, and list positions stand in brackets, counted from 0. The array
  // form has no keys, yet the path still names the field by its place: element 10 is pair, so its
  // second item is pair[1]. A fault in the whole value has an empty path.
  const PathCase cases[] = {
      {"top level", "3", ""},
      {"field", R"({"id": "x", "next": 1})", "id"},
      {"list element", R"({"id": 1, "next": 1, "ids": [1, 2, -3]})", "ids[2]"},
      {"nested", R"({"id": 1, "next": 1, "inner": {"count": -1}})", "inner.count"},
      {"array form", R"([1, 7, "n", 1, 0.5, true, [], null, [], "round", [1, "x"], 9])", "pair[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::read<engine_test::Sample>(tree_of(c.text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().path, c.path);
    auto t = json::read_text<engine_test::Sample>(c.text);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().path, c.path);
  }
}

TEST(JsonEngine, FoundTexts) {
  struct FoundCase {
    const char* name;
    json::Value v;
    const char* text;
  };
  const FoundCase cases[] = {
      {"null", nullptr, "unit value"},
      {"bool", false, "boolean `false`"},
      {"unsigned", 7u, "integer `7`"},
      {"negative", -3, "integer `-3`"},
      {"whole float", 3.0, "floating point `3.0`"},
      {"shortest float", 0.1, "floating point `0.1`"},
      {"small float", 1e-7, "floating point `0.0000001`"},
      {"string escapes", "a\"b\\c\td\ne\x01", "string \"a\\\"b\\\\c\\td\\ne\\u{1}\""},
      {"array", json::Value::array(), "sequence"},
      {"object", json::Value::object(), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::found_text(c.v), c.text);
  }
}

TEST(JsonEngine, SchemaFromDescription) {
  json::Value s = json::root_schema<engine_test::Sample>();
  EXPECT_EQ(s["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(s["title"], "Sample");
  EXPECT_EQ(s["description"], "A sample record.");
  // The start field is not in this list although the array form requires it: the schema describes
  // the object form, where that key may be absent.
  EXPECT_EQ(s["required"], json::Value::array({"id", "next"}));
  EXPECT_EQ(
      s["properties"]["id"],
      (json::Value{
          {"type", "integer"}, {"format", "uint32"}, {"minimum", 0.0}, {"maximum", 4294967295u}}));
  // The format follows the usize option and not the member's 64-bit type, just as the reader's
  // messages say usize for this field.
  EXPECT_EQ(s["properties"]["next"]["format"], "uint");
  EXPECT_EQ(s["properties"]["rules"]["default"], 6);  // the reader's default, not the new value's
  EXPECT_EQ(s["properties"]["pitch"]["description"], "Hz.");
  EXPECT_EQ(s["properties"]["start"]["type"], json::Value::array({"integer", "null"}));
  EXPECT_EQ(s["properties"]["pair"]["minItems"], 2);
  EXPECT_EQ(s["properties"]["shape"]["oneOf"].size(), 2u);
  EXPECT_FALSE(s.contains("definitions"));  // no published type inside
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// An enumeration whose values carry fields.
struct GridOff {};
// A type without fields carries nothing, so the value is written as the bare name "off" and read
// from that name or from a one-key object holding null.
struct GridNote {
  std::uint32_t division = 0;
  bool triplet = false;
};
struct GridSeconds {
  double unit_seconds = 0;
};
using Grid = std::variant<GridOff, GridNote, GridSeconds>;

constexpr auto json_record(json::Tag<GridOff>) {
  return json::record<GridOff>({.name = "GridOff"});
}
constexpr auto json_record(json::Tag<GridNote>) {
  return json::record<GridNote>(
      {.name = "GridNote"},
      json::field("division", &GridNote::division, {.presence = json::required}),
      json::field("triplet", &GridNote::triplet));
}
constexpr auto json_record(json::Tag<GridSeconds>) {
  return json::record<GridSeconds>(
      {.name = "GridSeconds"},
      json::field("unit_seconds", &GridSeconds::unit_seconds, {.presence = json::required}));
}
// The alternatives name no types, so they belong to the variant's types by position: swapping two
// lines here, or two types in Grid, would read one name into another's struct. The first text is
// the name in JSON, the second the one in messages such as TimeGrid::Note. The option
// content_array_form lets the fields be given by position, as in {"note": [8]}.
constexpr auto json_variants(json::Tag<Grid>) {
  return json::variants<Grid>(
      {.name = "TimeGrid", .description = "A grid.", .content_array_form = true},
      json::Alternative{"off", "Off"}, json::Alternative{"note", "Note"},
      json::Alternative{"seconds", "Seconds", "Fixed steps."});
}

TEST(JsonEngine, VariantsWithFields) {
  struct VCase {
    const char* name;
    const char* text;
    const char* tree_message;
    const char* text_message;
  };
  // The two messages are listed apart because the text reader adds more than a position: it names
  // the alternative, as in "struct variant TimeGrid::Note", where the tree reader says "struct
  // variant". Content that ends too early is reported at its closing bracket, column 14 for the
  // empty seconds, and a second key just past that key, at column 21.
  const VCase cases[] = {
      {"unit by name", R"("off")", "", ""},
      {"unit as one-key object", R"({"off": null})", "", ""},
      {"unit with content", R"({"off": {}})", "invalid type: map, expected unit",
       "invalid type: map, expected unit at line 1 column 9"},
      {"content", R"({"note": {"division": 8, "extra": 1}})", "", ""},
      {"content by name alone", R"("note")", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant TimeGrid::Note at line 1 column 1"},
      {"content by position", R"({"note": [8]})", "", ""},
      {"content as short array", R"({"seconds": []})",
       "invalid length 0, expected struct GridSeconds with 1 element",
       "invalid length 0, expected struct GridSeconds with 1 element at line 1 column 14"},
      {"content as number", R"({"note": 8})", "invalid type: integer `8`, expected struct variant",
       "invalid type: integer `8`, expected struct variant TimeGrid::Note at line 1 column 10"},
      {"content missing field", R"({"seconds": {}})", "missing field `unit_seconds`",
       "missing field `unit_seconds` at line 1 column 14"},
      {"unknown", R"("bar")", "unknown variant `bar`, expected one of `off`, `note`, `seconds`",
       "unknown variant `bar`, expected one of `off`, `note`, `seconds` at line 1 column 1"},
      {"two keys", R"({"off": null, "note": {"division": 1}})",
       "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = json::read<Grid>(tree_of(c.text));
    EXPECT_EQ(tree ? std::string() : tree.error().message, c.tree_message);
    auto text = json::read_text<Grid>(c.text);
    EXPECT_EQ(text ? std::string() : text.error().text(), c.text_message);
  }
  const Grid g = GridNote{16, true};
  EXPECT_EQ(json::write_text(g, {.pretty = false}).value(),
            R"({"note":{"division":16,"triplet":true}})");
  EXPECT_EQ(json::write_text(Grid{GridOff{}}, {.pretty = false}).value(), R"("off")");
  EXPECT_EQ(json::write_value(g).value().dump(), R"({"note":{"division":16,"triplet":true}})");
  auto back = json::read_text<Grid>(json::write_text(g).value());
  ASSERT_TRUE(back.has_value());
  // std::get throws if another alternative is held, so this line also checks which one was read.
  EXPECT_EQ(std::get<GridNote>(*back).division, 16u);

  json::SchemaRegistry r;
  json::Value s = json::schema_of<Grid>(r);
  // Unlike the plain names of Shape, these alternatives get one entry each, in their declared
  // order, and one with content requires its own name as the key.
  ASSERT_EQ(s["oneOf"].size(), 3u);
  EXPECT_EQ(s["oneOf"][0]["enum"], json::Value::array({"off"}));
  EXPECT_EQ(s["oneOf"][1]["required"], json::Value::array({"note"}));
  EXPECT_EQ(s["oneOf"][2]["description"], "Fixed steps.");
}

}  // namespace nv::engine_test

namespace nv::engine_test {

TEST(JsonEngine, ErrorKinds) {
  struct KindCase {
    const char* text;
    json::JsonErrorKind kind;
  };
  // A number out of the field's range is invalid_value, while text in place of a number is
  // invalid_type. Telling them apart by kind spares a caller from comparing message texts.
  const KindCase cases[] = {
      {R"({"id": 1})", json::JsonErrorKind::missing_field},
      {R"({"id": 1, "id": 2, "next": 1})", json::JsonErrorKind::duplicate_field},
      {R"({"id": -1, "next": 1})", json::JsonErrorKind::invalid_value},
      {R"({"id": "1", "next": 1})", json::JsonErrorKind::invalid_type},
      {"[1]", json::JsonErrorKind::invalid_length},
      {R"({"id": 1, "next": 1, "shape": "x"})", json::JsonErrorKind::unknown_variant},
      {R"({"id": 1, "next": 1} 2)", json::JsonErrorKind::syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_text<Sample>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
  }
  auto unknown = json::read_text<Strict>(R"({"x": 1})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, json::JsonErrorKind::unknown_field);
  // The same input read from a tree gives "invalid length 1": a tree knows its size, while the
  // text reader stops at the first element it has no field for. The kind of this failure therefore
  // depends on the reader.
  auto strict_empty = json::read_text<NoArgs>("[1]");
  ASSERT_FALSE(strict_empty.has_value());
  EXPECT_EQ(strict_empty.error().kind, json::JsonErrorKind::syntax);  // text: trailing characters
}

}  // namespace nv::engine_test

namespace nv::engine_test {

TEST(JsonEngine, Utf8Validation) {
  struct U {
    const char* name;
    std::string text;
    bool valid;
  };
  // Each refused row breaks one rule: c0 af spells a slash in two bytes instead of one, ed a0 80
  // is U+D800, half of a surrogate pair, f4 90 80 80 is U+110000, one past the last code point, e2
  // 82 stops before its third byte, and 80 continues nothing.
  const U cases[] = {
      {"ascii", "abc", true},
      {"two bytes", "\xc3\xa9", true},
      {"four bytes", "\xf0\x9f\x8e\xb5", true},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated", "\xe2\x82", false},
      {"stray continuation", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::valid_utf8(c.text), c.valid);
    // The text reader takes raw UTF-8 exactly when it is valid.
    auto r = json::read_text<std::string>("\"" + c.text + "\"");
    // Between quotes the truncated sequence is followed by the closing quote where its last byte
    // should be, so a reader must not take that quote as part of the character.
    EXPECT_EQ(r.has_value(), c.valid);
  }
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// A record with an after-read check: it sorts its bounds and refuses a span
// wider than 100. The check must run on every way the record is read.
struct Bounds {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};
constexpr auto json_record(json::Tag<Bounds>) {
  return json::record<Bounds>({.name = "Bounds"},
                              json::field("lo", &Bounds::lo, {.presence = json::required}),
                              json::field("hi", &Bounds::hi, {.presence = json::required}));
}
// Chosen by its tag argument like the description, and run after the fields have been read. It
// gets the record by reference and may change it; a returned text refuses the read and becomes the
// error's message, and nullopt accepts.
inline std::optional<std::string> json_check(json::Tag<Bounds>, Bounds& b) {
  // Sorting has to come first: for 900 and 0 the difference would be -900 and pass the test below,
  // while sorted it is 900 and is refused. A width of exactly 100 is allowed, 101 is not.
  if (b.lo > b.hi) std::swap(b.lo, b.hi);
  if (b.hi - b.lo > 100) return "bounds wider than 100";
  return std::nullopt;
}

struct Holder {
  Bounds one;
  std::vector<Bounds> many;
  std::optional<Bounds> maybe;
};
constexpr auto json_record(json::Tag<Holder>) {
  return json::record<Holder>({.name = "Holder"}, json::field("one", &Holder::one),
                              json::field("many", &Holder::many),
                              json::field("maybe", &Holder::maybe));
}

struct NoBounds {};
constexpr auto json_record(json::Tag<NoBounds>) {
  return json::record<NoBounds>({.name = "NoBounds"});
}
using MaybeBounds = std::variant<NoBounds, Bounds>;
constexpr auto json_variants(json::Tag<MaybeBounds>) {
  return json::variants<MaybeBounds>({.name = "MaybeBounds", .content_array_form = true},
                                     json::Alternative{"none", "None"},
                                     json::Alternative{"bounds", "Bounds"});
}

// Every read path of a checked record: top level, nested field, list element,
// optional, variant content by key and by position; tree and text alike.
TEST(JsonEngine, AfterReadCheckOnEveryPath) {
  struct CheckCase {
    const char* name;
    const char* text;
    const char* refusal;  // empty: reads
  };
  // In the list only the second element is too wide, and its bounds are the wrong way round, so
  // the check must run on each element and sort before it measures. An optional that is null holds
  // no record to check.
  const CheckCase holder_cases[] = {
      {"nested normalised", R"({"one": {"lo": 5, "hi": 1}})", ""},
      {"nested refused", R"({"one": {"lo": 0, "hi": 500}})", "bounds wider than 100"},
      {"in a list", R"({"many": [[1, 2], [900, 0]]})", "bounds wider than 100"},
      {"optional", R"({"maybe": [0, 101]})", "bounds wider than 100"},
      {"optional null", R"({"maybe": null})", ""},
  };
  for (const auto& c : holder_cases) {
    SCOPED_TRACE(c.name);
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto tree = json::read<Holder>(std::move(*parsed));
    EXPECT_EQ(tree ? std::string() : tree.error().message, c.refusal);
    auto text = json::read_text<Holder>(c.text);
    EXPECT_EQ(text ? std::string() : text.error().message, c.refusal);
    if (tree) {
      // This holds for the rows without a key named one as well, since the member then keeps its
      // defaults, 0 and 0.
      EXPECT_LE(tree->one.lo, tree->one.hi);
    }
  }

  const CheckCase variant_cases[] = {
      {"content by key", R"({"bounds": {"lo": 9, "hi": 3}})", ""},
      {"content by position", R"({"bounds": [9, 3]})", ""},
      {"content refused", R"({"bounds": [0, 1000]})", "bounds wider than 100"},
  };
  for (const auto& c : variant_cases) {
    SCOPED_TRACE(c.name);
    auto tree = json::read<MaybeBounds>(tree_of(c.text));
    EXPECT_EQ(tree ? std::string() : tree.error().message, c.refusal);
    auto text = json::read_text<MaybeBounds>(c.text);
    EXPECT_EQ(text ? std::string() : text.error().message, c.refusal);
    // Both rows that read give 9 and 3, so one pair of expected values serves the form with keys
    // and the form by position.
    if (text) {
      EXPECT_EQ(std::get<Bounds>(*text).lo, 3);
      EXPECT_EQ(std::get<Bounds>(*text).hi, 9);
    }
  }

  // At the top level, over the text reader and over a given base.
  json::TextReader reader(R"([7, 2])");
  auto top = reader.read<Bounds>();
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->lo, 2);
  auto refused = json::read<Bounds>(tree_of(R"({"lo": -200, "hi": 0})"), Bounds{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "bounds wider than 100");
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// Ranges of number fields: refused or clamped on both reading positions, for
// plain numbers, optional numbers and lists of numbers, and published.
struct Ranged {
  std::uint64_t levels = 25;
  float fader = 0.0f;
  std::optional<double> ratio;
  std::vector<std::int32_t> steps;
  std::int32_t floor_only = 0;
};

// Without out_of_range a value outside its range is refused; clamping has to be asked for. A range
// on an optional applies to the number if there is one, and a range on a list applies to each
// item. The usize option makes the messages say usize for this 64-bit field.
constexpr auto json_record(json::Tag<Ranged>) {
  return json::record<Ranged>(
      {.name = "Ranged"},
      json::field("levels", &Ranged::levels, {.usize = true, .minimum = 1, .maximum = 100}),
      json::field("fader", &Ranged::fader,
                  {.minimum = -1, .maximum = 1, .out_of_range = json::OutOfRange::clamp}),
      json::field("ratio", &Ranged::ratio, {.minimum = 0.5}),
      json::field("steps", &Ranged::steps,
                  {.minimum = -2.5, .maximum = 2.5, .out_of_range = json::OutOfRange::clamp}),
      json::field("floor_only", &Ranged::floor_only, {.maximum = 12}));
}

// Exclusive bounds: a step that must be above 0, a share below 1.
struct Exclusive {
  double step = 1.0;
  float share = 0.5f;
};

// Each flag changes one bound and leaves the other inclusive: a share may be 0 but not 1, and the
// message says "of at least 0 and below 1".
constexpr auto json_record(json::Tag<Exclusive>) {
  return json::record<Exclusive>(
      {.name = "Exclusive"},
      json::field("step", &Exclusive::step, {.minimum = 0, .exclusive_minimum = true}),
      json::field("share", &Exclusive::share,
                  {.minimum = 0, .maximum = 1, .exclusive_maximum = true}));
}

// Item counts: an exact count, a least one, a range, and a nested list whose
// inner lists take any count.
struct Counted {
  // Counts are held against a list that is given, not against a default: few starts empty, under
  // its own least count of 1, and a record without that key is still expected to read.
  std::vector<int> pair{0, 0};
  std::vector<std::string> names{"a"};
  std::vector<double> few;
  std::vector<std::vector<int>> rows;
};

// On few the two kinds of limit stand side by side: maximum bounds the numbers in the list,
// min_items and max_items its length. On rows the count holds for the outer list alone, so one row
// of three numbers is a single item.
constexpr auto json_record(json::Tag<Counted>) {
  return json::record<Counted>(
      {.name = "Counted"}, json::field("pair", &Counted::pair, {.min_items = 2, .max_items = 2}),
      json::field("names", &Counted::names, {.min_items = 1}),
      json::field("few", &Counted::few, {.maximum = 1, .min_items = 1, .max_items = 3}),
      json::field("rows", &Counted::rows, {.max_items = 1}));
}

TEST(JsonEngine, FieldRanges) {
  // Plain bounds are inclusive: 100, 0.5 and 12 themselves read. The message words only the bounds
  // that were declared, as "from 1 to 100", "of at least 0.5" or "of at most 12".
  const Case refused[] = {
      {"inside", R"({"levels": 100, "ratio": 0.5, "floor_only": 12})", ""},
      {"below minimum", R"({"levels": 0})",
       "invalid value: integer `0`, expected usize from 1 to 100"},
      {"above maximum", R"({"levels": 101})",
       "invalid value: integer `101`, expected usize from 1 to 100"},
      {"optional below its minimum", R"({"ratio": 0.25})",
       "invalid value: floating point `0.25`, expected f64 of at least 0.5"},
      {"null optional has no range", R"({"ratio": null})", ""},
      {"maximum only", R"({"floor_only": 13})",
       "invalid value: integer `13`, expected i32 of at most 12"},
  };
  expect_messages_both_ways<Ranged>(refused);

  struct Clamp {
    const char* text;
    float fader;
    std::vector<std::int32_t> steps;
  };
  // Clamping moves a value to the nearer bound and reports nothing, so these reads succeed. In the
  // list each item is clamped on its own: -9 and 9 move and 0 stays. Rounding the bound 2.5 up to
  // 3 would give a value outside the published range.
  const Clamp clamped[] = {
      {R"({"fader": 3})", 1.0f, {}},
      {R"({"fader": -1.5})", -1.0f, {}},
      {R"({"fader": 0.25})", 0.25f, {}},
      // Whole numbers clamp to the whole bounds inside the range.
      {R"({"steps": [-9, 0, 9]})", 0.0f, {-2, 0, 2}},
  };
  for (const Clamp& c : clamped) {
    SCOPED_TRACE(c.text);
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree.has_value());
    auto from_tree = json::read<Ranged>(std::move(*tree));
    auto from_text = json::read_text<Ranged>(c.text);
    ASSERT_TRUE(from_tree.has_value());
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(from_tree->fader, c.fader);
    EXPECT_EQ(from_text->fader, c.fader);
    EXPECT_EQ(from_tree->steps, c.steps);
    EXPECT_EQ(from_text->steps, c.steps);
  }

  auto bad = json::read_text<Ranged>(R"({"levels": 0})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, json::JsonErrorKind::invalid_value);
  EXPECT_EQ(bad.error().path, "levels");

  const json::Value s = json::root_schema<Ranged>();
  const json::Value& p = s["properties"];
  EXPECT_EQ(p["levels"]["minimum"], 1.0);
  EXPECT_EQ(p["levels"]["maximum"], 100.0);
  EXPECT_EQ(p["fader"]["minimum"], -1.0);
  EXPECT_EQ(p["ratio"]["minimum"], 0.5);
  EXPECT_EQ(p["ratio"]["type"], json::Value::array({"number", "null"}));
  // The range is published as declared, 2.5 and not 2, and on the items instead of the list. It is
  // published for clamped fields too, so a value that the schema calls invalid can still be read.
  EXPECT_EQ(p["steps"]["items"]["maximum"], 2.5);
  // A bound the field leaves open is its type's.
  EXPECT_EQ(p["floor_only"]["minimum"], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(p["floor_only"]["maximum"], 12.0);
}

TEST(JsonEngine, ExclusiveBounds) {
  // A value of 1e-300 is above 0 and reads, so the bound is compared without a tolerance. The
  // message shows the number in the kind it had in the input: integer 0, but floating point 1.0.
  const Case cases[] = {
      {"inside", R"({"step": 1e-300, "share": 0})", ""},
      {"at the exclusive minimum", R"({"step": 0})",
       "invalid value: integer `0`, expected f64 above 0"},
      {"below it", R"({"step": -0.5})",
       "invalid value: floating point `-0.5`, expected f64 above 0"},
      {"at the exclusive maximum", R"({"share": 1.0})",
       "invalid value: floating point `1.0`, expected f32 of at least 0 and below 1"},
  };
  expect_messages_both_ways<Exclusive>(cases);

  // Published as draft-07 numbers; a 32-bit float keeps its type's bounds
  // beside them.
  const json::Value s = json::root_schema<Exclusive>();
  const json::Value& p = s["properties"];
  EXPECT_EQ(p["step"]["exclusiveMinimum"], 0.0);
  EXPECT_FALSE(p["step"].contains("minimum"));
  EXPECT_EQ(p["share"]["minimum"], 0.0);
  EXPECT_EQ(p["share"]["exclusiveMaximum"], 1.0);
  EXPECT_EQ(p["share"]["maximum"], std::numeric_limits<float>::max());

  // The outside judge reads them as our reader does.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // Skipping leaves the test function, so the checks above have run by then; without the judge
  // only the comparison below is dropped.
  const char* instances[] = {R"({"step": 1e-300})", R"({"step": 0})",      R"({"step": -1})",
                             R"({"share": 0})",     R"({"share": 0.999})", R"({"share": 1})"};
  // Each instance is paired with the name of the schema that judges it, the same name under which
  // the schema is passed below. The parse result is used without a check, so the instances have to
  // be valid JSON.
  std::vector<std::pair<std::string, json::Value>> judged;
  for (const char* i : instances) judged.emplace_back("Exclusive", *json::parse(i));
  const auto j = test::judge_schemas(json::Value{{"Exclusive", s}}, judged);
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
  ASSERT_EQ(j.valid.size(), judged.size());
  // There is no table of expected answers: whether our reader succeeds is the expectation, so a
  // published bound looser or stricter than the one the reader applies fails here.
  for (std::size_t i = 0; i < judged.size(); ++i)
    EXPECT_EQ(j.valid[i], json::read_text<Exclusive>(instances[i]).has_value()) << instances[i];
}

TEST(JsonEngine, ItemCounts) {
  // The message gives the true count and words the limit by what was declared: "2 items" where
  // least and most are equal, "1 to 3 items" for a range, and "1 item" in the singular. For few
  // holding just 2, the count of one is allowed and the item then fails its own maximum of 1.
  const Case cases[] = {
      {"inside", R"({"pair": [1, 2], "names": ["x", "y"], "few": [0.5], "rows": [[1, 2, 3]]})", ""},
      {"one short of an exact count", R"({"pair": [1]})",
       "invalid length 1, expected a sequence of 2 items"},
      {"one over it", R"({"pair": [1, 2, 3]})", "invalid length 3, expected a sequence of 2 items"},
      {"empty where one is needed", R"({"names": []})",
       "invalid length 0, expected a sequence of at least 1 item"},
      {"over a range", R"({"few": [0, 0, 0, 0]})",
       "invalid length 4, expected a sequence of 1 to 3 items"},
      {"an item's own range still holds", R"({"few": [2]})",
       "invalid value: integer `2`, expected f64 of at most 1"},
      {"over a most", R"({"rows": [[], []]})",
       "invalid length 2, expected a sequence of at most 1 item"},
  };
  expect_messages_both_ways<Counted>(cases);

  // The text reader reports the count at the list's end.
  const std::string at = text_error<Counted>("{\"names\": [\n]}");
  EXPECT_EQ(at, "invalid length 0, expected a sequence of at least 1 item at line 2 column 1");

  const json::Value s = json::root_schema<Counted>();
  const json::Value& p = s["properties"];
  EXPECT_EQ(p["pair"]["minItems"], 2);
  EXPECT_EQ(p["pair"]["maxItems"], 2);
  EXPECT_EQ(p["names"]["minItems"], 1);
  EXPECT_FALSE(p["names"].contains("maxItems"));
  EXPECT_EQ(p["few"]["items"]["maximum"], 1.0);
  EXPECT_FALSE(p["rows"]["items"].contains("maxItems"));

  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // Three items of value 1 in few stand at the limit of the list's count and of each item's
  // maximum at once, and must be valid for both sides.
  const char* instances[] = {R"({"pair": [1, 2]})",   R"({"pair": []})", R"({"names": []})",
                             R"({"few": [1, 1, 1]})", R"({"few": []})",  R"({"rows": [[1, 2]]})",
                             R"({"rows": [[], []]})"};
  std::vector<std::pair<std::string, json::Value>> judged;
  for (const char* i : instances) judged.emplace_back("Counted", *json::parse(i));
  const auto j = test::judge_schemas(json::Value{{"Counted", s}}, judged);
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
  ASSERT_EQ(j.valid.size(), judged.size());
  for (std::size_t i = 0; i < judged.size(); ++i)
    EXPECT_EQ(j.valid[i], json::read_text<Counted>(instances[i]).has_value()) << instances[i];
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// The float walk follows the description: every float and double, through
// nested records, set optionals, lists and fixed arrays, in declared order.
TEST(JsonEngine, FloatWalkFollowsTheDescription) {
  Sample s;
  s.inner.level = 0.25f;
  Ranged r;
  r.ratio = 2.0;
  std::vector<std::string> paths;
  // The path comes as a callable that gives its text when called. The value comes by reference
  // into the record, so the 0 stored here is what the checks below find in s.
  json::for_each_float(s, [&](auto path, auto& v) {
    paths.push_back(path());
    v = 0;
  });
  EXPECT_EQ(paths,
            (std::vector<std::string>{"pitch", "gain", "inner.level", "pair[0]", "pair[1]"}));
  EXPECT_EQ(s.inner.level, 0.0f);
  EXPECT_EQ(s.pitch, 0.0);
  paths.clear();
  json::for_each_float(r, [&](auto path, auto&) { paths.push_back(path()); });
  EXPECT_EQ(paths, (std::vector<std::string>{"fader", "ratio"}));
  // An unset optional has no number to visit, so ratio drops out of the paths. The steps are
  // integers and would not appear even if the list were filled.
  r.ratio.reset();
  paths.clear();
  json::for_each_float(r, [&](auto path, auto&) { paths.push_back(path()); });
  EXPECT_EQ(paths, (std::vector<std::string>{"fader"}));
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// One nesting rule: the text parser, the tree walk and a counting parser
// (json::nesting_allows) agree on where the limit lies.
TEST(JsonEngine, OneNestingRule) {
  // The three depths lie just under, at and just over the limit, so a function that counts one
  // level more or less than the others disagrees at one of them.
  for (const std::size_t levels : {json::max_depth - 1, json::max_depth, json::max_depth + 1}) {
    SCOPED_TRACE(levels);
    const std::string text = std::string(levels, '[') + std::string(levels, ']');
    const bool allowed = levels <= json::max_depth;
    auto parsed = json::parse(text);
    EXPECT_EQ(parsed.has_value(), allowed);
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
      EXPECT_EQ(parsed.error().kind, json::JsonErrorKind::syntax);
    }
    // The same tree built by hand, as a peer's own parser would hand it over.
    json::Value tree = json::Value::array();
    // The first array is a level already, so the loop starts at 1 and the tree ends with as many
    // levels as the text.
    for (std::size_t i = 1; i < levels; ++i) tree = json::Value::array({std::move(tree)});
    EXPECT_EQ(json::nesting_depth(tree), std::min(levels, json::max_depth + 1));
    EXPECT_EQ(json::nesting_exceeds(tree), !allowed);
    // The argument is the number of levels already open, and the question is whether one more may
    // follow. With one less than the limit open it may, with the limit reached it may not, hence
    // levels - 1.
    EXPECT_EQ(json::nesting_allows(levels - 1), allowed);
  }
  EXPECT_EQ(json::nesting_depth(json::Value(1)), 0u);
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// A record whose lists run long enough to be read in parts.
struct Point {
  std::uint64_t id = 0;
  double x = 0;
  std::vector<float> values;
  std::string tag;
  friend bool operator==(const Point&, const Point&) = default;
};

constexpr auto json_record(json::Tag<Point>) {
  return json::record<Point>({.name = "Point"},
                             json::field("id", &Point::id, {.presence = json::required}),
                             json::field("x", &Point::x), json::field("values", &Point::values),
                             json::field("tag", &Point::tag));
}

}  // namespace nv::engine_test

namespace nv::json {
// A specialisation has to stand in a namespace that encloses its template and be declared before
// the first use that would instantiate the general one. So the test namespace is closed around it,
// and it comes before read_points.
template <>
inline constexpr bool read_in_parallel<nv::engine_test::Point> = true;
}  // namespace nv::json

namespace nv::engine_test {

// A TextReader is used directly so that took_values can be asked of it afterwards. The function
// must then call finish itself, or text after the list would go unnoticed. The flag is set before
// the first return, so it holds an answer after a failed read too.
std::expected<std::vector<Point>, json::JsonError> read_points(std::string_view text,
                                                               json::TextOptions options,
                                                               bool* took = nullptr) {
  json::TextReader r(text, options);
  auto v = r.read<std::vector<Point>>();
  if (took != nullptr) *took = r.took_values();
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return v;
}

// A long list read in parts on several threads is the list read on one, in
// every layout: parts cut where they should be, cuts that fall inside an
// element (the text between elements found deeper in), compact text, and a
// failure late in the list, which is reported where the one thread finds it.
TEST(JsonEngine, LongListsReadInPartsAreTheListReadOnOneThread) {
  std::vector<Point> points;
  for (std::uint64_t i = 0; i < 7000; ++i) {
    Point p;
    // The id is the element's index, so a part that is lost, read twice or put in the wrong place
    // gives a list that differs.
    p.id = i;
    p.x = static_cast<double>(i) * 0.37 - 1000.0;
    for (int k = 0; k < 7; ++k) p.values.push_back(static_cast<float>(i % 97) * 0.25f - k);
    p.tag = i % 3 == 0 ? "a\u00e9" : "plain";
    points.push_back(std::move(p));
  }
  const std::string pretty = json::write_text(points).value();
  ASSERT_GT(pretty.size(), std::size_t{1} << 20);  // long enough to be read in parts
  // Every element ends with a key no record has whose value holds the text
  // between elements one level deeper: a cut looked for from inside an
  // element finds that first.
  std::string decoys = pretty;
  // A closing brace after two spaces ends an element. The step past the inserted text and the four
  // matched characters is needed: the insertion pushes the same brace further on, and a search
  // from the old place would find it again without end.
  for (std::size_t at = 0; (at = decoys.find("\n  }", at)) != std::string::npos;) {
    const std::string extra = ",\n    \"extra\": [1,\n  {\"a\": 1}]";
    decoys.insert(at, extra);
    at += extra.size() + 4;
  }
  const std::string compact = json::write_text(points, {.pretty = false}).value();
  std::string broken = pretty;
  // Element 6999 has the other tag, as 6999 is a multiple of 3, so the last plain tag is in
  // element 6998. The 14 characters are the whole key and value, replaced by a number where text
  // is needed, so nearly the entire list is good before the fault.
  broken.replace(broken.rfind("\"tag\": \"plain\""), 14, "\"tag\": 12");

  struct Case {
    const char* name;
    const std::string& text;
    bool reads;
    bool took;
  };
  const Case cases[] = {
      {"pretty", pretty, true, false},
      {"cuts inside elements", decoys, true, true},
      {"compact", compact, true, false},
      {"a failure near the end", broken, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto one = read_points(c.text, {});
    for (const unsigned threads : {2u, 8u}) {
      SCOPED_TRACE(threads);
      bool took = false;
      const auto parts = read_points(c.text, {.threads = threads}, &took);
      ASSERT_EQ(parts.has_value(), c.reads);
      ASSERT_EQ(one.has_value(), c.reads);
      if (c.reads) {
        EXPECT_EQ(*parts, points);
        EXPECT_EQ(took, c.took);
      } else {
        // This text includes line and column, so a failure found in a part must be placed by the
        // whole text and not by the part's own start. The path likewise needs the element's index
        // in the whole list.
        EXPECT_EQ(parts.error().text(), one.error().text());
        EXPECT_EQ(parts.error().path, one.error().path);
      }
    }
  }
}

// A list past the longest allowed fails as the item past it begins, on one
// thread or several; a list of exactly that many items reads.
TEST(JsonEngine, ListsHeldToALength) {
  std::vector<Point> points(30000);
  for (std::size_t i = 0; i < points.size(); ++i) points[i].id = i;
  const std::string text = json::write_text(points).value();
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(read_points(text, {.threads = threads, .max_list_items = points.size()}));
    const auto over = read_points(text, {.threads = threads, .max_list_items = points.size() - 1});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, json::JsonErrorKind::invalid_length);
    // The limit is inclusive: 30000 items read under 30000 and fail under 29999. The message gives
    // no count, unlike the one for a field's own max_items, since the length is not known when
    // reading stops.
    EXPECT_EQ(over.error().message, "invalid length, expected a sequence of at most 29999 items");
    // Lists inside the items are held too.
    std::vector<Point> few(5);
    // The outer list has 5 items, within the limit of 9, so the failure can come only from the 10
    // values of element 3. The path names that list and not the item past the limit.
    few[3].values.assign(10, 1.0f);
    const auto inner =
        read_points(json::write_text(few).value(), {.threads = threads, .max_list_items = 9});
    ASSERT_FALSE(inner.has_value());
    EXPECT_EQ(inner.error().path, "[3].values");
  }
}

}  // namespace nv::engine_test

namespace nv::engine_test {

// A text field naming an enumeration's value: any text is read (its user
// refuses an unknown name with its own message), the value is looked up in
// the description, the text is written back as given and the schema lists
// the names.
enum class Smooth : std::uint8_t { bars, beats };
constexpr auto json_enum(json::Tag<Smooth>) {
  return json::enumeration<Smooth>({.name = "Smooth"}, json::variant("bars", Smooth::bars),
                                   json::variant("beats", Smooth::beats));
}
// Reading does not refuse an unknown name, so whoever uses mode has to see whether its value is
// set before relying on it.
struct Choice {
  json::Named<Smooth> mode;
  std::optional<json::Named<Smooth>> other;
};
constexpr auto json_record(json::Tag<Choice>) {
  return json::record<Choice>({.name = "Choice"},
                              json::field("mode", &Choice::mode, {.presence = json::required}),
                              json::field("other", &Choice::other));
}

TEST(JsonEngine, NamedEnumerationText) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<Smooth> mode;
  };
  // All three rows read; the difference lies in the value, which is empty where the text is not
  // exactly one of the names: "Beats" differs in case, and "bar" is only the beginning of one.
  const Case cases[] = {
      {"a name", R"({"mode": "beats"})", Smooth::beats},
      {"names are exact", R"({"mode": "Beats"})", std::nullopt},
      {"any other text", R"({"mode": "bar"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = json::read_text<Choice>(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->mode.value, c.mode);
    // Compared with the input itself, so an unknown name such as "bar" must be written back
    // unchanged and not dropped or replaced by a known one.
    EXPECT_EQ(json::write_value(*r).value()["mode"], json::Value::parse(c.text)["mode"]);
  }
  const auto wrong = json::read_text<Choice>(R"({"mode": 1})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `1`, expected a string");

  EXPECT_EQ(Choice{}.mode, json::Named<Smooth>::of(Smooth::bars));  // a new value: the first name
  const json::Value s = json::root_schema<Choice>();
  EXPECT_EQ(s["properties"]["mode"]["enum"], json::Value::array({"bars", "beats"}));
  // The optional field lists null beside the names; without it the schema would refuse the null
  // that an unset optional is written as.
  EXPECT_EQ(s["properties"]["other"]["enum"], json::Value::array({"bars", "beats", nullptr}));
}

}  // namespace nv::engine_test
