#pragma once
// The entry side of the ARA binding: the one factory record a host receives,
// the creation and destruction of one document controller per ARA document,
// the process-wide list of live controllers that every entry point consults
// before it trusts a controller reference, module pinning, the module-exit
// wait for detection threads, and the optional trace file
// (NORVANE_VANTONE_ARA_TRACE).
//
// Threads: any host thread. The controller list's mutex is held only briefly
// (membership checks, append, removal); nothing waits while holding it.

#include <chrono>
#include <mutex>
#include <string_view>
#include <vector>

#include "ara/ara_api.hpp"

namespace nv::ara {

struct AraDocumentController;

// The factory record (also answered by the controller's getFactory).
const ARAFactory& ara_factory();

// The published document-controller interface table.
const ARADocumentControllerInterface& document_controller_interface();

// The process-wide list of live controllers.
struct AraControllerList {
  std::mutex mutex;
  std::vector<AraDocumentController*> controllers;
};
AraControllerList& ara_controller_list();

// True when the address is a live controller (taken under the list's mutex).
bool is_live_ara_controller(const AraDocumentController* controller);

// The factory's entry points, callable directly (tests, the module entries).
const ARADocumentControllerInstance* create_document_controller(
    const ARADocumentControllerHostInstance* host, const ARADocumentProperties* properties);
void destroy_document_controller(ARADocumentControllerRef ref);

// Once per process: keeps the module loaded while background threads run.
void pin_module();

// The module's exit hook: asks the analysis pool to shut down and waits at
// most `timeout`; true when its threads ended.
bool exit_library(std::chrono::nanoseconds timeout);

// Appends one line to the trace file; nothing when tracing is off. The path
// is read from NORVANE_VANTONE_ARA_TRACE on the first call of the process.
void ara_trace(std::string_view text);

}  // namespace nv::ara
