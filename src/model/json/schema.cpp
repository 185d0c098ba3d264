/*
 * Hands out one definition per type identity and builds the root document around those collected.
 * All define calls must come before root_schema_of, which moves the definitions out of the
 * registry.
 */
#include "model/json/schema.hpp"

namespace nv::json {

Value SchemaRegistry::reference(std::string_view name) {
  return Value{{"$ref", "#/definitions/" + std::string(name)}};
}

Value SchemaRegistry::define(std::string_view name, std::string_view identity,
                             const std::function<Value()>& generate) {
  if (auto it = name_of_identity_.find(identity); it != name_of_identity_.end())
    return reference(it->second);
  std::string chosen(name);
  // Numbering starts at 2: with Pos and Pos2 taken, another identity named Pos becomes Pos3.
  for (int n = 2; taken_.contains(chosen); ++n) chosen = std::string(name) + std::to_string(n);
  taken_.insert(chosen);
  name_of_identity_.emplace(std::string(identity), chosen);
  // Registered before generating, so a recursive use answers by reference.
  Value body = generate();
  definitions_[chosen] = std::move(body);
  return reference(chosen);
}

Value root_schema_of(SchemaRegistry& r, Value body, std::string_view title) {
  Value root{{"$schema", draft07_uri}};
  if (!title.empty()) root["title"] = title;
  // Copied after the title, so a body with its own "title" replaces it.
  for (auto& [k, v] : body.items()) root[k] = v;
  if (!r.definitions().empty()) root["definitions"] = r.take_definitions();
  return root;
}

}  // namespace nv::json
