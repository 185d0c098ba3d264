#pragma once
// The settings records' field tables (key, default), kept as a fixture in
// tests/model/settings/data/settings_tables.json: each record writes exactly
// the table's keys, in the table's order, with the table's defaults, and
// reading the table's defaults gives the default record.
//
//   const json::Value tables = test::settings_tables();
//   test::check_table<FrameConfig>(tables, "FrameConfig");
//
// A default given as {"defaults_of": "Name"} is a nested record's own
// defaults: its key and place are checked, its value by that record's table.
// A required field ({"required": true}) has its key and place checked. A key
// whose default is an empty list may be left out by the writer.
// A 32-bit float default is the float nearest to the decimal of the table.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json/json.hpp"

namespace nv::test {

inline json::Value settings_tables() {
  std::ifstream in(NV_SOURCE_DIR "/tests/model/settings/data/settings_tables.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::Value::parse(text.str(), nullptr, false);
}

// Equal as written, or equal once both are narrowed to a 32-bit float.
inline bool same_default(const json::Value& written, const json::Value& table) {
  if (written.is_number() && table.is_number()) {
    const double w = written.get<double>();
    const double t = table.get<double>();
    return w == t || static_cast<float>(w) == static_cast<float>(t);
  }
  if (written.is_array() && table.is_array()) {
    if (written.size() != table.size()) return false;
    for (std::size_t i = 0; i < written.size(); ++i)
      if (!same_default(written[i], table[i])) return false;
    return true;
  }
  return written == table;
}

// What reading a table's defaults gave: the record written again, or why it
// did not read.
struct TableRead {
  bool read = false;
  json::Value written;
  std::string error;
};

// The checks of one record's table, one function for every record (their
// assertions compiled once): `written` is the default record as written,
// `declared` its keys in declared order (the writers' order).
inline void check_table_rows(const json::Value& tables, const std::string& name,
                             const json::Value& written, const std::vector<std::string>& declared,
                             TableRead (*read_back)(json::Value)) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(tables.is_object()) << "the settings tables fixture does not read";
  ASSERT_TRUE(tables.contains(name)) << "no table for " << name;
  ASSERT_TRUE(written.is_object()) << "the default does not write";
  const json::Value& rows = tables.at(name);
  std::vector<std::string> written_order;
  for (const std::string& key : declared)
    if (written.contains(key)) written_order.push_back(key);
  std::vector<std::string> order;
  json::Value given = json::Value::object();
  for (const auto& row : rows) {
    const std::string key = row[0].get<std::string>();
    SCOPED_TRACE(key);
    if (!written.contains(key)) {
      // A writer may leave out an empty list (a stored form that omits it).
      EXPECT_EQ(row[1], json::Value::array()) << "not written";
      continue;
    }
    order.push_back(key);
    const json::Value& value = written.at(key);
    if (row[1].is_object() && row[1].contains("required")) {
      given[key] = value;
      continue;
    }
    if (row[1].is_object() && row[1].contains("defaults_of")) continue;
    EXPECT_TRUE(same_default(value, row[1]))
        << "written " << value.dump() << ", table " << row[1].dump();
    given[key] = row[1];
  }
  EXPECT_EQ(written_order, order);
  const TableRead back = read_back(std::move(given));
  ASSERT_TRUE(back.read) << back.error;
  EXPECT_EQ(back.written, written);
}

// Only what needs the type is a template: the default written, the keys in
// declared order, and the table's defaults read and written again (the
// paths the conformance check instantiates too).
template <class T>
void check_table(const json::Value& tables, const std::string& name) {
  struct Paths {
    static TableRead read_back(json::Value given) {
      auto back = json::read<T>(std::move(given));
      if (!back) return {false, json::Value(), back.error().text()};
      return {true, json::write_value(*back).value_or(json::Value()), {}};
    }
  };
  std::vector<std::string> declared;
  json::apply_fields([&](const auto&... f) { (declared.emplace_back(f.key), ...); },
                     json::record_desc<T>.fields);
  check_table_rows(tables, name, json::write_value(json::read_base<T>()).value_or(json::Value()),
                   declared, &Paths::read_back);
}

}  // namespace nv::test
