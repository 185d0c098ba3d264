#include "model/storage/analysis_sidecar.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/json/json.hpp"
#include "model/storage/detail/note_text_runs.hpp"
#include "model/storage/detection_store.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "model/storage/zip_archive.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv {

constexpr auto json_record(json::Tag<SidecarHeader>) {
  return json::record<SidecarHeader>(
      {.name = "SidecarHeader"},
      json::field("format", &SidecarHeader::format, {.presence = json::required}),
      json::field("sha256", &SidecarHeader::sha256, {.presence = json::required}),
      json::field("algorithm", &SidecarHeader::algorithm, {.presence = json::required}),
      json::field("notes", &SidecarHeader::notes, {.presence = json::required}));
}

std::filesystem::path sidecar_path(const std::filesystem::path& audio_path) {
  std::filesystem::path p = audio_path;
  p += std::string(sidecar_suffix);
  return p;
}

namespace {

std::expected<std::string, json::JsonError> header_text(const SidecarHeader& h) {
  std::string out;
  out.reserve(128);
  if (auto r = json::append_text(out, h); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// The pieces of "sidecar.json" made of the project's notes entry: the
// header's start, up to its list's "[", deflated here in place of the
// entry's own start (a piece of its own), then the entry's further pieces.
// An entry of one piece is the text deflated whole, as the sidecar alone
// deflates it. None when the two texts do not end alike or the entry's
// start is not a piece of its own (then the header is written whole).
std::optional<std::expected<std::vector<ZipPiece>, ProjectError>> pieces_from_project_entry(
    const SidecarHeader& header, const SharedNotesEntry& shared) {
  auto head = header_text(header);  // its notes empty
  auto ends = head ? detail::note_list_ends(*head, json::WriteOptions{}.indent) : std::nullopt;
  if (!ends || ends->close != shared.close || shared.pieces.empty()) return std::nullopt;
  if (shared.pieces.size() == 1) {
    std::string whole = std::move(ends->open);
    whole.append(shared.first_text, shared.open.size());
    auto piece = deflate_zip_piece(whole, true);
    if (!piece) return std::unexpected(std::move(piece.error()));
    return std::vector<ZipPiece>{std::move(*piece)};
  }
  if (shared.first_text != shared.open) return std::nullopt;
  auto open = deflate_zip_piece(ends->open, false);
  if (!open) return std::unexpected(std::move(open.error()));
  std::vector<ZipPiece> pieces;
  pieces.reserve(shared.pieces.size());
  pieces.push_back(std::move(*open));
  pieces.insert(pieces.end(), shared.pieces.begin() + 1, shared.pieces.end());
  return pieces;
}

std::expected<ZipBytes, ProjectError> write_archive(const Source& source, NotesEntryShare* share) {
  auto zip = ZipWriter::create();
  if (!zip) return std::unexpected(zip.error());
  SidecarHeader header;
  header.format = std::string(sidecar_format);
  header.sha256 = source.sha256;
  header.algorithm = source.algorithm;

  // The header's text and the detection's bytes need nothing of each other:
  // the two are made side by side, and their failures answered in the order
  // they were always met (the header's first).
  std::optional<std::expected<std::string, json::JsonError>> text;
  std::optional<std::expected<std::vector<ZipPiece>, ProjectError>> text_pieces;
  std::optional<std::expected<std::string, ProjectError>> detection;
  std::vector<ZipPiece> detection_stored;
  // The share's pieces are referred to, not copied: the sidecar's bytes
  // hold them until they are let go.
  std::shared_ptr<const std::vector<ZipPiece>> detection_shared;
  std::exception_ptr text_failure, detection_failure;
  auto part = [&](std::size_t k) {
    try {
      if (k == 0) {
        if (share) {
          auto shared = share->entry(source.id, source.algorithm, source.notes,
                                     [&] { return make_shared_notes_entry(source); });
          if (shared) text_pieces = pieces_from_project_entry(header, *shared);
          if (text_pieces) {
            text.emplace();
            return;
          }
        }
        header.notes = source.notes.to_vector();
        text = detail::write_text_in_note_runs(header, &SidecarHeader::notes,
                                               json::WriteOptions{}.indent, header_text);
        if (*text) text_pieces = deflate_zip_pieces(**text);
      } else if (source.detection) {
        if (share) {
          auto shared = share->detection_entry(
              source.detection, [&] { return make_shared_detection_entry(*source.detection); });
          if (shared) {
            detection = std::string();
            detection_shared = std::move(shared);
            return;
          }
        }
        detection = write_detection(*source.detection);
        // Stored here, beside the header's making, as the project stores it.
        if (*detection) {
          if (auto stored = store_zip_pieces(**detection)) {
            detection_stored = std::move(*stored);
            std::string().swap(**detection);
          }
        }
      }
    } catch (...) {
      (k == 0 ? text_failure : detection_failure) = std::current_exception();
    }
  };
  run_jobs(2, 2, "nv-sidecar-part", part);
  if (text_failure) std::rethrow_exception(text_failure);
  if (!*text) return std::unexpected(ProjectError::json(text->error().text()));
  if (detection_failure) std::rethrow_exception(detection_failure);
  if (detection && !*detection) return std::unexpected(detection->error());
  // A deflate fails only where an allocation does: answered last, where the
  // writer's end answered it.
  if (!*text_pieces) return std::unexpected(text_pieces->error());
  if (auto r = zip->add_deflated("sidecar.json", std::move(**text_pieces)); !r)
    return std::unexpected(r.error());
  if (detection) {
    // Packed floats, stored as the project stores them: deflate saves a
    // fifth of them for longer than the rest of the sidecar takes. Sidecars
    // whose detection is deflated read as before.
    std::expected<void, ProjectError> r;
    if (detection_shared)
      r = zip->add_shared("detection.bin", std::move(detection_shared), ZipWriter::Method::store);
    else if (!detection_stored.empty())
      r = zip->add_deflated("detection.bin", std::move(detection_stored), ZipWriter::Method::store);
    else
      r = zip->add("detection.bin", std::move(**detection), ZipWriter::Method::store);
    if (!r) return std::unexpected(r.error());
  }
  return zip->finish_parts();
}

std::expected<Sidecar, ProjectError> read_archive(std::string_view bytes) {
  auto zip = ZipArchive::open(bytes);
  if (!zip) return std::unexpected(zip.error());
  auto head = read_zip_entry(*zip, "sidecar.json");
  if (!head) return std::unexpected(head.error());
  if (!head->has_value()) return std::unexpected(ProjectError::malformed("no sidecar.json"));
  auto header = json::read_text<SidecarHeader>(**head);
  if (!header) return std::unexpected(ProjectError::json(header.error().text()));

  Sidecar out;
  out.header = std::move(*header);
  auto bin = read_zip_entry(*zip, "detection.bin");
  if (!bin) return std::unexpected(bin.error());
  if (bin->has_value()) {
    auto data = read_detection(**bin);
    if (!data) return std::unexpected(data.error());
    out.detection = std::make_shared<DetectionData>(std::move(*data));
  }
  return out;
}

}  // namespace

// An allocation that fails inside either, on this thread or on one of the
// parts', is an error like the others.
std::expected<std::string, ProjectError> write_sidecar(const Source& source,
                                                       NotesEntryShare* share) {
  auto parts = write_sidecar_parts(source, share);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return parts->join();
}

std::expected<ZipBytes, ProjectError> write_sidecar_parts(const Source& source,
                                                          NotesEntryShare* share) {
  return catch_out_of_memory([&] { return write_archive(source, share); });
}

std::size_t sidecar_bytes_at_least(const Source& source) {
  return source.detection ? detection_bytes_at_least(*source.detection) : 0;
}

std::expected<Sidecar, ProjectError> read_sidecar(std::string_view bytes) {
  return catch_out_of_memory([&] { return read_archive(bytes); });
}

}  // namespace nv
