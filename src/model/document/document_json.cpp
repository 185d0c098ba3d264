#include "model/document/document_json.hpp"

#include <utility>

#include "model/json/compile_apart.hpp"

// The document's reading from text is compiled here, its reading from a value
// tree in document_json_tree.cpp and its writing in document_json_write.cpp.
NV_JSON_COMPILE_APART_READ_TEXT(nv::Document);

namespace nv {

namespace {

json::JsonError refusal(std::string message, std::string path) {
  json::JsonError e;
  e.kind = json::JsonErrorKind::refused;
  e.message = std::move(message);
  e.path = std::move(path);
  return e;
}

}  // namespace

std::optional<std::string> document_maps_refusal(const Document& doc) {
  // Every tempo and bar conversion indexes these lists; a stored document
  // without them would be accepted and then break the first conversion.
  if (doc.tempo.points.empty()) return "tempo map without points";
  if (doc.time_signatures.changes.empty()) return "time signatures without a change";
  for (const Source& s : doc.sources) {
    if (s.file_tempo && s.file_tempo->map.points.empty()) {
      return "file tempo map of source " + std::to_string(s.id) + " without points";
    }
  }
  return std::nullopt;
}

std::expected<void, json::JsonError> write_document(const Document& doc, std::string& out) {
  if (auto refused = document_maps_refusal(doc))
    return std::unexpected(refusal(std::move(*refused), {}));
  json::WriteOptions options;
  options.pretty = true;
  options.indent = 2;
  // A non-finite number would be written as null, which no reader takes back.
  options.non_finite = json::NonFinite::refuse;
  return json::append_text(out, doc, options);
}

std::expected<std::string, json::JsonError> write_document_text(const Document& doc) {
  std::string out;
  if (auto r = write_document(doc, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<Document, json::JsonError> read_document(json::TextReader& reader) {
  auto doc = reader.read<Document>();
  if (!doc) return doc;
  if (auto refused = document_maps_refusal(*doc))
    return std::unexpected(refusal(std::move(*refused), {}));
  // Stored counters may lag behind the ids in use; drawing from them would
  // hand out ids that notes, sources or tracks already carry.
  if (auto raised = raise_id_counters(*doc); !raised) {
    return std::unexpected(refusal(std::move(raised.error().message), {}));
  }
  return doc;
}

std::expected<Document, json::JsonError> read_document_text(std::string_view text) {
  json::TextReader reader(text);
  auto doc = read_document(reader);
  if (!doc) return doc;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return doc;
}

}  // namespace nv
