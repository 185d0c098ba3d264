#pragma once
// Tables of reading cases for described records and enumerations: each case
// is a JSON text and the message its read answers ("" when it reads), read
// from the value tree of the text, as settings and commands read.
//
//   test::expect_reads<Section>({
//       {"empty", "{}", ""},
//       {"null", R"({"ratio": null})", "invalid type: unit value, expected f64"},
//   });
//   EXPECT_EQ(test::read_message<Section>(R"({"ratio": "x"})"),
//             "invalid type: string \"x\", expected f64");
//   const Section s = test::read_value<Section>("[0.5]");
//
// The texts are the test's own: one that does not parse fails the test with
// its parse error (and answers "test text does not parse: ..."), so that a
// broken case never passes as a read that failed. The text reader, which
// reads the JSON text itself as the document does, answers through
// read_text_message / expect_text_reads; its messages carry no position
// here.

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/json/json.hpp"

namespace nv::test {

struct ReadCase {
  const char* name;
  const char* text;
  const char* expect;  // empty expect: reads
};

// What a case whose text does not parse answers, after failing the test.
inline std::string unparsed_case(std::string_view text, const json::JsonError& error) {
  ADD_FAILURE() << "test text does not parse: " << error.text() << "\n  text: " << text;
  return "test text does not parse: " + error.text();
}

// The value tree of a text the test wrote; one that does not parse fails the
// test and gives null.
inline json::Value tree_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    unparsed_case(text, v.error());
    return json::Value();
  }
  return std::move(*v);
}

// The message of reading `text` through its value tree; "" when it reads.
template <class T>
std::string read_message(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return unparsed_case(text, v.error());
  auto r = json::read<T>(std::move(*v));
  return r ? std::string() : std::move(r.error().message);
}

// The message of reading the JSON text itself (without its position); ""
// when it reads.
template <class T>
std::string read_text_message(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r ? std::string() : std::move(r.error().message);
}

// The record read from `text` through its value tree; a text that does not
// read fails the test and gives T{}.
template <class T>
T read_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    unparsed_case(text, v.error());
    return T{};
  }
  auto r = json::read<T>(std::move(*v));
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// Every case of the table through `read`, traced by its name and text and
// by where the table stands (one loop for every type: its assertions are
// compiled once).
inline void expect_reads_with(std::span<const ReadCase> cases,
                              std::string (*read)(std::string_view), std::source_location where) {
  const ::testing::ScopedTrace table(where.file_name(), static_cast<int>(where.line()),
                                     "the table of cases");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(read(c.text), c.expect);
  }
}

// A table of cases as written in place ({{...}, {...}}), as an array or as a
// span of one.
struct ReadTable {
  std::span<const ReadCase> cases;
  ReadTable(std::initializer_list<ReadCase> list) : cases(list.begin(), list.size()) {}
  ReadTable(std::span<const ReadCase> span) : cases(span) {}
  template <std::size_t N>
  ReadTable(const ReadCase (&array)[N]) : cases(array) {}
};

// Every case read through its value tree.
template <class T>
void expect_reads(ReadTable table, std::source_location where = std::source_location::current()) {
  expect_reads_with(table.cases, &read_message<T>, where);
}

// Every case read from the JSON text itself.
template <class T>
void expect_text_reads(ReadTable table,
                       std::source_location where = std::source_location::current()) {
  expect_reads_with(table.cases, &read_text_message<T>, where);
}

}  // namespace nv::test
