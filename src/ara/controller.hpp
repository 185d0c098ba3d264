#pragma once
// The document controller's operations: the published interface table of
// every ARADocumentControllerInterface operation, and the end-of-edit and
// model-update sequences the other parts rely on.
//
// Every operation looks the controller up in the process-wide list and every
// record in its object list before it follows a reference; an unknown
// reference is ignored (null, false, 0 or grade 0). Nothing unwinds into the
// host: an internal failure answers the same neutral value.

#include <string>
#include <string_view>

#include "ara/document_state.hpp"

namespace nv::ara {

// The four processing algorithms, by index.
const ARAProcessingAlgorithmProperties* processing_algorithm(ARAInt32 index);
ARAInt32 algorithm_index(Algorithm algorithm);

// The host's text as UTF-8, invalid sequences replaced by U+FFFD; empty for null.
std::string host_text(const char* text);

void end_editing(AraDocumentController& controller);
void notify_model_updates(AraDocumentController& controller);

// Frees the records and readers that are left when the controller goes.
void release_controller_records(AraDocumentController& controller);

}  // namespace nv::ara
