// A note written as text or as a value tree, and the writers of note arrays
// and notes files (see note_json.cpp).
#include "model/document/note_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::Note);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::Note);

namespace nv {

std::expected<void, json::JsonError> write_note_array(std::string& out,
                                                      const std::vector<Note>& notes,
                                                      json::WriteOptions options) {
  return json::append_text(out, notes, options);
}

std::expected<std::string, json::JsonError> write_notes_file(const NotesFile& file,
                                                             json::WriteOptions options) {
  return json::write_text(file, options);
}

}  // namespace nv
