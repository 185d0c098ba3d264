#pragma once
// The analysis sidecar: one source's detection result kept beside its audio
// file ("<audio path>.norvane-vantone-analysis"), so that a project using the
// same audio later can take the notes over instead of detecting again. A ZIP
// with "sidecar.json" (the header, deflated) and, when the source has
// detection data, "detection.bin" (packed floats, held in stored blocks;
// older sidecars deflated it, and those read the same).
//
// Pure functions over byte buffers, safe on any thread. Whether a sidecar
// fits a source (same audio hash, same detection settings) is the caller's
// decision. Writing may wait for a deferred beat analysis.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/source.hpp"
#include "model/music/algorithm.hpp"
#include "model/storage/storage_error.hpp"
#include "model/storage/zip_archive.hpp"

namespace nv {

inline constexpr std::string_view sidecar_format = "norvane-vantone-analysis-1";
inline constexpr std::string_view sidecar_suffix = ".norvane-vantone-analysis";

struct SidecarHeader {
  std::string format;  // written as sidecar_format; not checked on reading
  std::string sha256;  // the source's audio hash as the source holds it
  Algorithm algorithm = Algorithm::universal;
  std::vector<Note> notes;
};

struct Sidecar {
  SidecarHeader header;
  std::shared_ptr<DetectionData> detection;  // null when the sidecar has none
};

// The audio path with sidecar_suffix appended (take.wav -> take.wav.norvane-vantone-analysis).
std::filesystem::path sidecar_path(const std::filesystem::path& audio_path);

// With a share, the notes are written and deflated once for this sidecar
// and the project written from the same notes (notes_entry_share.hpp): the
// sidecar then holds the same text in a stream cut where the project's notes
// entry is cut.
class NotesEntryShare;
std::expected<std::string, ProjectError> write_sidecar(const Source& source,
                                                       NotesEntryShare* share = nullptr);
// The same bytes as their parts (ZipBytes), for a caller that writes them to
// a file: the detection entry taken from the share is referred to, not
// copied.
std::expected<ZipBytes, ProjectError> write_sidecar_parts(const Source& source,
                                                          NotesEntryShare* share = nullptr);
// What the source's sidecar holds at least, in bytes, known before it is
// made: its detection's curves, which the detection entry holds as they are.
std::size_t sidecar_bytes_at_least(const Source& source);
std::expected<Sidecar, ProjectError> read_sidecar(std::string_view bytes);

}  // namespace nv
