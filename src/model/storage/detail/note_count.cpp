#include "model/storage/detail/note_count.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::detail {

namespace {

constexpr std::uint64_t kEightSpaces = 0x2020202020202020u;

// The bytes that end a number or a literal.
constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view(",]}: \t\n\r\"[{")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Counts the notes a JSON text holds before any of them is built: the
// elements of every list under a "notes" or "potential_notes" key, and of the
// third element of a top-level list (a notes file in its positional form).
// One pass over the bytes: it follows strings, containers and keys, and
// neither converts numbers nor builds anything, keeping one small frame per
// open container. It does not check the text; where the text stops making
// sense as JSON, or nests deeper than any reader takes, it stops and leaves
// the text to the real reader, which says why.
class NoteCounter {
 public:
  NoteCounter(std::string_view text, std::size_t already_counted)
      : text_(text), total_(already_counted) {}

  void scan() {
    const std::size_t n = text_.size();
    while (at_ < n) {
      const char c = text_[at_];
      switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ':':
          // Pretty text indents every line: the run of spaces eight at a time.
          ++at_;
          for (std::uint64_t w; n - at_ >= 8; at_ += 8) {
            std::memcpy(&w, text_.data() + at_, 8);
            if (w != kEightSpaces) break;
          }
          while (at_ < n && text_[at_] == ' ') ++at_;
          break;
        case ',':
          if (!frames_.empty() && !frames_.back().array) frames_.back().expect_key = true;
          ++at_;
          break;
        case '{':
        case '[':
          if (!open(c == '[')) return;
          ++at_;
          break;
        case '}':
        case ']':
          if (frames_.empty() || frames_.back().array != (c == ']')) return;
          frames_.pop_back();
          ++at_;
          break;
        case '"': {
          const bool is_key =
              !frames_.empty() && !frames_.back().array && frames_.back().expect_key;
          const std::size_t start = at_ + 1;
          bool escaped = false;
          if (!skip_string(escaped)) return;
          if (is_key) {
            frames_.back().expect_key = false;
            const std::string_view raw = text_.substr(start, at_ - 1 - start);
            key_is_notes_ = escaped ? is_notes_key(unescape(raw)) : is_notes_key(raw);
          } else if (!value()) {
            return;
          }
          break;
        }
        default:
          // A number or a literal: up to the next separator.
          if (!value()) return;
          while (at_ < n && !is_separator(text_[at_])) ++at_;
      }
    }
  }

  std::size_t total() const { return total_; }
  bool list_too_long() const { return list_too_long_; }
  bool other_list_too_long() const { return other_list_too_long_; }
  bool project_too_large() const { return project_too_large_; }

 private:
  struct Frame {
    bool array = false;
    bool counts = false;
    bool expect_key = false;
    std::size_t elements = 0;
  };

  static bool is_separator(char c) { return kSeparators[static_cast<unsigned char>(c)]; }
  static bool is_notes_key(std::string_view k) { return k == "notes" || k == "potential_notes"; }

  // Past the closing quote; false when the text ends first.
  bool skip_string(bool& escaped) {
    ++at_;
    for (;;) {
      const std::size_t q = text_.find_first_of("\"\\", at_);
      if (q == std::string_view::npos) return false;
      if (text_[q] == '"') {
        at_ = q + 1;
        return true;
      }
      escaped = true;
      at_ = q + 2;
    }
  }

  // A key with escapes, as a reader compares it; what cannot be one of the
  // two keys (a character past ASCII, a bad escape) becomes a "\x7f".
  static std::string unescape(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 >= raw.size()) {
        out.push_back(raw[i]);
        continue;
      }
      const char e = raw[++i];
      if (e == 'u' && i + 4 < raw.size()) {
        unsigned v = 0;
        bool hex = true;
        for (std::size_t k = 1; k <= 4; ++k) {
          const char h = raw[i + k];
          const int d = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
          if (d < 0) hex = false;
          v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
        }
        out.push_back(hex && v < 0x7F ? static_cast<char>(v) : '\x7f');
        i += 4;
      } else {
        out.push_back(e == '"' || e == '\\' || e == '/' ? e : '\x7f');
      }
    }
    return out;
  }

  // One more element of the innermost container; false ends the scan.
  bool element() {
    if (frames_.empty()) return true;
    Frame& f = frames_.back();
    ++f.elements;
    if (!f.counts) {
      if (f.array && f.elements > max_items_per_list) other_list_too_long_ = true;
      return !other_list_too_long_;
    }
    if (f.elements > max_notes_per_list) list_too_long_ = true;
    if (++total_ > max_notes_in_project) project_too_large_ = true;
    return !list_too_long_ && !project_too_large_;
  }
  bool value() {
    key_is_notes_ = false;
    return element();
  }
  bool open(bool array) {
    const bool positional_notes =
        array && frames_.size() == 1 && frames_[0].array && frames_[0].elements == 2;
    const bool counts = array && (key_is_notes_ || positional_notes);
    key_is_notes_ = false;
    if (!element()) return false;
    // Deeper than any reader takes: the reader refuses it, with its own text.
    if (!json::nesting_allows(frames_.size())) return false;
    frames_.push_back({array, counts, !array, 0});
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Frame> frames_;
  std::size_t total_;
  bool key_is_notes_ = false;
  bool list_too_long_ = false;
  bool other_list_too_long_ = false;
  bool project_too_large_ = false;
};

}  // namespace

std::expected<void, ProjectError> count_notes(std::string_view entry, std::string_view text,
                                              std::size_t& counted) {
  NoteCounter counter(text, counted);
  counter.scan();
  if (counter.list_too_long()) {
    return std::unexpected(ProjectError::malformed(std::string(entry) + " holds more than " +
                                                   std::to_string(max_notes_per_list) +
                                                   " notes in one list"));
  }
  if (counter.other_list_too_long()) {
    return std::unexpected(ProjectError::malformed(std::string(entry) + " holds more than " +
                                                   std::to_string(max_items_per_list) +
                                                   " items in one list"));
  }
  if (counter.project_too_large()) {
    return std::unexpected(ProjectError::malformed(
        "the project holds more than " + std::to_string(max_notes_in_project) + " notes"));
  }
  counted = counter.total();
  return {};
}

}  // namespace nv::detail
