#pragma once
// Wraps fuzz input into a sound project archive, so that the input reaches the
// reader of one entry instead of stopping at the ZIP layer.

#include <optional>
#include <string>
#include <string_view>

#include "model/document/document.hpp"
#include "model/document/document_json.hpp"
#include "model/storage/zip_archive.hpp"

namespace nv::fuzz {

// "project.json" of a document with one source of id 1, as the writer stores it.
inline const std::string& one_source_project() {
  static const std::string text = [] {
    Document doc = new_document(48000);
    Source s;
    s.id = 1;
    s.sha256 = std::string(64, '0');
    s.sample_rate = 48000;
    s.channels = 1;
    doc.sources.push_back(s);
    std::string out;
    if (!write_document(doc, out)) __builtin_trap();
    return out;
  }();
  return text;
}

// An archive of "project.json" (the given text) and, when `entry` is named,
// one more entry holding `content`.
inline std::optional<std::string> archive_of(std::string_view project, std::string_view entry = {},
                                             std::string_view content = {}) {
  auto zip = ZipWriter::create();
  if (!zip) return std::nullopt;
  if (!zip->add("project.json", std::string(project))) return std::nullopt;
  if (!entry.empty() && !zip->add(entry, std::string(content))) return std::nullopt;
  auto bytes = zip->finish();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace nv::fuzz
