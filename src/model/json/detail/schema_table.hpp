#pragma once
// The cold half of the engine: schemas, built by non-template loops (in
// schema_table.cpp, compiled once) over type-erased tables that each
// description fills in at compile time. Only the tables and one function
// pointer per field type are instantiated per record, as for the reading and
// writing walks (record_walk.cpp).

#include <cstddef>
#include <span>
#include <string_view>

#include "model/json/describe.hpp"
#include "model/json/schema.hpp"
#include "model/json/value.hpp"

namespace nv::json::detail {

using SchemaFn = Value (*)(SchemaRegistry&, const FieldOptions&);

struct FieldSchemaEntry {
  std::string_view key;
  const FieldOptions* options;
  SchemaFn schema;  // the member type's schema
};

struct RecordSchemaTable {
  const RecordOptions* options;
  std::span<const FieldSchemaEntry> fields;
  // The record's read base written as a value tree, every key of its own
  // level kept (the defaults of absent keys); null when it cannot be written.
  Value (*defaults)();
};

// {"type": "object", "properties": ..., "required": ..., "description": ...};
// each property carries its description and, unless required, the default.
Value record_schema_of(SchemaRegistry& r, const RecordSchemaTable& t);

struct NamedEntry {
  std::string_view name;
  std::string_view description;
};

// A plain enumeration: {"type": "string", "enum": [...]}, or "oneOf" with one
// entry per described name.
Value enum_schema_of(std::span<const NamedEntry> variants, std::string_view description);

struct AlternativeEntry {
  std::string_view name;
  std::string_view description;
  bool unit;                          // no fields: written as its name
  Value (*content)(SchemaRegistry&);  // the content record's schema (unit: null)
};

// An enumeration whose values carry fields.
Value variant_schema_of(SchemaRegistry& r, std::span<const AlternativeEntry> alternatives,
                        std::string_view description);

// The schema of a type that may publish a definition: the reference, or the
// body itself when the type names none.
Value published_or_inline(SchemaRegistry& r, std::string_view definition, std::string_view identity,
                          Value (*body)(SchemaRegistry&));

}  // namespace nv::json::detail
