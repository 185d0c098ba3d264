#pragma once
// ARA document archives: the document's project archive stored into the
// host's archive and restored from it. Restoring does not replace the
// document: the host rebuilds its own objects, and every archived source is
// adopted by the current source whose path (the host's persistent id of the
// audio source) is the same, now or, through the restored-archive slot, when
// that source is analysed later.
//
// What an adopted source takes from the archive: everything the user made of
// it (notes with every edit, potential notes, detection data and algorithm,
// sound settings, replace ranges, file tempo, traced shift) and the settings
// of its track; its audio facts stay the current source's. What the document
// takes: scale, tuning, preferences, applied macros, the host-context
// switches, and those of tempo map, time signatures, chords and keys that the
// archived document did not take from the host. The parts it took from the
// host stay the host's (the host restores its musical context and
// sync_host_context reads it), and so do clips (the host's regions place the
// sources) and the undo history.

#include <cstdint>
#include <vector>

#include "ara/document_state.hpp"

namespace nv::ara {

bool store_document_to_archive(AraDocumentController& controller, ARAArchiveWriterHostRef writer);
bool restore_document_from_archive(AraDocumentController& controller,
                                   ARAArchiveReaderHostRef reader);

// Every current source whose path matches an archived source takes that
// source's analysis; the restored Document goes into the restored-archive
// slot. The caller holds neither the project lock nor the slot's.
std::vector<std::uint32_t> adopt_archived_sources(AraDocumentState& state, Document restored);

// The archived source's notes, detection data, algorithm and sound settings
// into the document's source `id` (when there is one); the document's next
// note id rises above the archived notes' ids.
void install_archived_source(Document& document, std::uint32_t id, const Source& archived);
// The same, and the user's settings of the archived source's track onto the
// track that holds the current source.
void install_archived_source_with_track(Document& document, std::uint32_t id,
                                        const Document& archived, const Source& archived_source);

}  // namespace nv::ara
