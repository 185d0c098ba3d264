// The text and value-tree writers.
//
// The text writer writes each token together with what comes before it (the
// comma after the previous element, the line break and the indentation)
// straight into room at the text's end: the pretty notes files hold a line
// per curve value, and appending each piece of a line apart was most of
// their cost.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/detail/number_text.hpp"
#include "model/json/detail/writers.hpp"

namespace nv::json::detail {

namespace {

// A line break and up to this many spaces are copied as one fixed block of
// 32 characters, which the compiler copies in place of a library call.
constexpr std::size_t kBlock = 31;
constexpr auto kLineBlock = [] {
  std::array<char, 1 + kBlock> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

// A line break and `spaces` spaces at `q`, which has room for
// max(spaces, kBlock) + 1 characters; answers the end.
char* put_line(char* q, std::size_t spaces) {
  if (spaces <= kBlock) {
    std::memcpy(q, kLineBlock.data(), kLineBlock.size());
  } else {
    *q = '\n';
    std::memset(q + 1, ' ', spaces);
  }
  return q + 1 + spaces;
}

// `n` characters from `from` to `q`, in fixed-size copies that overlap where
// they must: keys are a few characters, and a library call per key cost more
// than the copy.
char* put_short(char* q, const char* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(q + i, from + i, 16);
    std::memcpy(q + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(q, from, 8);
    std::memcpy(q + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(q, from, 4);
    std::memcpy(q + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) q[i] = from[i];
  }
  return q + n;
}

// Room for a line break and its indentation.
std::size_t line_room(std::size_t spaces) {
  return 1 + std::max(spaces, kBlock);
}

// Appends `most` characters of room to `out` and lets `write(char* at)`
// fill it, answering where it ended: the text grows by what was written.
template <class Write>
void append_in_place(std::string& out, std::size_t most, Write write) {
  const std::size_t at = out.size();
  if (out.capacity() < at + most) out.reserve(std::max(at + most, 2 * out.capacity()));
  out.resize_and_overwrite(
      at + most, [&](char* p, std::size_t) { return static_cast<std::size_t>(write(p + at) - p); });
}

// What comes before a value (or a key): nothing right after a key, else the
// comma after the container's previous element and, pretty, a line break
// and the indentation of the container's level.
struct Lead {
  bool comma = false;
  bool line = false;
  std::size_t spaces = 0;

  std::size_t room() const { return 1 + (line ? line_room(spaces) : 0); }
  char* put(char* q) const {
    *q = ',';
    q += comma ? 1 : 0;
    return line ? put_line(q, spaces) : q;
  }
};

Lead lead(bool& after_key, std::vector<std::size_t>& counts, bool pretty, int indent) {
  Lead l;
  if (after_key) {
    after_key = false;
    return l;
  }
  if (counts.empty()) return l;
  l.comma = counts.back()++ > 0;
  l.line = pretty;
  l.spaces = counts.size() * static_cast<std::size_t>(indent);
  return l;
}

}  // namespace

void TextWriter::newline(std::size_t level) {
  const std::size_t spaces = level * static_cast<std::size_t>(indent_);
  append_in_place(out_, line_room(spaces), [&](char* q) { return put_line(q, spaces); });
}

void TextWriter::prefix() {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room(), [&](char* q) { return l.put(q); });
}

void TextWriter::open(char c) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room() + 1, [&](char* q) {
    q = l.put(q);
    *q = c;
    return q + 1;
  });
  counts_.push_back(0);
}

void TextWriter::close(char c) {
  const std::size_t n = counts_.back();
  counts_.pop_back();
  const bool line = pretty_ && n > 0;
  const std::size_t spaces = counts_.size() * static_cast<std::size_t>(indent_);
  append_in_place(out_, (line ? line_room(spaces) : 0) + 1, [&](char* q) {
    if (line) q = put_line(q, spaces);
    *q = c;
    return q + 1;
  });
}

void TextWriter::key(std::string_view k) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  const bool pretty = pretty_;
  append_in_place(out_, l.room() + k.size() + 4, [&](char* q) {
    q = l.put(q);
    *q++ = '"';
    q = put_short(q, k.data(), k.size());
    *q++ = '"';
    *q++ = ':';
    *q = ' ';
    return q + (pretty ? 1 : 0);
  });
  after_key_ = true;
}

namespace {

// The longest text of a 64-bit integer.
constexpr std::size_t kIntegerMax = 20;

}  // namespace

void TextWriter::u64(std::uint64_t v) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room() + kIntegerMax, [&](char* q) {
    q = l.put(q);
    return std::to_chars(q, q + kIntegerMax, v).ptr;
  });
}

void TextWriter::i64(std::int64_t v) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room() + kIntegerMax, [&](char* q) {
    q = l.put(q);
    return std::to_chars(q, q + kIntegerMax, v).ptr;
  });
}

void TextWriter::f32(float v) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room() + kShortestTextMax, [&](char* q) {
    q = l.put(q);
    return q + shortest_text(q, v);
  });
}

void TextWriter::f64(double v) {
  const Lead l = lead(after_key_, counts_, pretty_, indent_);
  append_in_place(out_, l.room() + kShortestTextMax, [&](char* q) {
    q = l.put(q);
    return q + shortest_text(q, v);
  });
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
