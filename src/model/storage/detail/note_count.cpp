#include "model/storage/detail/note_count.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/json/value.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::detail {

namespace {

// Counts the notes a JSON text holds before any of them is built: the
// elements of every list under a "notes" or "potential_notes" key, and of the
// third element of a top-level list (a notes file in its positional form).
// It builds nothing and keeps one small frame per open container; a text it
// cannot parse is left to the real reader, which says why.
class NoteCounter {
 public:
  using json_t = nlohmann::json;

  explicit NoteCounter(std::size_t already_counted) : total_(already_counted) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json_t::number_integer_t) { return value(); }
  bool number_unsigned(json_t::number_unsigned_t) { return value(); }
  bool number_float(json_t::number_float_t, const json_t::string_t&) { return value(); }
  bool string(json_t::string_t&) { return value(); }
  bool binary(json_t::binary_t&) { return value(); }
  bool key(json_t::string_t& name) {
    key_is_notes_ = name == "notes" || name == "potential_notes";
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::size_t total() const { return total_; }
  bool list_too_long() const { return list_too_long_; }
  bool other_list_too_long() const { return other_list_too_long_; }
  bool project_too_large() const { return project_too_large_; }

 private:
  struct Frame {
    bool array = false;
    bool counts = false;
    std::size_t elements = 0;
  };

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
    frames_.push_back({array, counts, 0});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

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
  NoteCounter counter(counted);
  nlohmann::json::sax_parse(text, &counter, nlohmann::json::input_format_t::json,
                            /*strict=*/false, /*ignore_comments=*/false);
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
