#pragma once
// The definitions of one root JSON Schema (draft-07).
//
// A type that publishes its schema (its description names a definition) is
// stored once under "definitions" and referenced as
// {"$ref": "#/definitions/<name>"} everywhere it is used. Types are told apart
// by identity; a second type with a taken name gets the first free name of
// <name>2, <name>3, ... A type whose schema is being generated is answered by
// reference, so recursive types end.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "model/json/value.hpp"

namespace nv::json {

inline constexpr std::string_view draft07_uri = "http://json-schema.org/draft-07/schema#";

class SchemaRegistry {
 public:
  // The reference to the type of this identity, generating its definition the
  // first time.
  Value define(std::string_view name, std::string_view identity,
               const std::function<Value()>& generate);

  // {"$ref": "#/definitions/<name>"}
  static Value reference(std::string_view name);

  // Empty when nothing was registered.
  const Value& definitions() const { return definitions_; }
  Value take_definitions() { return std::move(definitions_); }

 private:
  Value definitions_ = Value::object();
  std::map<std::string, std::string, std::less<>> name_of_identity_;
  std::set<std::string, std::less<>> taken_;
};

// The document of a root schema: "$schema", the title (none when empty), the
// body's keys and the definitions registered while it was made.
Value root_schema_of(SchemaRegistry& r, Value body, std::string_view title);

}  // namespace nv::json
