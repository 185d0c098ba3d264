#pragma once
// Reading position over JSON text: a pull tokenizer. Object keys come in text
// order, so a record reader meets a repeated key and reports it; every failure
// carries the line and column it happened at. Nesting is limited to max_depth.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/detail/context.hpp"
#include "model/json/detail/source.hpp"
#include "model/json/value.hpp"

namespace nv::json::detail {

// How a text is read. The defaults read it as JSON text is read anywhere.
struct TextOptions {
  // A long list of records that opts in (read_in_parallel, list_in_parts.hpp) is
  // read in parts on up to this many threads (the caller's among them); the
  // values read never depend on the number.
  unsigned threads = 1;
  // A list of more items than this fails ("invalid length") as soon as the
  // next item begins, so that reading it never holds more.
  std::size_t max_list_items = static_cast<std::size_t>(-1);
};

// The parts a long list is read in: where each part's first element starts.
struct ListParts {
  std::vector<std::size_t> starts;
};

class TextSource {
 public:
  explicit TextSource(std::string_view text, TextOptions options = {})
      : text_(text), options_(options) {}

  // The expectation naming an enumeration's variant name.
  static constexpr std::string_view enum_expectation = "variant identifier";
  // An enumeration written as neither a string nor an object is not a value
  // the enumeration reader can start on: "expected value at line L column C".
  void enum_mismatch(ReadContext& ctx) const { fail(ctx, JsonErrorKind::syntax, "expected value"); }
  static std::string variant_content_expectation(std::string_view enum_name,
                                                 std::string_view variant) {
    std::string s = "struct variant ";
    s += enum_name;
    s += "::";
    s += variant;
    return s;
  }

  // Looks at the next value. A scalar is read whole (and consumed); for an
  // array or object only its opening bracket is seen.
  Kind kind(ReadContext& ctx);

  bool get_bool() const { return bool_; }
  std::uint64_t get_u64() const { return u64_; }
  std::int64_t get_i64() const { return i64_; }
  double get_f64() const { return f64_; }
  std::string take_string() { return std::move(str_); }
  std::string found() const;

  // Fails at the start of the current value / at the current position.
  void fail(ReadContext& ctx, JsonErrorKind kind, std::string message) const;
  void fail_here(ReadContext& ctx, JsonErrorKind kind, std::string message) const;

  bool enter_object(ReadContext& ctx);
  Step next_key(ReadContext& ctx, std::string_view& key);
  std::optional<std::size_t> object_size() const { return std::nullopt; }
  bool enter_array(ReadContext& ctx);
  Step next_element(ReadContext& ctx);
  // The array must end here; more elements are "trailing characters".
  bool finish_array(ReadContext& ctx);

  bool skip(ReadContext& ctx);                    // the current value, whole
  bool take_value(ReadContext& ctx, Value& out);  // the current value as a tree
  // Only white space may follow the top-level value.
  bool finish(ReadContext& ctx);

  std::size_t offset() const { return pos_; }

  // Whether a value was passed over unread or taken whole (skip, take_value)
  // anywhere in the text so far: what was in it was not read as a record.
  bool took_values() const { return took_values_; }

  // --- reading a long list in parts (read_list_in_parallel, list_in_parts.hpp) ---
  // At a list's opening bracket (kind() saw it): where its parts start, one
  // per thread, each at the start of an element, found by the text between
  // the first two elements' lines; none when the list is short, the text
  // holds no line breaks between its elements or one thread reads. A start
  // is only a guess until the part before it ends there.
  ListParts list_parts() const;
  unsigned threads() const { return options_.threads; }
  std::size_t max_list_items() const { return options_.max_list_items; }
  // A reading position at part `k`'s first element, inside the list as the
  // list's own reader would be there, reading on one thread.
  TextSource list_part(const ListParts& parts, std::size_t k) const;
  // After every part was read: the position after the list's closing
  // bracket (`end`, where the last part ended), and whether a part took a
  // value whole.
  void end_list_parts(std::size_t end, bool took_values);

 private:
  struct Position {
    std::uint32_t line, column;
  };
  Position position_of(std::size_t offset) const;
  // What tells an object's members from a list's elements.
  struct Brackets {
    char close;
    const char* eof;       // the end of the text before the closing bracket
    const char* no_comma;  // neither a comma nor the closing bracket
    bool eof_after_comma;  // the end of the text after a comma is reported here
  };
  // Passes a value the caller left unread, then meets the closing bracket
  // (end) or the comma before the next member (item, at the member).
  Step next_member(ReadContext& ctx, const Brackets& b);
  void syntax(ReadContext& ctx, const char* message, std::size_t at) const;
  void skip_ws();
  bool lex_string(ReadContext& ctx, std::string& out);
  bool lex_number(ReadContext& ctx);
  bool lex_literal(ReadContext& ctx, std::string_view word);

  // A value read whole, or walked over with `out` null.
  bool walk_value(ReadContext& ctx, Value* out);

  std::string_view text_;
  TextOptions options_;
  std::size_t pos_ = 0;
  std::size_t value_start_ = 0;
  bool have_kind_ = false;  // kind() ran for the current value
  Kind kind_ = Kind::null;
  bool bool_ = false;
  std::uint64_t u64_ = 0;
  std::int64_t i64_ = 0;
  double f64_ = 0;
  std::string str_;
  std::string key_;
  std::vector<std::size_t> items_;  // per open container: elements (members) begun
  bool took_values_ = false;
};

// Runs part(arg, k) for every k below `parts` on the calling thread and up
// to `threads - 1` named threads of its own, joined before it returns. A
// part must not throw.
void run_list_parts(std::size_t parts, unsigned threads, void (*part)(void*, std::size_t),
                    void* arg);

}  // namespace nv::json::detail
