// The ranges of number fields and the item counts of list fields: the
// readers' checks and the schema's bounds.

#include <cmath>
#include <string>

#include "model/json/detail/codec.hpp"

namespace nv::json::detail {

namespace {

// A bound as messages show it: whole bounds without a fraction ("1", "-96"),
// others in plain decimal notation ("0.5").
std::string bound_text(double b) {
  if (std::trunc(b) == b && std::fabs(b) < 1e15) return std::to_string(static_cast<long long>(b));
  return plain_decimal(b);
}

}  // namespace

RangeVerdict hold_in_range(double& v, const FieldOptions& o, bool whole) {
  if (o.out_of_range == OutOfRange::document) return RangeVerdict::inside;
  const bool below = o.minimum && (o.exclusive_minimum ? v <= *o.minimum : v < *o.minimum);
  const bool above = o.maximum && (o.exclusive_maximum ? v >= *o.maximum : v > *o.maximum);
  if (!below && !above) return RangeVerdict::inside;
  if (o.out_of_range == OutOfRange::refuse) return RangeVerdict::outside;
  if (below)
    v = whole ? std::ceil(*o.minimum) : *o.minimum;
  else
    v = whole ? std::floor(*o.maximum) : *o.maximum;
  return RangeVerdict::clamped;
}

std::string out_of_range_message(std::string_view found, std::string_view word,
                                 const FieldOptions& o) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += word;
  if (o.minimum && o.maximum && !o.exclusive_minimum && !o.exclusive_maximum) {
    m += " from " + bound_text(*o.minimum) + " to " + bound_text(*o.maximum);
    return m;
  }
  // "above 0", "of at least 1", "below 1", "of at most 12", or a lower and
  // an upper bound joined: "above 0 and at most 1".
  if (o.minimum) m += (o.exclusive_minimum ? " above " : " of at least ") + bound_text(*o.minimum);
  if (o.minimum && o.maximum)
    m += (o.exclusive_maximum ? " and below " : " and at most ") + bound_text(*o.maximum);
  else if (o.maximum)
    m += (o.exclusive_maximum ? " below " : " of at most ") + bound_text(*o.maximum);
  return m;
}

void publish_range(Value& schema, const FieldOptions& o) {
  if (o.minimum) schema[o.exclusive_minimum ? "exclusiveMinimum" : "minimum"] = *o.minimum;
  if (o.maximum) schema[o.exclusive_maximum ? "exclusiveMaximum" : "maximum"] = *o.maximum;
}

// An exclusive bound stands beside the type's inclusive one (draft-07 takes
// both: a value must meet each).
void publish_range_within(Value& schema, const FieldOptions& o, double lowest, double highest) {
  if (o.minimum && o.exclusive_minimum && *o.minimum >= lowest)
    schema["exclusiveMinimum"] = *o.minimum;
  else if (o.minimum && *o.minimum > lowest)
    schema["minimum"] = *o.minimum;
  if (o.maximum && o.exclusive_maximum && *o.maximum <= highest)
    schema["exclusiveMaximum"] = *o.maximum;
  else if (o.maximum && *o.maximum < highest)
    schema["maximum"] = *o.maximum;
}

std::string item_count_expectation(const FieldOptions& o) {
  auto items = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); };
  std::string m = "a sequence of ";
  if (o.min_items && o.max_items && *o.min_items == *o.max_items)
    m += items(*o.min_items);
  else if (o.min_items && o.max_items)
    m += std::to_string(*o.min_items) + " to " + items(*o.max_items);
  else if (o.min_items)
    m += "at least " + items(*o.min_items);
  else
    m += "at most " + items(o.max_items.value_or(0));
  return m;
}

void publish_item_counts(Value& schema, const FieldOptions& o) {
  if (o.min_items) schema["minItems"] = *o.min_items;
  if (o.max_items) schema["maxItems"] = *o.max_items;
}

FieldOptions item_options(const FieldOptions& o) {
  FieldOptions inner = o;
  inner.min_items.reset();
  inner.max_items.reset();
  return inner;
}

}  // namespace nv::json::detail
