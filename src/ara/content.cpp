// Content readers: notes of analysed sources as ARAContentNote events.

#include "ara/content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/signal.hpp"

namespace nv::ara {

namespace {

// Muting wins over everything, then an explicit user assignment, and the detected kind decides
// only when there is none. A note detected as inactive but assigned as activated is read; if it is
// muted as well, it is not.
bool note_is_read(const Note& note) {
  if (note.edits.muted) return false;
  if (note.edits.assignment.activated) return *note.edits.assignment.activated;
  return note.kind == NoteKind::active;
}

// Clamps before the cast, since converting a double outside the integer's range is undefined
// behaviour. NaN becomes 0, and 60.5 becomes 61.
std::int32_t round_pitch(float pitch) {
  if (std::isnan(pitch)) return 0;
  const double r = std::round(static_cast<double>(pitch));  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

ARAContentNote note_event(const Note& note, double rate, double a4) {
  // Cents to fractional semitones: a centre of 6900 with an offset of 50 gives 69.5. The frequency
  // keeps the fraction, while `pitchNumber` rounds to 70.
  const float pitch = (note.analysed.centre_cents + note.edits.pitch_offset_cents) / 100.0f;
  // Times come from the edited span, so the host sees moved or stretched notes where they now are.
  // At 48000 Hz a span of 24000 samples lasts 0.5 s.
  const EditedSpan span = note_edited_span(note);
  const double duration = static_cast<double>(span.end - span.start) / rate;
  const float energy = note.analysed.energy;
  return ARAContentNote{
      .frequency = static_cast<float>(midi_to_hz(pitch, a4)),
      .pitchNumber = round_pitch(pitch),
      .volume = std::isnan(energy) ? 1.0f : std::min(energy, 1.0f),
      .startPosition = static_cast<double>(span.start) / rate,
      .attackDuration = 0.0,
      .noteDuration = duration,
      .signalDuration = duration,
  };
}

// Both comparisons are strict, so touching is not overlapping: a note from 1.0 s to 1.5 s is
// dropped for a range starting at 1.5 s.
bool overlaps(const ARAContentNote& e, double start, double duration) {
  return e.startPosition < start + duration && start < e.startPosition + e.noteDuration;
}

void keep_overlapping(std::vector<ARAContentNote>& events, double start, double duration) {
  std::erase_if(events, [&](const ARAContentNote& e) { return !overlaps(e, start, duration); });
}

// Registers the reader before the host can see its pointer, so `is_live_reader` accepts it from
// the first call on. The controller's list holds a raw pointer; `destroy_reader` is what frees the
// object.
AraNotesReader* hand_out(AraDocumentController& controller, std::vector<ARAContentNote> events) {
  auto* reader = new AraNotesReader{std::move(events)};
  register_reader(controller, reader);
  return reader;
}

// Null means that the source has no finished analysis. An analysed source with no matching notes
// still gets a reader, with an empty event list. The object and project locks are taken one after
// the other, never nested.
AraNotesReader* reader_for_source(AraDocumentController& controller, const AraAudioSource* source,
                                  const ARAContentTimeRange* range) {
  auto id = analysed_source_id(controller, source);
  if (!id) return nullptr;
  std::vector<ARAContentNote> events = note_events_for_source(*controller.state, *id);
  if (range != nullptr) keep_overlapping(events, range->start, range->duration);
  return hand_out(controller, std::move(events));
}

}  // namespace

std::optional<std::uint32_t> analysed_source_id(AraDocumentController& controller,
                                                const AraAudioSource* source) {
  std::lock_guard lock(controller.objects_mutex);
  // Looks the pointer up again, because callers found it under an earlier hold of the lock and the
  // source may have been removed since. `source` itself is not dereferenced before that.
  const AraAudioSource* live = find_audio_source(controller, source);
  if (live == nullptr || live->status->state.load() != AraAnalysisState::done) return std::nullopt;
  return live->project_source;
}

std::vector<ARAContentNote> note_events_for_source(AraDocumentState& state, std::uint32_t id) {
  std::vector<ARAContentNote> events;
  std::lock_guard lock(state.project_mutex);
  const Document& doc = state.project.document;
  for (const Source& source : doc.sources) {
    if (source.id != id) continue;
    // Sources without a rate of their own are taken to run at the document's rate; this also keeps
    // the later division away from zero.
    const double rate = source.sample_rate > 0 ? source.sample_rate : doc.sample_rate;
    events.reserve(source.notes.size());
    for (const Note& note : source.notes)
      if (note_is_read(note)) events.push_back(note_event(note, rate, doc.reference_pitch));
  }
  return events;
}

const AraAudioSource* source_of_source(AraDocumentController& controller, const void* ref) {
  std::lock_guard lock(controller.objects_mutex);
  return find_audio_source(controller, ref);
}

const AraAudioSource* source_of_modification(AraDocumentController& controller, const void* ref) {
  std::lock_guard lock(controller.objects_mutex);
  AraAudioModification* m = find_audio_modification(controller, ref);
  return m ? find_audio_source(controller, m->source) : nullptr;
}

const AraAudioSource* source_of_region(AraDocumentController& controller, const void* ref) {
  std::lock_guard lock(controller.objects_mutex);
  AraPlaybackRegion* r = find_playback_region(controller, ref);
  if (r == nullptr) return nullptr;
  // Each hop goes through a lookup instead of following the stored reference, so a link that is no
  // longer listed ends in null.
  AraAudioModification* m = find_audio_modification(controller, r->modification);
  return m ? find_audio_source(controller, m->source) : nullptr;
}

AraNotesReader* create_source_reader(AraDocumentController& controller, const void* source_ref,
                                     const ARAContentTimeRange* range) {
  return reader_for_source(controller, source_of_source(controller, source_ref), range);
}

AraNotesReader* create_modification_reader(AraDocumentController& controller,
                                           const void* modification_ref,
                                           const ARAContentTimeRange* range) {
  return reader_for_source(controller, source_of_modification(controller, modification_ref), range);
}

AraNotesReader* create_region_reader(AraDocumentController& controller, const void* region_ref,
                                     const ARAContentTimeRange* range) {
  AraPlaybackRegion region;
  const AraAudioSource* source = nullptr;
  {
    std::lock_guard lock(controller.objects_mutex);
    AraPlaybackRegion* r = find_playback_region(controller, region_ref);
    if (r == nullptr) return nullptr;
    // A copy, because the region may be changed or removed once the lock is released, while its
    // times are still needed below.
    region = *r;
    AraAudioModification* m = find_audio_modification(controller, r->modification);
    source = m ? find_audio_source(controller, m->source) : nullptr;
  }
  auto id = analysed_source_id(controller, source);
  if (!id) return nullptr;
  std::vector<ARAContentNote> events = note_events_for_source(*controller.state, *id);
  // Moves events from modification time to playback time. A region that starts at 10 s in playback
  // and 2 s in the modification shifts by 8, so a note at 3 s is reported at 11 s.
  const double shift = region.start_in_playback - region.start_in_modification;
  for (ARAContentNote& e : events) e.startPosition += shift;
  // Has to follow the shift, since the region's bounds and the host's range are compared in
  // playback seconds. Notes are kept whole, so an event may begin before the region does.
  keep_overlapping(events, region.start_in_playback, region.duration_in_playback);
  if (range != nullptr) keep_overlapping(events, range->start, range->duration);
  return hand_out(controller, std::move(events));
}

bool is_live_reader(AraDocumentController& controller, const void* reader) {
  if (reader == nullptr) return false;
  std::lock_guard lock(controller.readers_mutex);
  return std::find(controller.readers.begin(), controller.readers.end(), reader) !=
         controller.readers.end();
}

void register_reader(AraDocumentController& controller, AraNotesReader* reader) {
  std::lock_guard lock(controller.readers_mutex);
  controller.readers.push_back(reader);
}

// Finding and erasing happen under one lock, so of two calls with the same pointer only one gets
// to the delete. An unknown or null reference returns without effect.
void destroy_reader(AraDocumentController& controller, const void* reader) {
  AraNotesReader* found = nullptr;
  {
    std::lock_guard lock(controller.readers_mutex);
    auto it = std::find(controller.readers.begin(), controller.readers.end(), reader);
    if (it == controller.readers.end()) return;
    found = *it;
    controller.readers.erase(it);
  }
  delete found;
}

}  // namespace nv::ara
