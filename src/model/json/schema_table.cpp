// Schemas from the type-erased description tables: one loop per form,
// compiled once for every record, enumeration and variant of the system.

#include "model/json/detail/schema_table.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "model/json/detail/codec.hpp"

namespace nv::json::detail {

Value type_schema(std::string_view type) {
  return Value{{"type", type}};
}

Value unsigned_schema(std::string_view format, std::uint64_t highest, const FieldOptions& o) {
  // The width is enforced by the bounds, not only named by the format: a
  // draft-07 judge does not check formats.
  Value s{{"type", "integer"}, {"format", format}};
  s["minimum"] = 0.0;
  s["maximum"] = highest;
  publish_range_within(s, o, 0.0, static_cast<double>(highest));
  return s;
}

Value signed_schema(std::string_view format, std::int64_t lowest, std::int64_t highest,
                    const FieldOptions& o) {
  Value s{{"type", "integer"}, {"format", format}};
  s["minimum"] = lowest;
  s["maximum"] = highest;
  publish_range_within(s, o, static_cast<double>(lowest), static_cast<double>(highest));
  return s;
}

Value float_schema(bool f32, const FieldOptions& o) {
  Value s{{"type", "number"}, {"format", f32 ? "float" : "double"}};
  if (f32) {
    // A 32-bit float refuses what it cannot hold; so does its schema.
    constexpr double most = std::numeric_limits<float>::max();
    s["minimum"] = -most;
    s["maximum"] = most;
    publish_range_within(s, o, -most, most);
  } else {
    publish_range(s, o);
  }
  return s;
}

Value list_schema(Value items, const FieldOptions& o) {
  Value s{{"type", "array"}, {"items", std::move(items)}};
  publish_item_counts(s, o);
  return s;
}

Value fixed_array_schema(Value items, std::size_t n) {
  return Value{{"type", "array"}, {"items", std::move(items)}, {"maxItems", n}, {"minItems", n}};
}

Value nullable_schema(Value inner) {
  auto it = inner.find("type");
  if (it != inner.end() && it->is_string() && !inner.contains("$ref")) {
    *it = Value::array({*it, "null"});
    // An enumeration's list must take null too, or the schema would refuse
    // the absent value that the writer writes and the reader takes.
    if (auto names = inner.find("enum"); names != inner.end() && names->is_array())
      names->push_back(nullptr);
    return inner;
  }
  return Value{{"anyOf", Value::array({std::move(inner), Value{{"type", "null"}}})}};
}

Value record_schema_of(SchemaRegistry& r, const RecordSchemaTable& t) {
  Value props = Value::object();
  Value req = Value::array();
  Value defaults;
  bool defaults_made = false;
  const bool refuses_unknown = t.options->unknown_keys == UnknownKeys::refuse;
  for (const FieldSchemaEntry& f : t.fields) {
    Value s = f.schema(r, *f.options);
    Value extras = Value::object();
    if (!f.options->description.empty()) extras["description"] = f.options->description;
    if (f.options->presence == Presence::required) {
      req.push_back(f.key);
    } else {
      // The default a reader gives an absent key, written as the settings
      // writer would.
      if (!defaults_made) {
        defaults = t.defaults();
        defaults_made = true;
      }
      if (defaults.is_object()) {
        if (auto it = defaults.find(f.key); it != defaults.end()) extras["default"] = *it;
      }
    }
    if (!extras.empty()) {
      if (s.contains("$ref")) {
        // Draft-07 ignores the siblings of "$ref".
        Value wrapped{{"allOf", Value::array({std::move(s)})}};
        s = std::move(wrapped);
      }
      for (auto& [k, v] : extras.items()) s[k] = v;
    }
    // A record that refuses unknown keys still takes a field under its
    // aliases; they are listed too, so that a judge of the schema refuses
    // exactly the keys the reader refuses.
    if (refuses_unknown) {
      for (std::string_view alias : f.options->aliases) {
        if (!alias.empty()) props[std::string(alias)] = s;
      }
    }
    props[std::string(f.key)] = std::move(s);
  }
  Value s{{"type", "object"}, {"properties", std::move(props)}};
  if (!req.empty()) s["required"] = std::move(req);
  if (refuses_unknown) s["additionalProperties"] = false;
  if (!t.options->description.empty()) s["description"] = t.options->description;
  return s;
}

Value enum_schema_of(std::span<const NamedEntry> variants, std::string_view description) {
  Value plain = Value::array();
  Value described = Value::array();
  for (const NamedEntry& v : variants) {
    if (v.description.empty())
      plain.push_back(v.name);
    else
      described.push_back(Value{
          {"type", "string"}, {"enum", Value::array({v.name})}, {"description", v.description}});
  }
  Value s;
  if (described.empty()) {
    s = Value{{"type", "string"}, {"enum", std::move(plain)}};
  } else {
    Value one_of = Value::array();
    if (!plain.empty()) one_of.push_back(Value{{"type", "string"}, {"enum", std::move(plain)}});
    for (auto& e : described) one_of.push_back(std::move(e));
    s = Value{{"oneOf", std::move(one_of)}};
  }
  if (!description.empty()) s["description"] = description;
  return s;
}

Value variant_schema_of(SchemaRegistry& r, std::span<const AlternativeEntry> alternatives,
                        std::string_view description) {
  Value plain = Value::array();
  Value entries = Value::array();
  for (const AlternativeEntry& a : alternatives) {
    if (a.unit) {
      if (a.description.empty()) {
        plain.push_back(a.name);
      } else {
        entries.push_back(Value{
            {"type", "string"}, {"enum", Value::array({a.name})}, {"description", a.description}});
      }
    } else {
      Value e{{"type", "object"},
              {"required", Value::array({a.name})},
              {"properties", {{std::string(a.name), a.content(r)}}},
              {"additionalProperties", false}};
      if (!a.description.empty()) e["description"] = a.description;
      entries.push_back(std::move(e));
    }
  }
  Value one_of = Value::array();
  if (!plain.empty()) one_of.push_back(Value{{"type", "string"}, {"enum", std::move(plain)}});
  for (auto& e : entries) one_of.push_back(std::move(e));
  Value s;
  if (one_of.size() == 1)
    s = std::move(one_of[0]);
  else
    s = Value{{"oneOf", std::move(one_of)}};
  if (!description.empty()) s["description"] = description;
  return s;
}

Value published_or_inline(SchemaRegistry& r, std::string_view definition, std::string_view identity,
                          Value (*body)(SchemaRegistry&)) {
  if (definition.empty()) return body(r);
  return r.define(definition, identity.empty() ? definition : identity, [&] { return body(r); });
}

}  // namespace nv::json::detail
