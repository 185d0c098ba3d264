// The text and value-tree writers.

#include <charconv>
#include <cmath>
#include <string>

#include "model/json/detail/writers.hpp"

namespace nv::json::detail {

void TextWriter::newline(std::size_t level) {
  // A line break and the indentation in one append: the pretty notes files
  // hold a line per curve value.
  static constexpr std::size_t kReady = 128;
  static const std::string ready = '\n' + std::string(kReady, ' ');
  const std::size_t spaces = level * static_cast<std::size_t>(indent_);
  if (spaces <= kReady) {
    out_.append(ready.data(), spaces + 1);
    return;
  }
  out_ += '\n';
  out_.append(spaces, ' ');
}

namespace {

template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

}  // namespace

void TextWriter::prefix() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (pretty_) newline(counts_.size());
}

void TextWriter::open(char c) {
  prefix();
  out_ += c;
  counts_.push_back(0);
}

void TextWriter::close(char c) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline(counts_.size());
  out_ += c;
}

void TextWriter::key(std::string_view k) {
  prefix();
  out_ += '"';
  out_ += k;
  out_ += pretty_ ? "\": " : "\":";
  after_key_ = true;
}

void TextWriter::u64(std::uint64_t v) {
  prefix();
  append_integer(out_, v);
}

void TextWriter::i64(std::int64_t v) {
  prefix();
  append_integer(out_, v);
}

void TextWriter::f32(float v) {
  prefix();
  append_shortest(out_, v);
}

void TextWriter::f64(double v) {
  prefix();
  append_shortest(out_, v);
}

bool TextWriter::string(std::string_view s) {
  if (!valid_utf8(s)) return false;
  prefix();
  append_quoted(out_, s);
  return true;
}

bool TextWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      null();
      return true;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      return true;
    case Value::value_t::number_unsigned:
      u64(v.get<std::uint64_t>());
      return true;
    case Value::value_t::number_integer:
      i64(v.get<std::int64_t>());
      return true;
    case Value::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isfinite(d))
        f64(d);
      else
        null();
      return true;
    }
    case Value::value_t::string:
      return string(*v.get_ptr<const Value::string_t*>());
    case Value::value_t::array:
    case Value::value_t::binary:
      begin_array();
      if (v.is_array())
        for (const auto& e : v)
          if (!value(e)) return false;
      end_array();
      return true;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        if (!valid_utf8(k)) return false;
        prefix();
        append_quoted(out_, k);
        out_ += pretty_ ? ": " : ":";
        after_key_ = true;
        if (!value(e)) return false;
      }
      end_object();
      return true;
  }
  return true;
}

void ValueWriter::begin_object() {
  push(Value::object());
}
void ValueWriter::begin_array() {
  push(Value::array());
}
void ValueWriter::null() {
  slot() = nullptr;
}
void ValueWriter::boolean(bool b) {
  slot() = b;
}
void ValueWriter::u64(std::uint64_t v) {
  slot() = v;
}
void ValueWriter::i64(std::int64_t v) {
  if (v >= 0)
    slot() = static_cast<std::uint64_t>(v);
  else
    slot() = v;
}
void ValueWriter::f32(float v) {
  slot() = static_cast<double>(v);
}
void ValueWriter::f64(double v) {
  slot() = v;
}
bool ValueWriter::string(std::string_view s) {
  if (!valid_utf8(s)) return false;
  slot() = std::string(s);
  return true;
}

void ValueWriter::push(Value v) {
  Value& s = slot();
  s = std::move(v);
  stack_.push_back(&s);
}

Value& ValueWriter::slot() {
  if (stack_.empty()) return root_;
  Value* top = stack_.back();
  if (top->is_array()) {
    top->push_back(nullptr);
    return top->back();
  }
  return (*top)[std::string(key_)];
}

namespace {

bool all_utf8(const Value& v) {
  if (v.is_string()) return valid_utf8(*v.get_ptr<const Value::string_t*>());
  if (v.is_array())
    for (const auto& e : v)
      if (!all_utf8(e)) return false;
  if (v.is_object())
    for (const auto& [k, e] : v.items())
      if (!valid_utf8(k) || !all_utf8(e)) return false;
  return true;
}

}  // namespace

bool ValueWriter::value(const Value& v) {
  if (!all_utf8(v)) return false;
  slot() = v;
  return true;
}

}  // namespace nv::json::detail
