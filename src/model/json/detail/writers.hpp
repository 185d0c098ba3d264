#pragma once
// The two writers the record descriptions drive.
//
// TextWriter writes JSON text directly, keys in the order given (declared
// order), pretty (two-space indentation, "\n" line breaks, "[]"/"{}" for empty
// containers) or compact; a 32-bit float is printed as the shortest text that
// reads back as the same 32-bit value. ValueWriter builds a value tree, which
// sorts the keys and widens 32-bit floats exactly to 64 bits (the settings
// form).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.hpp"

namespace nv::json::detail {

class TextWriter {
 public:
  TextWriter(std::string& out, bool pretty, int indent)
      : out_(out), pretty_(pretty), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);  // k is a described key: plain ASCII
  void null() { item("null"); }
  void boolean(bool b) { item(b ? "true" : "false"); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);                // finite values only
  void f64(double v);               // finite values only
  bool string(std::string_view s);  // false: not UTF-8
  bool value(const Value& v);       // false: a string in it is not UTF-8

 private:
  void prefix();
  void open(char c);
  void close(char c);
  void item(std::string_view text) {
    prefix();
    out_ += text;
  }
  void newline(std::size_t level);

  std::string& out_;
  bool pretty_;
  int indent_;
  bool after_key_ = false;
  std::vector<std::size_t> counts_;  // elements written per open container
};

class ValueWriter {
 public:
  explicit ValueWriter(Value& root) : root_(root) {}

  void begin_object();
  void end_object() { stack_.pop_back(); }
  void begin_array();
  void end_array() { stack_.pop_back(); }
  void key(std::string_view k) { key_ = k; }
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  bool string(std::string_view s);
  bool value(const Value& v);

 private:
  Value& slot();
  void push(Value v);

  Value& root_;
  std::vector<Value*> stack_;
  std::string_view key_;
};

}  // namespace nv::json::detail
