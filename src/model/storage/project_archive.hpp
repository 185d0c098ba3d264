#pragma once
// The project archive: one ZIP holding "project.json" (the stored copy of the
// document), "notes/<id>.json" per source and "detection/<id>.bin" per source
// with detection data. The same bytes are the project file, the plug-in state
// and the ARA document archive; these functions work on byte buffers only.
//
// Both operations are pure functions of their input and may run on any
// thread; callers that write a live document hold the project's lock.
// Writing may wait for a source's deferred beat analysis.

#include <expected>
#include <string>
#include <string_view>

#include "model/document/document.hpp"
#include "model/storage/storage_error.hpp"

namespace nv {

// The archive bytes. The document is left as it was.
std::expected<std::string, ProjectError> write_project(const Document& doc);

// A new document with every source's notes and detection data in place.
// Sources sharing one id are refused as malformed. All or nothing.
std::expected<Document, ProjectError> read_project(std::string_view bytes);

}  // namespace nv
