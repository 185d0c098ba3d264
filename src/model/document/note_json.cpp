#include "model/document/note_json.hpp"

#include "model/json/compile_apart.hpp"

// A note's reading from text is compiled here, its reading from a value tree
// in note_json_tree.cpp and its writing in note_json_write.cpp.
NV_JSON_COMPILE_APART_READ_TEXT(nv::Note);

namespace nv {

std::expected<void, json::JsonError> write_note_array(std::string& out,
                                                      const std::vector<Note>& notes,
                                                      json::WriteOptions options) {
  return json::append_text(out, notes, options);
}

std::expected<std::vector<Note>, json::JsonError> read_note_array(json::TextReader& reader) {
  return reader.read<std::vector<Note>>();
}

std::expected<std::string, json::JsonError> write_notes_file(const NotesFile& file,
                                                             json::WriteOptions options) {
  return json::write_text(file, options);
}

std::expected<NotesFile, json::JsonError> read_notes_file(std::string_view text) {
  return json::read_text<NotesFile>(text);
}

}  // namespace nv
