// The factory record, controller creation and destruction, the controller
// list, module pinning, the module-exit wait and the trace file.

#include "ara/factory.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ara/command_port.hpp"
#include "ara/controller.hpp"
#include "ara/document_state.hpp"
#include "ara/trace_text.hpp"
#include "ara/worker.hpp"
#include "math/analysis_pool.hpp"

namespace nv::ara {

namespace {

constexpr ARAPersistentID kCompatibleArchiveIDs[] = {"com.umberlight.solvarine.archive.1"};
constexpr ARAContentType kAnalyzeableContentTypes[] = {kARAContentTypeNotes};

void ARA_CALL initialize_ara(const ARAInterfaceConfiguration*) {
  // The configuration asks for a generation we support (the host checked the
  // factory's range); nothing of it is kept.
  ara_trace("initialize");
}

void ARA_CALL uninitialize_ara() {}

// The host calls this through a C function table, so an exception must not pass it; the host sees
// null instead.
const ARADocumentControllerInstance* ARA_CALL create_entry(
    const ARADocumentControllerHostInstance* host, const ARADocumentProperties* properties) {
  try {
    return create_document_controller(host, properties);
  } catch (...) {
    return nullptr;
  }
}

const ARAFactory kFactory{
    .structSize = sizeof(ARAFactory),
    .lowestSupportedApiGeneration = kARAAPIGeneration_2_0_Final,
    .highestSupportedApiGeneration = kARAAPIGeneration_2_3_Final,
    .factoryID = "com.umberlight.norvane-vantone.ara.factory",
    .initializeARAWithConfiguration = initialize_ara,
    .uninitializeARA = uninitialize_ara,
    .plugInName = "Norvane - Vantone",
    .manufacturerName = "Umberlight",
    .informationURL = "https://umberlight.com/norvane-vantone",
    .version = "0.1.0",
    .createDocumentControllerWithDocument = create_entry,
    .documentArchiveID = "com.umberlight.norvane-vantone.archive.1",
    .compatibleDocumentArchiveIDsCount = std::size(kCompatibleArchiveIDs),
    .compatibleDocumentArchiveIDs = kCompatibleArchiveIDs,
    .analyzeableContentTypesCount = std::size(kAnalyzeableContentTypes),
    .analyzeableContentTypes = kAnalyzeableContentTypes,
    .supportedPlaybackTransformationFlags = kARAPlaybackTransformationNoChanges,
    .supportsStoringAudioFileChunks = kARAFalse,
};

// The host's record, copied up to the size it gave (members of a newer
// generation than the host's stay zero).
ARADocumentControllerHostInstance copy_host_instance(const ARADocumentControllerHostInstance& h) {
  ARADocumentControllerHostInstance copy{};
  // Copies the smaller of the two sizes: a host record of 40 bytes fills the first 40 and leaves
  // the rest zero, while a larger one is cut at the size known here.
  const std::size_t n = std::min(h.structSize, sizeof copy);
  std::memcpy(&copy, &h, n);
  // Records how many bytes are really filled, so the copy never claims members the host did not
  // give.
  copy.structSize = n;
  return copy;
}

}  // namespace

const ARAFactory& ara_factory() {
  return kFactory;
}

AraControllerList& ara_controller_list() {
  // Built on the first call, which the language makes thread-safe, so use does not depend on the
  // order in which globals are initialised.
  static AraControllerList list;
  return list;
}

// Compares the pointer without following it, so it may be asked about a destroyed controller. The
// answer is only certain while the list lock is held, which ends on return.
bool is_live_ara_controller(const AraDocumentController* controller) {
  AraControllerList& list = ara_controller_list();
  std::lock_guard lock(list.mutex);
  return std::find(list.controllers.begin(), list.controllers.end(), controller) !=
         list.controllers.end();
}

const ARADocumentControllerInstance* create_document_controller(
    const ARADocumentControllerHostInstance* host, const ARADocumentProperties*) {
  ara_trace("create_document_controller");
  if (host == nullptr) return nullptr;
  // Comes before the worker and the command server start, so their code cannot be unloaded under
  // them.
  pin_module();
  // Owned by the unique_ptr until the release below, so an exception while the state is built
  // frees it.
  auto controller = std::make_unique<AraDocumentController>();
  controller->host = copy_host_instance(*host);
  controller->state = std::make_shared<AraDocumentState>(48000);
  // The reference given to the host is the controller's own address, which controller_of casts
  // back. The controller therefore stays at one heap address for its whole life.
  controller->instance = {
      .structSize = sizeof(ARADocumentControllerInstance),
      .documentControllerRef = reinterpret_cast<ARADocumentControllerRef>(controller.get()),
      .documentControllerInterface = &document_controller_interface(),
  };
  AraDocumentController* c = controller.release();
  {
    AraControllerList& list = ara_controller_list();
    std::lock_guard lock(list.mutex);
    // The list holds a plain pointer and owns nothing; destroy_document_controller deletes the
    // controller. Listing it before the worker and server start means a lookup already finds it
    // while they run.
    list.controllers.push_back(c);
  }
  spawn_ara_worker(c->state->worker, *c);
  auto server = start_ara_command_server(*c);
  // A missing command server does not fail creation: `server` stays empty and destruction skips
  // it.
  if (!server) {
    ara_trace(trace_text("no command channel: ", server.error()));
  } else {
    std::lock_guard lock(c->server_mutex);
    c->server = std::move(*server);
  }
  // Points into the controller, so it is valid only until destroy_document_controller.
  return &c->instance;
}

// Takes the controller down in dependency order: unlist it, cancel analyses, stop the threads that
// use it, then give back readers, free records and delete it. Moving a free ahead of a join would
// leave a running thread with dead memory.
void destroy_document_controller(ARADocumentControllerRef ref) {
  AraDocumentController* c = controller_of(ref);
  {
    AraControllerList& list = ara_controller_list();
    std::lock_guard lock(list.mutex);
    // Only addresses are compared here; `c` is first followed after it was found. Search and erase
    // share one lock, so of two destroy calls for the same controller just one goes on.
    auto it = std::remove(list.controllers.begin(), list.controllers.end(), c);
    if (it == list.controllers.end()) return;  // never ours, or already destroyed
    list.controllers.erase(it, list.controllers.end());
  }
  std::vector<std::shared_ptr<AraAnalysisStatus>> statuses;
  {
    std::lock_guard lock(c->objects_mutex);
    for (const auto& source : c->audio_sources) {
      // Raised before the worker is stopped, so a running analysis can end early instead of being
      // waited out. The shared pointers gathered here let the readers be released later without
      // the object-list lock.
      source->status->cancel.store(true);
      statuses.push_back(source->status);
    }
  }
  stop_ara_worker(c->state->worker);
  std::vector<std::thread> detached;
  {
    std::lock_guard lock(c->state->detached_mutex);
    // Swapped out so that the joins run without `detached_mutex` held. This follows the worker's
    // stop because cancelling is what puts threads in this list.
    detached.swap(c->state->detached_detections);
  }
  for (std::thread& t : detached)
    if (t.joinable()) t.join();
  std::optional<CommandServer> server;
  {
    std::lock_guard lock(c->server_mutex);
    // Moved out under the lock and stopped after it, so joining the server never happens with
    // `server_mutex` held.
    server.swap(c->server);
  }
  if (server) {
    ara_trace("destroy: joining the command channel");
    stop_command_server(*server);
    server.reset();
    ara_trace("destroy: command channel joined");
  }
  // Readers the host still holds for us are given back before the records go.
  for (const auto& status : statuses) release_source_reader(*c, *status);
  release_controller_records(*c);
  // Drops only the controller's share of the state; any other holder of the shared pointer keeps
  // the state alive.
  delete c;
}

void pin_module() {
  static std::once_flag once;
  // Runs for the first controller in the process; later calls return at once, whatever the result
  // was.
  std::call_once(once, [] {
    // The module that holds this code stays loaded for the process's life:
    // a second reference that is never closed (RTLD_NODELETE pins it even
    // past a host's dlclose).
    Dl_info info{};
    bool pinned = false;
    // dladdr finds the module's path from an address inside it. RTLD_NOLOAD then makes dlopen
    // return a handle only if that module is already loaded, so no second copy is brought in.
    if (dladdr(reinterpret_cast<const void*>(&pin_module), &info) != 0 && info.dli_fname != nullptr)
      pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    ara_trace(trace_text("library pinned in memory: ", pinned));
  });
}

bool exit_library(std::chrono::nanoseconds timeout) {
  const bool ended = shutdown_analysis_pool(timeout);
  ara_trace(trace_text("library exit: detection threads ended=", ended));
  return ended;
}

void ara_trace(std::string_view text) {
  // The variable is read once, at the first trace; changing it later has no effect. When it is
  // unset, every call returns without touching a file.
  static const std::optional<std::string> target = [] {
    const char* path = std::getenv("NORVANE_VANTONE_ARA_TRACE");
    return path ? std::optional<std::string>(path) : std::nullopt;
  }();
  if (!target) return;
  // Opened for appending and closed again for each line, so a line is handed to the system before
  // the call returns and no handle stays open between traces.
  std::FILE* file = std::fopen(target->c_str(), "a");
  if (file == nullptr) return;
  std::string line(text);
  // The newline joins the text before writing, so the whole line goes out in a single fwrite.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace nv::ara
