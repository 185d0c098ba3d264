// ARA document archives: store, restore, adoption by persistent id.

#include "ara/archive.hpp"

#include <algorithm>

#include "ara/factory.hpp"
#include "ara/render.hpp"
#include "ara/trace_text.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::ara {

namespace {

// The track that holds a clip of `source`, or null.
template <class Doc>
auto* track_of_source(Doc& doc, std::uint32_t source) {
  for (auto& track : doc.tracks)
    for (const Clip& clip : track.clips)
      if (clip.source == source) return &track;
  return static_cast<decltype(&doc.tracks.front())>(nullptr);
}

// The user's settings of the archived source's track (not its id, not its
// clips: the host's regions place the source) onto the current source's track.
void install_track_settings(Document& doc, std::uint32_t id, const Document& archived,
                            std::uint32_t archived_id) {
  Track* current = track_of_source(doc, id);
  const Track* stored = track_of_source(archived, archived_id);
  if (current == nullptr || stored == nullptr) return;
  Track settings = *stored;
  settings.id = current->id;
  settings.clips = std::move(current->clips);
  *current = std::move(settings);
}

// What the archive holds beyond its sources. The parts of the musical context
// that the archived document took from the host (its host-context switches)
// stay the host's: the host restores its own context and sync_host_context
// reads it; the others are the user's and come back from the archive.
void install_document_parts(Document& doc, const Document& archived) {
  if (doc.sources.empty()) {
    doc.sample_rate = archived.sample_rate;
    doc.tempo.sample_rate = archived.sample_rate;
  }
  doc.host_context = archived.host_context;
  if (!archived.host_context.tempo) doc.tempo = archived.tempo;
  if (!archived.host_context.meter) doc.time_signatures = archived.time_signatures;
  if (!archived.host_context.chords) doc.chords = archived.chords;
  if (!archived.host_context.keys) doc.keys = archived.keys;
  doc.scale = archived.scale;
  doc.reference_pitch = archived.reference_pitch;
  doc.reference_source = archived.reference_source;
  doc.prefs = archived.prefs;
  doc.applied_macros = archived.applied_macros;
  doc.assignment_mode = archived.assignment_mode;
  doc.compare = archived.compare;
  doc.next_note_id = std::max(doc.next_note_id, archived.next_note_id);
}

std::size_t note_count(const Document& doc) {
  std::size_t n = 0;
  for (const Source& s : doc.sources) n += s.notes.size();
  return n;
}

}  // namespace

void install_archived_source(Document& doc, std::uint32_t id, const Source& archived) {
  std::uint64_t highest = 0;
  for (const Note& n : archived.notes) highest = std::max(highest, n.id);
  for (const Note& n : archived.potential_notes) highest = std::max(highest, n.id);
  doc.next_note_id = std::max(doc.next_note_id, highest + 1);
  for (Source& source : doc.sources) {
    if (source.id != id) continue;
    // Everything the user made of the source; its audio facts (id, name,
    // path, hash, rate, channels, length) stay the current source's.
    source.notes = archived.notes;
    source.potential_notes = archived.potential_notes;
    source.detection = archived.detection;
    source.algorithm = archived.algorithm;
    source.sound = archived.sound;
    source.replace_ranges = archived.replace_ranges;
    source.file_tempo = archived.file_tempo;
    source.traced_shift = archived.traced_shift;
    return;
  }
}

void install_archived_source_with_track(Document& doc, std::uint32_t id, const Document& archived,
                                        const Source& archived_source) {
  install_archived_source(doc, id, archived_source);
  install_track_settings(doc, id, archived, archived_source.id);
}

std::vector<std::uint32_t> adopt_archived_sources(AraDocumentState& state, Document restored) {
  std::vector<std::uint32_t> adopted;
  std::lock_guard lock(state.project_mutex);
  Document& doc = state.project.document;
  std::vector<std::pair<std::uint32_t, const Source*>> pairs;
  for (const Source& current : doc.sources)
    for (const Source& archived : restored.sources)
      if (archived.path == current.path) {
        pairs.emplace_back(current.id, &archived);
        break;
      }
  install_document_parts(doc, restored);
  for (const auto& [id, archived] : pairs) {
    install_archived_source_with_track(doc, id, restored, *archived);
    adopted.push_back(id);
  }
  ara_trace(trace_text("restored document: ", restored.sources.size(), " archived sources, ",
                       pairs.size(), " adopted at once"));
  std::lock_guard slot(state.restored_mutex);
  state.restored = std::move(restored);
  return adopted;
}

bool store_document_to_archive(AraDocumentController& controller, ARAArchiveWriterHostRef writer) {
  std::expected<std::string, ProjectError> bytes;
  {
    std::lock_guard lock(controller.state->project_mutex);
    bytes = write_project(controller.state->project.document);
  }
  if (!bytes) {
    // Nothing is handed over: a partial archive would restore as a document
    // the user never had.
    ara_trace(trace_text("store failed: ", to_string(bytes.error())));
    return false;
  }
  ara_trace(trace_text("store: ", bytes->size(), " bytes"));
  auto write = NV_ARA_HOST_FN(controller.host.archivingControllerInterface,
                              ARAArchivingControllerInterface, writeBytesToArchive);
  if (write == nullptr) return false;
  return write(controller.host.archivingControllerHostRef, writer, 0, bytes->size(),
               reinterpret_cast<const ARAByte*>(bytes->data())) != kARAFalse;
}

bool restore_document_from_archive(AraDocumentController& controller,
                                   ARAArchiveReaderHostRef reader) {
  const auto* table = controller.host.archivingControllerInterface;
  auto size_fn = NV_ARA_HOST_FN(table, ARAArchivingControllerInterface, getArchiveSize);
  auto read_fn = NV_ARA_HOST_FN(table, ARAArchivingControllerInterface, readBytesFromArchive);
  if (size_fn == nullptr || read_fn == nullptr) return false;
  const ARASize size = size_fn(controller.host.archivingControllerHostRef, reader);
  std::string bytes(size, '\0');
  if (size != 0 && read_fn(controller.host.archivingControllerHostRef, reader, 0, size,
                           reinterpret_cast<ARAByte*>(bytes.data())) == kARAFalse)
    return false;
  auto document = read_project(bytes);
  if (!document) {
    ara_trace(trace_text("restore_objects: ", size,
                         " bytes did not load: ", to_string(document.error())));
    return false;
  }
  ara_trace(trace_text("restore_objects: ", size, " bytes, ", document->sources.size(),
                       " sources, ", note_count(*document), " notes"));
  const auto adopted = adopt_archived_sources(*controller.state, std::move(*document));
  if (!adopted.empty()) request_ara_render(controller);
  return true;
}

}  // namespace nv::ara
