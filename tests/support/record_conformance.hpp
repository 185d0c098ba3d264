#pragma once
// One conformance check over described records and enumerations, for the
// folders that hold the settings records of a layer:
//
//   test::RecordConformance c;
//   c.record<DetectConfig>();
//   c.enumeration<PitchTracker>({"yin_viterbi", "swift_f0_prior", ...});
//   c.judge();  // one run of the outside judge for everything added
//
// For a record, its default (the reader's base) is written, read back and
// written again to the same value tree, and a key the record does not
// know is skipped or refused as its description says. Its schema must then be
// valid draft-07, must take the default, and must agree with our reader on
// the default with each top-level key replaced by a value of the wrong kind,
// null, a fraction, -1, 2^32, 1e300, an empty list (not for a record, whose
// array form the schema leaves out), an empty object: what one refuses the
// other refuses. A record that holds a value in range by
// clamping it takes numbers the schema refuses; its clamping keys are left
// out of the number cases. A field whose range or item counts the schema
// publishes as documentation only (`OutOfRange::document`: the value is
// checked where it is used) is left out of the number cases and of the
// empty list.
//
// For an enumeration, its names are in declaration order (written by index,
// read back), a capitalised name or the number 0 is refused, and the judge
// takes every name and refuses the capitalised one.
//
// Keys whose checks our reader makes after reading (a rule across fields, a
// bound not yet stated as the field's range) are listed by
// `known("Record.key")`: a disagreement on them is let pass.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json/json.hpp"
#include "support/schema_judge.hpp"

namespace nv::test {

class RecordConformance {
 public:
  void known(std::string record_key) { known_.insert(std::move(record_key)); }

  template <class T>
  void record() {
    // Only what needs the type is a template: the record read from a value
    // tree and written back as one. The checks are one function for every
    // record (their assertions compiled once; under the sanitizers a
    // template copy of them per record costs minutes).
    struct Paths {
      static json::Value default_tree() {
        return json::write_value(json::read_base<T>()).value_or(json::Value());
      }
      // The value read and written again; an error text when it does not read.
      static Outcome round_trip(const json::Value& v) {
        auto read = json::read<T>(json::Value(v));
        if (!read) return {false, json::Value(), read.error().text(), read.error().kind};
        return {true, json::write_value(*read).value_or(json::Value()), {}, {}};
      }
    };
    check_record(json::record_desc<T>.options.name,
                 json::record_desc<T>.options.unknown_keys == json::UnknownKeys::refuse,
                 Paths::default_tree(), &Paths::round_trip, json::root_schema<T>(),
                 clamping_keys<T>());
  }

  template <class E>
  void enumeration(const std::vector<std::string_view>& names) {
    const std::string name = unique_name(json::enum_desc<E>.options.name);
    SCOPED_TRACE(name);
    ASSERT_EQ(json::enum_desc<E>.size, names.size());
    schemas_[name] = json::root_schema<E>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const E e = static_cast<E>(i);
      EXPECT_EQ(json::write_value(e).value_or(nullptr), json::Value(names[i]));
      const auto back = json::read<E>(json::Value(names[i]));
      ASSERT_TRUE(back.has_value()) << back.error().text();
      EXPECT_EQ(*back, e);
      std::string upper(names[i]);
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      EXPECT_FALSE(json::read<E>(json::Value(upper)).has_value());
      add_case(name, name + " " + std::string(names[i]), json::Value(names[i]), true);
      add_case(name, name + " " + upper, json::Value(upper), false);
    }
    const auto zero = json::read<E>(json::Value(0));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message, "invalid type: integer `0`, expected string or map");
  }

  // A variant type (values that carry fields): its default written, read
  // back, and taken by its schema.
  template <class V>
  void variants() {
    const std::string name = unique_name(json_variants(json::Tag<V>{}).options.name);
    SCOPED_TRACE(name);
    const auto first = json::write_value(V{});
    ASSERT_TRUE(first.has_value()) << first.error().text();
    const auto read = json::read<V>(json::Value(*first));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(json::write_value(*read).value_or(nullptr), *first);
    schemas_[name] = json::root_schema<V>();
    add_case(name, name + " default", *first, true);
  }

  void judge() {
    if (!schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
    const SchemaJudgement j = judge_schemas(schemas_, instances_);
    ASSERT_TRUE(j.ran) << j.failure;
    EXPECT_EQ(j.schema_errors, json::Value::object());
    ASSERT_EQ(j.valid.size(), ours_.size());
    for (std::size_t i = 0; i < ours_.size(); ++i) {
      const bool agree = j.valid[i] == ours_[i];
      if (known_.contains(what_[i].substr(0, what_[i].find('='))) && !agree) continue;
      EXPECT_TRUE(agree) << what_[i] << ": the judge " << (j.valid[i] ? "takes" : "refuses")
                         << " it, our reader " << (ours_[i] ? "takes" : "refuses") << " it";
    }
  }

 private:
  struct Outcome {
    bool read;
    json::Value written;
    std::string error;
    json::JsonErrorKind kind;
  };

  void check_record(std::string_view record_name, bool refuses_unknown, const json::Value& tree,
                    Outcome (*round_trip)(const json::Value&), json::Value schema,
                    const std::set<std::string>& clamping) {
    const std::string name = unique_name(record_name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.is_object()) << "the default does not write";
    const Outcome back = round_trip(tree);
    ASSERT_TRUE(back.read) << back.error;
    EXPECT_EQ(back.written, tree);

    json::Value with_unknown = tree;
    with_unknown["zz_not_a_field"] = 1;
    const Outcome unknown = round_trip(with_unknown);
    if (refuses_unknown) {
      ASSERT_FALSE(unknown.read);
      EXPECT_EQ(unknown.kind, json::JsonErrorKind::unknown_field);
    } else {
      ASSERT_TRUE(unknown.read) << unknown.error;
      EXPECT_EQ(unknown.written, tree);
    }

    schemas_[name] = std::move(schema);
    add_case(name, name + " default", tree, true);
    add_case(name, name + " unknown key", with_unknown, unknown.read);
    for (const auto& [key, value] : tree.items()) {
      for (const json::Value& other :
           wrong_values(value, clamping.contains(key), value.is_object())) {
        json::Value changed = tree;
        changed[key] = other;
        const bool ours = round_trip(changed).read;
        add_case(name, name + "." + key + "=" + other.dump(), std::move(changed), ours);
      }
    }
  }

  std::string unique_name(std::string_view name) {
    std::string n(name);
    for (int i = 2; schemas_.contains(n); ++i) n = std::string(name) + std::to_string(i);
    schemas_[n] = json::Value::object();
    return n;
  }

  void add_case(const std::string& schema, std::string what, json::Value instance, bool ours) {
    instances_.emplace_back(schema, std::move(instance));
    ours_.push_back(ours);
    what_.push_back(std::move(what));
  }

  template <class T>
  static std::set<std::string> clamping_keys() {
    std::set<std::string> keys;
    json::apply_fields(
        [&](const auto&... f) {
          ((f.options.out_of_range != json::OutOfRange::refuse &&
                    (f.options.minimum || f.options.maximum || f.options.min_items ||
                     f.options.max_items)
                ? void(keys.emplace(f.key))
                : void()),
           ...);
        },
        json::record_desc<T>.fields);
    return keys;
  }

  // Values of other kinds than `v`, and numbers a field may not hold.
  static std::vector<json::Value> wrong_values(const json::Value& v, bool clamps, bool record) {
    std::vector<json::Value> out = {json::Value(nullptr), json::Value::object()};
    // A record is read from an array by position too, a form its schema
    // does not publish: no list stands in for a record. A list whose item
    // counts are documentation only takes an empty list the schema refuses.
    if (!record && !(clamps && v.is_array())) out.push_back(json::Value::array());
    out.push_back(v.is_string() ? json::Value(1) : json::Value("x"));
    if (!v.is_boolean()) out.push_back(json::Value(true));
    if (!clamps) {
      out.push_back(json::Value(1.5));
      out.push_back(json::Value(-1));
      out.push_back(json::Value(4294967296LL));
      out.push_back(json::Value(1e300));
    }
    std::erase(out, v);
    return out;
  }

  json::Value schemas_ = json::Value::object();
  std::vector<std::pair<std::string, json::Value>> instances_;
  std::vector<bool> ours_;
  std::vector<std::string> what_;
  std::set<std::string> known_;
};

}  // namespace nv::test
