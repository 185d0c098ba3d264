#pragma once
// Content readers: the detected and edited notes of an analysed source
// offered back to the host as ARAContentNote events (content type notes
// only). A reader is a snapshot made when it is created.

#include <optional>
#include <vector>

#include "ara/document_state.hpp"

namespace nv::ara {

struct AraNotesReader {
  std::vector<ARAContentNote> events;
};

// The project source of an audio source whose analysis is Done; none otherwise.
// Takes the object-list lock.
std::optional<std::uint32_t> analysed_source_id(AraDocumentController& controller,
                                                const AraAudioSource* source);

// The source's notes as events, in the source's order, without muted and
// inactive notes; empty when the source is missing. Takes the project lock.
std::vector<ARAContentNote> note_events_for_source(AraDocumentState& state, std::uint32_t source);

// Readers for the three kinds of object; null when the content is not
// available. Events overlapping `range` (seconds; null: all) are kept whole.
AraNotesReader* create_source_reader(AraDocumentController& controller, const void* source_ref,
                                     const ARAContentTimeRange* range);
AraNotesReader* create_modification_reader(AraDocumentController& controller,
                                           const void* modification_ref,
                                           const ARAContentTimeRange* range);
AraNotesReader* create_region_reader(AraDocumentController& controller, const void* region_ref,
                                     const ARAContentTimeRange* range);

// The audio source behind a source, modification or region reference (under
// the object-list lock the caller does not hold); null when unknown.
const AraAudioSource* source_of_source(AraDocumentController& controller, const void* ref);
const AraAudioSource* source_of_modification(AraDocumentController& controller, const void* ref);
const AraAudioSource* source_of_region(AraDocumentController& controller, const void* ref);

// Live readers of a controller are tracked so that a stale reader reference is
// never followed.
bool is_live_reader(AraDocumentController& controller, const void* reader);
void register_reader(AraDocumentController& controller, AraNotesReader* reader);
void destroy_reader(AraDocumentController& controller, const void* reader);

}  // namespace nv::ara
