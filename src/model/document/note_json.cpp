#include "model/document/note_json.hpp"

#include "model/json/compile_apart.hpp"

// A note's reading from text is compiled here, with the readers of note
// arrays and notes files; its reading from a value tree is in
// note_json_tree.cpp and its writing, with the array and file writers, in
// note_json_write.cpp.
NV_JSON_COMPILE_APART_READ_TEXT(nv::Note);

namespace nv {

std::expected<std::vector<Note>, json::JsonError> read_note_array(json::TextReader& reader) {
  return reader.read<std::vector<Note>>();
}

std::expected<NotesFile, json::JsonError> read_notes_file(std::string_view text) {
  return json::read_text<NotesFile>(text);
}

std::expected<NotesFile, json::JsonError> read_notes_file(std::string_view text,
                                                          json::TextOptions options,
                                                          bool& took_values) {
  json::TextReader r(text, options);
  auto file = r.read<NotesFile>();
  took_values = r.took_values();
  if (!file) return file;
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return file;
}

}  // namespace nv
