// The document controller: its interface table and the object graph.

#include "ara/controller.hpp"

#include <algorithm>
#include <array>

#include "ara/archive.hpp"
#include "ara/content.hpp"
#include "ara/context.hpp"
#include "ara/factory.hpp"
#include "ara/render.hpp"
#include "ara/trace_text.hpp"
#include "ara/worker.hpp"

namespace nv::ara {

namespace {

// The host sees an algorithm as an index into this array, so its order must match
// kAlgorithmOfIndex entry by entry: index 2 is percussive-pitched in both. Each entry starts with
// the size of its own struct, and the entries have static storage, so pointers to them can be
// handed out without any ownership.
constexpr std::array<ARAProcessingAlgorithmProperties, 4> kAlgorithms{{
    {sizeof(ARAProcessingAlgorithmProperties), "com.umberlight.norvane-vantone.melodic", "Melodic"},
    {sizeof(ARAProcessingAlgorithmProperties), "com.umberlight.norvane-vantone.percussive",
     "Percussive"},
    {sizeof(ARAProcessingAlgorithmProperties), "com.umberlight.norvane-vantone.percussive-pitched",
     "Percussive Pitched"},
    {sizeof(ARAProcessingAlgorithmProperties), "com.umberlight.norvane-vantone.universal",
     "Universal"},
}};
// Translates a host index into the project's Algorithm for request_algorithm_for_source, and is
// searched the other way round by algorithm_index. An entry added here needs its counterpart at
// the same position in kAlgorithms, because the range checks use the size of that array.
constexpr std::array<Algorithm, 4> kAlgorithmOfIndex{
    Algorithm::melodic, Algorithm::percussive, Algorithm::percussive_pitched, Algorithm::universal};

// The live controller a reference names, or null.
AraDocumentController* live(ARADocumentControllerRef ref) {
  // The reference comes from the host and may name a controller that is already gone, so the
  // converted pointer is checked against the live controllers before any caller uses a member of
  // it.
  AraDocumentController* c = controller_of(ref);
  return is_live_ara_controller(c) ? c : nullptr;
}

// Runs `body` on the live controller; `fallback` when it is not live or the
// body fails.
template <class R, class Body>
R guarded(ARADocumentControllerRef ref, R fallback, Body body) {
  // The liveness check sits inside the try block too, so a throw from it also ends in the
  // fallback. The entries are called through a C function table, and no exception may cross that
  // boundary into the host.
  try {
    AraDocumentController* c = live(ref);
    if (c == nullptr) return fallback;
    return body(*c);
  } catch (...) {
    return fallback;
  }
}
// The variant for entries without a result: a dead reference and a throwing body both end as a
// call that returns normally. Steps the body finished before it threw stay done.
template <class Body>
void guarded_void(ARADocumentControllerRef ref, Body body) {
  try {
    if (AraDocumentController* c = live(ref)) body(*c);
  } catch (...) {
  }
}

// Callers hold objects_mutex. The returned address is the one the host gets as its reference; it
// stays valid while the vector grows, because growth moves the unique_ptr and not the record it
// owns.
template <class T>
T* append(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> record) {
  list.push_back(std::move(record));
  return list.back().get();
}

// Compares addresses and does not dereference ref, so an unknown or stale reference just gives
// null. Ownership goes to the caller, which can then clear the pointers other records hold to this
// one before it is freed. Callers hold objects_mutex.
template <class T>
std::unique_ptr<T> take_out(std::vector<std::unique_ptr<T>>& list, const void* ref) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == ref; });
  if (it == list.end()) return nullptr;
  std::unique_ptr<T> record = std::move(*it);
  list.erase(it);
  return record;
}

// Cancel, wait for a read in progress, release the reader: afterwards no host
// read of this source runs.
void stop_reading(AraDocumentController& c, AraAnalysisStatus& status) {
  // The wait may take as long as a host read, so the callers release objects_mutex before they
  // come here. They pass a status kept alive by their own shared_ptr, not by the source record.
  status.cancel.store(true);
  wait_for_read_gate(status);
  release_source_reader(c, status);
}

// Copies just the fields that the host's struct contains, so the same function serves creation and
// update: a field that is absent keeps its earlier or default value. When the record is already in
// the list, the caller must hold objects_mutex.
void fill_source(AraAudioSource& s, const ARAAudioSourceProperties* p) {
  using P = ARAAudioSourceProperties;
  if (NV_ARA_HAS_MEMBER(p, P, name)) s.name = host_text(p->name);
  if (NV_ARA_HAS_MEMBER(p, P, persistentID)) s.persistent_id = host_text(p->persistentID);
  if (NV_ARA_HAS_MEMBER(p, P, sampleCount)) s.sample_count = p->sampleCount;
  if (NV_ARA_HAS_MEMBER(p, P, sampleRate)) s.sample_rate = p->sampleRate;
  if (NV_ARA_HAS_MEMBER(p, P, channelCount)) s.channel_count = p->channelCount;
}

// Needs objects_mutex, because the musical context is looked up in the controller's list. The time
// fields keep their old values when the host's struct lacks them.
void fill_region(AraDocumentController& c, AraPlaybackRegion& r,
                 const ARAPlaybackRegionProperties* p) {
  using P = ARAPlaybackRegionProperties;
  if (NV_ARA_HAS_MEMBER(p, P, transformationFlags)) r.transformation_flags = p->transformationFlags;
  if (NV_ARA_HAS_MEMBER(p, P, startInModificationTime))
    r.start_in_modification = p->startInModificationTime;
  if (NV_ARA_HAS_MEMBER(p, P, durationInModificationTime))
    r.duration_in_modification = p->durationInModificationTime;
  if (NV_ARA_HAS_MEMBER(p, P, startInPlaybackTime)) r.start_in_playback = p->startInPlaybackTime;
  if (NV_ARA_HAS_MEMBER(p, P, durationInPlaybackTime))
    r.duration_in_playback = p->durationInPlaybackTime;
  // Unlike the other fields, the context is reset first: an update whose struct carries no context
  // reference leaves the region without one instead of with the previous one.
  r.musical_context = nullptr;
  if (NV_ARA_HAS_MEMBER(p, P, musicalContextRef))
    r.musical_context = find_musical_context(c, p->musicalContextRef);
}

// --- the operations, in the table's order -------------------------------------------------

void ARA_CALL destroy_dc(ARADocumentControllerRef ref) {
  try {
    destroy_document_controller(ref);
  } catch (...) {
  }
}

// Ignores the reference, so the factory can be asked for whether or not the controller is live.
const ARAFactory* ARA_CALL get_factory(ARADocumentControllerRef) {
  return &ara_factory();
}

// While this flag is set, the update entries below record what changed but do not queue analyses
// or sync the context. end_editing clears it and does that work once for the whole edit.
void ARA_CALL begin_editing(ARADocumentControllerRef ref) {
  guarded_void(ref, [](AraDocumentController& c) { c.editing.store(true); });
}

void ARA_CALL end_editing_entry(ARADocumentControllerRef ref) {
  guarded_void(ref, [](AraDocumentController& c) { end_editing(c); });
}

void ARA_CALL notify_model_updates_entry(ARADocumentControllerRef ref) {
  guarded_void(ref, [](AraDocumentController& c) { notify_model_updates(c); });
}

// Accepts without looking at the archive. The restoring itself happens in end_restoring, which
// gets the reader again and reports success or failure.
ARABool ARA_CALL begin_restoring(ARADocumentControllerRef, ARAArchiveReaderHostRef) {
  return kARATrue;
}

ARABool ARA_CALL end_restoring(ARADocumentControllerRef ref, ARAArchiveReaderHostRef reader) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    return restore_document_from_archive(c, reader) ? kARATrue : kARAFalse;
  });
}

ARABool ARA_CALL store_document(ARADocumentControllerRef ref, ARAArchiveWriterHostRef writer) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    return store_document_to_archive(c, writer) ? kARATrue : kARAFalse;
  });
}

void ARA_CALL update_document_properties(ARADocumentControllerRef, const ARADocumentProperties*) {}

ARAMusicalContextRef ARA_CALL create_musical_context(ARADocumentControllerRef ref,
                                                     ARAMusicalContextHostRef host_ref,
                                                     const ARAMusicalContextProperties*) {
  // The lock covers just the append, and the trace is written after its release. The record's
  // address becomes the host's reference and must stay the same until destroy_musical_context.
  return guarded(ref, ARAMusicalContextRef{}, [&](AraDocumentController& c) {
    AraMusicalContext* record = nullptr;
    {
      std::lock_guard lock(c.objects_mutex);
      record = append(c.musical_contexts, std::make_unique<AraMusicalContext>(host_ref));
    }
    ara_trace("create_musical_context");
    return reinterpret_cast<ARAMusicalContextRef>(record);
  });
}

void ARA_CALL update_musical_context_properties(ARADocumentControllerRef, ARAMusicalContextRef,
                                                const ARAMusicalContextProperties*) {}

void ARA_CALL update_musical_context_content(ARADocumentControllerRef ref, ARAMusicalContextRef,
                                             const ARAContentTimeRange*, ARAContentUpdateFlags) {
  guarded_void(ref, [](AraDocumentController& c) {
    ara_trace("update_musical_context_content");
    // The flag is raised before the editing test, so the change is on record either way. Within an
    // edit, end_editing does the sync; the flag itself stays up until notify_model_updates takes
    // it, which then compares once more. The context reference is not used, as the sync takes the
    // controller as a whole.
    c.state->model_sync.store(true);
    if (!c.editing.load()) sync_host_context(c);
  });
}

void ARA_CALL destroy_musical_context(ARADocumentControllerRef ref, ARAMusicalContextRef context) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and the record is freed after that. The other destroy entries use the same
    // order.
    std::unique_ptr<AraMusicalContext> record;
    std::lock_guard lock(c.objects_mutex);
    record = take_out(c.musical_contexts, context);
    if (!record) return;
    // Regions hold a plain pointer to their context. It has to be cleared under the same lock that
    // removed the record, or a later reader of the list would follow a freed context.
    for (auto& region : c.playback_regions)
      if (region->musical_context == record.get()) region->musical_context = nullptr;
  });
}

ARAAudioSourceRef ARA_CALL create_audio_source(ARADocumentControllerRef ref,
                                               ARAAudioSourceHostRef host_ref,
                                               const ARAAudioSourceProperties* properties) {
  return guarded(ref, ARAAudioSourceRef{}, [&](AraDocumentController& c) {
    // The record is filled and traced while no list refers to it, so this part needs no lock. It
    // becomes visible to others with the append, already complete.
    auto record = std::make_unique<AraAudioSource>();
    record->host_ref = host_ref;
    fill_source(*record, properties);
    ara_trace(trace_text("create_audio_source samples=", record->sample_count,
                         " rate=", record->sample_rate, " channels=", record->channel_count));
    std::lock_guard lock(c.objects_mutex);
    return reinterpret_cast<ARAAudioSourceRef>(append(c.audio_sources, std::move(record)));
  });
}

void ARA_CALL update_audio_source_properties(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                             const ARAAudioSourceProperties* properties) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // Null properties leave the source as it is. The lookup and the fill share one lock, so nobody
    // who takes that lock sees a half-updated source.
    if (properties == nullptr) return;
    std::lock_guard lock(c.objects_mutex);
    if (AraAudioSource* s = find_audio_source(c, source)) fill_source(*s, properties);
  });
}

void ARA_CALL update_audio_source_content(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                          const ARAContentTimeRange*, ARAContentUpdateFlags flags) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // The flag says that the signal is unchanged, so a cleared bit means it did change. With flags
    // equal to 0 the signal counts as changed and the analysis is done again.
    const bool signal_changed = (flags & kARAContentUpdateSignalScopeRemainsUnchanged) == 0;
    ara_trace(trace_text("update_audio_source_content flags=", flags,
                         " signal_changed=", signal_changed));
    // Raised for every content update, also for one that leaves the signal alone and returns on
    // the next line.
    c.state->model_sync.store(true);
    if (!signal_changed) return;
    // The shared_ptr is copied under the lock and used after it. The status therefore outlives the
    // lookup even if the source record is removed meanwhile, and the wait in stop_reading does not
    // hold the object list.
    std::shared_ptr<AraAnalysisStatus> status;
    {
      std::lock_guard lock(c.objects_mutex);
      if (AraAudioSource* s = find_audio_source(c, source)) status = s->status;
    }
    if (!status) return;
    stop_reading(c, *status);
    // Set after the old read has stopped and before anything is queued, so that the queueing below
    // finds the request for a new analysis.
    status->reanalyse.store(true);
    AraAnalysisState state = status->state.load();
    // Moves a running state to cancelled without overwriting a result that arrives at the same
    // moment. A failed exchange reloads state: if the worker has just set done, the loop sees a
    // state that is not running and stops, leaving done in place. The weak form may also fail
    // without cause, which the loop absorbs.
    while (analysis_running(state) &&
           !status->state.compare_exchange_weak(state, AraAnalysisState::cancelled)) {
    }
    if (!c.editing.load()) queue_pending_analyses(c);
  });
}

void ARA_CALL enable_samples_access(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                    ARABool enable) {
  guarded_void(ref, [&](AraDocumentController& c) {
    std::shared_ptr<AraAnalysisStatus> status;
    {
      std::lock_guard lock(c.objects_mutex);
      AraAudioSource* s = find_audio_source(c, source);
      if (s == nullptr) return;
      // The host's value is compared with kARAFalse instead of being stored, so any nonzero value
      // counts as granted.
      s->samples_access = enable != kARAFalse;
      status = s->status;
    }
    ara_trace(trace_text("enable_access enable=", static_cast<int>(enable),
                         " editing=", c.editing.load()));
    // When access is withdrawn, the call returns after stop_reading has waited for a read in
    // progress, so the host can take its samples away. This holds within an edit too, since it
    // comes before the editing test.
    if (enable == kARAFalse) {
      stop_reading(c, *status);
      return;
    }
    // Access given again is a chance for a source that failed to try again.
    if (status->state.load() == AraAnalysisState::failed) status->reanalyse.store(true);
    // Within an edit, nothing is queued here; end_editing queues the pending analyses after it has
    // cleared the flag.
    if (!c.editing.load()) queue_pending_analyses(c);
  });
}

void ARA_CALL deactivate_source_for_undo(ARADocumentControllerRef, ARAAudioSourceRef, ARABool) {}

void ARA_CALL destroy_audio_source(ARADocumentControllerRef ref, ARAAudioSourceRef source) {
  guarded_void(ref, [&](AraDocumentController& c) {
    std::shared_ptr<AraAnalysisStatus> status;
    {
      std::lock_guard lock(c.objects_mutex);
      if (AraAudioSource* s = find_audio_source(c, source)) status = s->status;
    }
    if (!status) return;
    // Reading must have ended before the record and the host's source go away. This runs without
    // objects_mutex, and the list is searched again afterwards because it may have changed in
    // between.
    stop_reading(c, *status);
    std::unique_ptr<AraAudioSource> record;
    std::lock_guard lock(c.objects_mutex);
    // If another call removed the source meanwhile, record is null, and the loop below merely sets
    // null sources to null.
    record = take_out(c.audio_sources, source);
    // Modifications the host has not destroyed yet must not follow a freed
    // source: they keep a null source (and read as without content).
    for (auto& m : c.audio_modifications)
      if (m->source == record.get()) m->source = nullptr;
  });
}

// Shared by creation and cloning. The caller holds objects_mutex and has checked that source is
// not null; the modification keeps it as a plain pointer, which destroy_audio_source clears.
AraAudioModification* make_modification(AraDocumentController& c, AraAudioSource* source,
                                        ARAAudioModificationHostRef host_ref,
                                        const ARAAudioModificationProperties* properties) {
  auto record = std::make_unique<AraAudioModification>();
  record->host_ref = host_ref;
  record->source = source;
  if (NV_ARA_HAS_MEMBER(properties, ARAAudioModificationProperties, name))
    record->name = host_text(properties->name);
  return append(c.audio_modifications, std::move(record));
}

ARAAudioModificationRef ARA_CALL create_audio_modification(
    ARADocumentControllerRef ref, ARAAudioSourceRef source, ARAAudioModificationHostRef host_ref,
    const ARAAudioModificationProperties* properties) {
  return guarded(ref, ARAAudioModificationRef{}, [&](AraDocumentController& c) {
    std::lock_guard lock(c.objects_mutex);
    AraAudioSource* s = find_audio_source(c, source);
    // A modification is not created without a known source. The host then gets a null reference
    // instead of a record that could not lead to any notes.
    if (s == nullptr) return ARAAudioModificationRef{};
    return reinterpret_cast<ARAAudioModificationRef>(make_modification(c, s, host_ref, properties));
  });
}

ARAAudioModificationRef ARA_CALL clone_audio_modification(
    ARADocumentControllerRef ref, ARAAudioModificationRef modification,
    ARAAudioModificationHostRef host_ref, const ARAAudioModificationProperties* properties) {
  return guarded(ref, ARAAudioModificationRef{}, [&](AraDocumentController& c) {
    std::lock_guard lock(c.objects_mutex);
    AraAudioModification* m = find_audio_modification(c, modification);
    // A modification outlives its source when the host destroys the source first, and then has a
    // null one. There is nothing to attach a clone to in that case, so it is refused.
    if (m == nullptr || m->source == nullptr) return ARAAudioModificationRef{};
    return reinterpret_cast<ARAAudioModificationRef>(
        make_modification(c, m->source, host_ref, properties));
  });
}

void ARA_CALL update_modification_properties(ARADocumentControllerRef, ARAAudioModificationRef,
                                             const ARAAudioModificationProperties*) {}

void ARA_CALL deactivate_modification_for_undo(ARADocumentControllerRef, ARAAudioModificationRef,
                                               ARABool) {}

void ARA_CALL destroy_audio_modification(ARADocumentControllerRef ref,
                                         ARAAudioModificationRef modification) {
  guarded_void(ref, [&](AraDocumentController& c) {
    std::unique_ptr<AraAudioModification> record;
    std::lock_guard lock(c.objects_mutex);
    record = take_out(c.audio_modifications, modification);
    // Regions the host has not destroyed yet stay in the list with a null modification, so code
    // that goes from a region to its source must expect null.
    for (auto& r : c.playback_regions)
      if (r->modification == record.get()) r->modification = nullptr;
  });
}

ARAPlaybackRegionRef ARA_CALL create_playback_region(
    ARADocumentControllerRef ref, ARAAudioModificationRef modification,
    ARAPlaybackRegionHostRef host_ref, const ARAPlaybackRegionProperties* properties) {
  return guarded(ref, ARAPlaybackRegionRef{}, [&](AraDocumentController& c) {
    AraPlaybackRegion* record = nullptr;
    {
      std::lock_guard lock(c.objects_mutex);
      AraAudioModification* m = find_audio_modification(c, modification);
      // The region is tied to its modification at creation and update_region_properties does not
      // change that link, so an unknown modification ends the call before a record is made.
      if (m == nullptr) return ARAPlaybackRegionRef{};
      auto region = std::make_unique<AraPlaybackRegion>();
      region->host_ref = host_ref;
      region->modification = m;
      fill_region(c, *region, properties);
      record = append(c.playback_regions, std::move(region));
    }
    ara_trace(trace_text("create_region start_in_playback=", record->start_in_playback,
                         " duration=", record->duration_in_playback));
    return reinterpret_cast<ARAPlaybackRegionRef>(record);
  });
}

void ARA_CALL update_region_properties(ARADocumentControllerRef ref, ARAPlaybackRegionRef region,
                                       const ARAPlaybackRegionProperties* properties) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // The values for the trace are copied under the lock. After its release the host could destroy
    // the region, and the pointer found in the list must not be used any more.
    AraPlaybackRegion copy;
    {
      std::lock_guard lock(c.objects_mutex);
      AraPlaybackRegion* r = find_playback_region(c, region);
      if (r == nullptr || properties == nullptr) return;
      fill_region(c, *r, properties);
      copy = *r;
    }
    ara_trace(trace_text("update_region start_in_playback=", copy.start_in_playback,
                         " duration=", copy.duration_in_playback,
                         " start_in_modification=", copy.start_in_modification));
  });
}

void ARA_CALL destroy_playback_region(ARADocumentControllerRef ref, ARAPlaybackRegionRef region) {
  guarded_void(ref, [&](AraDocumentController& c) {
    {
      // A reference that is not in the list ends the call here, so the bindings are not touched on
      // behalf of an unknown region.
      std::lock_guard lock(c.objects_mutex);
      if (find_playback_region(c, region) == nullptr) return;
    }
    // The bindings let go of the region while its record still exists. The call is made without
    // objects_mutex, which is taken again below for the removal.
    drop_region_from_bindings(*c.state, region);
    std::unique_ptr<AraPlaybackRegion> record;
    std::lock_guard lock(c.objects_mutex);
    record = take_out(c.playback_regions, region);
  });
}

// --- content ----------------------------------------------------------------------

bool notes_available(AraDocumentController& c, const AraAudioSource* source) {
  // The three availability entries all end here, after turning their own reference into a source.
  // Notes are there once the source has an analysed id in the project; until then the host is told
  // there is no content.
  return analysed_source_id(c, source).has_value();
}

ARABool ARA_CALL is_source_content_available(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                             ARAContentType type) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    return type == kARAContentTypeNotes && notes_available(c, source_of_source(c, source));
  });
}

ARABool ARA_CALL is_analysis_incomplete(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                        ARAContentType type) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    if (type != kARAContentTypeNotes) return kARAFalse;
    std::lock_guard lock(c.objects_mutex);
    AraAudioSource* s = find_audio_source(c, source);
    if (s == nullptr) return kARAFalse;
    const AraAnalysisState state = s->status->state.load();
    // Queued or running work counts as incomplete whether or not the host asked for it, while done
    // and failed are both final. What remains, such as cancelled, is incomplete only if the host
    // has requested an analysis: a cancelled source gives true after request_content_analysis and
    // false without it.
    if (analysis_running(state)) return kARATrue;
    if (state == AraAnalysisState::done || state == AraAnalysisState::failed) return kARAFalse;
    return s->status->analysis_requested.load() ? kARATrue : kARAFalse;
  });
}

void ARA_CALL request_content_analysis(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                       ARASize count, const ARAContentType types[]) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // With a count of 0 the search range is empty, find returns its end, and the call returns. The
    // same happens when the list names other content types but not notes.
    if (types == nullptr || std::find(types, types + count, kARAContentTypeNotes) == types + count)
      return;
    {
      std::lock_guard lock(c.objects_mutex);
      AraAudioSource* s = find_audio_source(c, source);
      if (s == nullptr) return;
      s->status->analysis_requested.store(true);
      // A source whose analysis failed is tried again when the host asks.
      if (s->status->state.load() == AraAnalysisState::failed) s->status->reanalyse.store(true);
    }
    ara_trace("request_audio_source_content_analysis");
  });
}

// The grade follows from availability alone: detected when there are notes, initial otherwise. No
// higher grade is reported for notes that were edited by hand.
ARAContentGrade ARA_CALL source_content_grade(ARADocumentControllerRef ref,
                                              ARAAudioSourceRef source, ARAContentType type) {
  return is_source_content_available(ref, source, type) ? kARAContentGradeDetected
                                                        : kARAContentGradeInitial;
}

ARAContentReaderRef ARA_CALL create_source_reader_entry(ARADocumentControllerRef ref,
                                                        ARAAudioSourceRef source,
                                                        ARAContentType type,
                                                        const ARAContentTimeRange* range) {
  return guarded(ref, ARAContentReaderRef{}, [&](AraDocumentController& c) {
    // Notes are the one content type offered, so a request for any other gives a null reader.
    if (type != kARAContentTypeNotes) return ARAContentReaderRef{};
    return reinterpret_cast<ARAContentReaderRef>(create_source_reader(c, source, range));
  });
}

ARABool ARA_CALL is_modification_content_available(ARADocumentControllerRef ref,
                                                   ARAAudioModificationRef modification,
                                                   ARAContentType type) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    return type == kARAContentTypeNotes &&
           notes_available(c, source_of_modification(c, modification));
  });
}

ARAContentGrade ARA_CALL modification_content_grade(ARADocumentControllerRef ref,
                                                    ARAAudioModificationRef modification,
                                                    ARAContentType type) {
  return is_modification_content_available(ref, modification, type) ? kARAContentGradeDetected
                                                                    : kARAContentGradeInitial;
}

ARAContentReaderRef ARA_CALL create_modification_reader_entry(ARADocumentControllerRef ref,
                                                              ARAAudioModificationRef modification,
                                                              ARAContentType type,
                                                              const ARAContentTimeRange* range) {
  return guarded(ref, ARAContentReaderRef{}, [&](AraDocumentController& c) {
    if (type != kARAContentTypeNotes) return ARAContentReaderRef{};
    return reinterpret_cast<ARAContentReaderRef>(
        create_modification_reader(c, modification, range));
  });
}

ARABool ARA_CALL is_region_content_available(ARADocumentControllerRef ref,
                                             ARAPlaybackRegionRef region, ARAContentType type) {
  return guarded(ref, kARAFalse, [&](AraDocumentController& c) -> ARABool {
    return type == kARAContentTypeNotes && notes_available(c, source_of_region(c, region));
  });
}

ARAContentGrade ARA_CALL region_content_grade(ARADocumentControllerRef ref,
                                              ARAPlaybackRegionRef region, ARAContentType type) {
  return is_region_content_available(ref, region, type) ? kARAContentGradeDetected
                                                        : kARAContentGradeInitial;
}

ARAContentReaderRef ARA_CALL create_region_reader_entry(ARADocumentControllerRef ref,
                                                        ARAPlaybackRegionRef region,
                                                        ARAContentType type,
                                                        const ARAContentTimeRange* range) {
  return guarded(ref, ARAContentReaderRef{}, [&](AraDocumentController& c) {
    if (type != kARAContentTypeNotes) return ARAContentReaderRef{};
    return reinterpret_cast<ARAContentReaderRef>(create_region_reader(c, region, range));
  });
}

ARAInt32 ARA_CALL reader_event_count(ARADocumentControllerRef ref, ARAContentReaderRef reader) {
  return guarded(ref, ARAInt32{0}, [&](AraDocumentController& c) -> ARAInt32 {
    // The reference is checked against the live readers before it is cast, so a reader that was
    // already destroyed gives 0 events and is not dereferenced.
    if (!is_live_reader(c, reader)) return 0;
    const auto n = reinterpret_cast<const AraNotesReader*>(reader)->events.size();
    // The host's count is a signed 32-bit number, so a larger size is cut to INT32_MAX instead of
    // wrapping to a negative count.
    return static_cast<ARAInt32>(std::min<std::size_t>(n, INT32_MAX));
  });
}

const void* ARA_CALL reader_event_data(ARADocumentControllerRef ref, ARAContentReaderRef reader,
                                       ARAInt32 index) {
  return guarded(ref, static_cast<const void*>(nullptr),
                 [&](AraDocumentController& c) -> const void* {
                   // With five events, indices 0 to 4 give a pointer and -1 or 5 gives null. The
                   // sign is tested before the conversion to an unsigned type.
                   if (!is_live_reader(c, reader) || index < 0) return nullptr;
                   const auto& events = reinterpret_cast<const AraNotesReader*>(reader)->events;
                   if (static_cast<std::size_t>(index) >= events.size()) return nullptr;
                   // Points into the reader's own vector, without a copy. The vector must not
                   // change while the host uses the reader, and the pointer ends with the reader.
                   return &events[static_cast<std::size_t>(index)];
                 });
}

void ARA_CALL destroy_reader_entry(ARADocumentControllerRef ref, ARAContentReaderRef reader) {
  guarded_void(ref, [&](AraDocumentController& c) { destroy_reader(c, reader); });
}

// --- ARA 2 ------------------------------------------------------------------------------

ARARegionSequenceRef ARA_CALL create_region_sequence(ARADocumentControllerRef,
                                                     ARARegionSequenceHostRef host_ref,
                                                     const ARARegionSequenceProperties*) {
  // No record is kept for a region sequence: the host's own reference is handed back as ours. That
  // is why updating and destroying one have nothing to do, and why this value must not be
  // dereferenced as an object of this side.
  return reinterpret_cast<ARARegionSequenceRef>(host_ref);
}

void ARA_CALL update_region_sequence(ARADocumentControllerRef, ARARegionSequenceRef,
                                     const ARARegionSequenceProperties*) {}
void ARA_CALL destroy_region_sequence(ARADocumentControllerRef, ARARegionSequenceRef) {}

void ARA_CALL head_and_tail(ARADocumentControllerRef, ARAPlaybackRegionRef, ARATimeDuration* head,
                            ARATimeDuration* tail) {
  // Either output may be null. Zero for both tells the host that a region sounds neither before
  // its start nor after its end.
  if (head != nullptr) *head = 0.0;
  if (tail != nullptr) *tail = 0.0;
}

ARABool ARA_CALL restore_objects(ARADocumentControllerRef ref, ARAArchiveReaderHostRef reader,
                                 const ARARestoreObjectsFilter*) {
  return end_restoring(ref, reader);
}

ARABool ARA_CALL store_objects(ARADocumentControllerRef ref, ARAArchiveWriterHostRef writer,
                               const ARAStoreObjectsFilter*) {
  return store_document(ref, writer);
}

ARAInt32 ARA_CALL algorithms_count(ARADocumentControllerRef) {
  return static_cast<ARAInt32>(kAlgorithms.size());
}

const ARAProcessingAlgorithmProperties* ARA_CALL algorithm_properties(ARADocumentControllerRef,
                                                                      ARAInt32 index) {
  return processing_algorithm(index);
}

ARAInt32 ARA_CALL algorithm_for_source(ARADocumentControllerRef ref, ARAAudioSourceRef source) {
  return guarded(ref, ARAInt32{0}, [&](AraDocumentController& c) -> ARAInt32 {
    // The project id is copied out under the object-list lock and used under the project lock, so
    // the two are not held together. A source without an id, or whose id is not in the project,
    // gives index 0.
    std::optional<std::uint32_t> id;
    {
      std::lock_guard lock(c.objects_mutex);
      if (AraAudioSource* s = find_audio_source(c, source)) id = s->project_source;
    }
    if (!id) return 0;
    std::lock_guard lock(c.state->project_mutex);
    for (const Source& s : c.state->project.document.sources)
      if (s.id == *id) return algorithm_index(s.algorithm);
    return 0;
  });
}

void ARA_CALL request_algorithm_for_source(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                           ARAInt32 index) {
  guarded_void(ref, [&](AraDocumentController& c) {
    // Checked before the index is used on kAlgorithmOfIndex below. An index out of range leaves
    // the source untouched.
    if (index < 0 || index >= static_cast<ARAInt32>(kAlgorithms.size())) return;
    RedetectJob job;
    {
      std::lock_guard lock(c.objects_mutex);
      AraAudioSource* s = find_audio_source(c, source);
      // A redetection works on a source that is already in the project, so one without a project
      // id is ignored, and so is one whose analysis is still running.
      if (s == nullptr || !s->project_source) return;
      AraAnalysisState state = s->status->state.load();
      if (analysis_running(state)) return;
      // fetch_add returns the old value, so the 1 is added again to get the new one: from 4, the
      // counter becomes 5 and the job carries 5. The job can thus be told apart from earlier ones
      // for the same source.
      const std::uint64_t generation = s->status->generation.fetch_add(1) + 1;
      // Progress is reset before the state becomes queued, so whoever sees the new state does not
      // see the progress of the previous run with it.
      s->status->progress.store(0.0f);
      s->status->state.store(AraAnalysisState::queued);
      job = {s->status, generation, *s->project_source,
             kAlgorithmOfIndex[static_cast<std::size_t>(index)]};
    }
    // Copied before the job is moved away, because job.status is empty afterwards and the failure
    // path needs it. If the worker does not take the job, the state set above would stay at
    // queued, so the analysis is marked as failed.
    auto status = job.status;
    if (!post_ara_job(c.state->worker, std::move(job))) fail_analysis_visibly(c, *status);
  });
}

ARABool ARA_CALL is_licensed(ARADocumentControllerRef, ARABool, ARASize, const ARAContentType[],
                             ARAPlaybackTransformationFlags) {
  return kARATrue;  // no licensing: every capability is there
}

ARABool ARA_CALL store_to_file_chunk(ARADocumentControllerRef, ARAArchiveWriterHostRef,
                                     ARAAudioSourceRef, ARAPersistentID*, ARABool*) {
  return kARAFalse;
}

ARABool ARA_CALL preserves_signal(ARADocumentControllerRef ref,
                                  ARAAudioModificationRef modification) {
  // True is the answer whenever there is nothing that could alter the signal: no live controller,
  // no known modification, no source, or a source that is not in the project.
  return guarded(ref, kARATrue, [&](AraDocumentController& c) -> ARABool {
    std::optional<std::uint32_t> id;
    {
      std::lock_guard lock(c.objects_mutex);
      AraAudioModification* m = find_audio_modification(c, modification);
      AraAudioSource* s = m ? find_audio_source(c, m->source) : nullptr;
      if (s != nullptr) id = s->project_source;
    }
    if (!id) return kARATrue;
    std::lock_guard lock(c.state->project_mutex);
    for (const Source& s : c.state->project.document.sources) {
      if (s.id != *id) continue;
      // One note with an edit that is not neutral is enough for false. The source's sound settings
      // are looked at once all its notes have passed.
      for (const Note& n : s.notes)
        if (!note_edits_are_neutral(n.edits)) return kARAFalse;
      return sound_is_neutral(s.sound) ? kARATrue : kARAFalse;
    }
    return kARATrue;
  });
}

// The entries are matched to the struct by position, so the order must be that of the interface's
// declaration. Many share a signature, such as begin_editing and end_editing_entry, and swapping
// two of those would still compile. The first field tells the host how large the table is.
const ARADocumentControllerInterface kInterface{
    sizeof(ARADocumentControllerInterface),
    destroy_dc,
    get_factory,
    begin_editing,
    end_editing_entry,
    notify_model_updates_entry,
    begin_restoring,
    end_restoring,
    store_document,
    update_document_properties,
    create_musical_context,
    update_musical_context_properties,
    update_musical_context_content,
    destroy_musical_context,
    create_audio_source,
    update_audio_source_properties,
    update_audio_source_content,
    enable_samples_access,
    deactivate_source_for_undo,
    destroy_audio_source,
    create_audio_modification,
    clone_audio_modification,
    update_modification_properties,
    deactivate_modification_for_undo,
    destroy_audio_modification,
    create_playback_region,
    update_region_properties,
    destroy_playback_region,
    is_source_content_available,
    is_analysis_incomplete,
    request_content_analysis,
    source_content_grade,
    create_source_reader_entry,
    is_modification_content_available,
    modification_content_grade,
    create_modification_reader_entry,
    is_region_content_available,
    region_content_grade,
    create_region_reader_entry,
    reader_event_count,
    reader_event_data,
    destroy_reader_entry,
    create_region_sequence,
    update_region_sequence,
    destroy_region_sequence,
    head_and_tail,
    restore_objects,
    store_objects,
    algorithms_count,
    algorithm_properties,
    algorithm_for_source,
    request_algorithm_for_source,
    is_licensed,
    store_to_file_chunk,
    preserves_signal,
};

}  // namespace

const ARADocumentControllerInterface& document_controller_interface() {
  return kInterface;
}

const ARAProcessingAlgorithmProperties* processing_algorithm(ARAInt32 index) {
  // Guards both the direct callers and the table entry algorithm_properties, which passes the
  // host's index on unchecked.
  if (index < 0 || index >= static_cast<ARAInt32>(kAlgorithms.size())) return nullptr;
  return &kAlgorithms[static_cast<std::size_t>(index)];
}

ARAInt32 algorithm_index(Algorithm algorithm) {
  // The inverse of kAlgorithmOfIndex by linear search: percussive_pitched is found at position 2
  // and gives 2.
  for (std::size_t i = 0; i < kAlgorithmOfIndex.size(); ++i)
    if (kAlgorithmOfIndex[i] == algorithm) return static_cast<ARAInt32>(i);
  return 0;  // the polyphonic algorithms read as melodic
}

// Copies a host string and keeps the result valid UTF-8 whatever the input: well-formed sequences
// go through unchanged and bad bytes are replaced. Null and an empty string both give an empty
// result.
std::string host_text(const char* text) {
  if (text == nullptr) return {};
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char b = *p;
    // The lead byte's high bits give the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3
    // and 0xF0 gives 4. A stray continuation byte such as 0x80 gives 0 and is rejected.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0;
    // Keeps the payload bits of the lead byte; each following byte adds six more. For 0xC3 0xA9
    // this is 3, then 3 x 64 + 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Stops at the first byte that is not a continuation byte. The terminating zero is not one
    // either, so a sequence cut short by the end of the string does not make the loop read past
    // it.
    for (int i = 1; ok && i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    if (ok) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
      p += len;
    } else {
      // Writes U+FFFD and moves on by a single byte, not by the announced length, so that a valid
      // character after a broken one survives: 0xE2 0x41 becomes the replacement character
      // followed by A.
      out += "\xEF\xBF\xBD";
      ++p;
    }
  }
  return out;
}

void end_editing(AraDocumentController& c) {
  ara_trace("end_editing");
  // Cleared before the work below, so an update that arrives from here on acts at once and does
  // not count on an end_editing that has already passed.
  c.editing.store(false);
  release_finished_readers(c);
  queue_pending_analyses(c);
  sync_host_context(c);
  // Comes after the host context is synced and before the render request, so the regions as the
  // edit left them are published by the time rendering is asked for.
  publish_region_snapshots(c, false);
  request_ara_render(c);
}

void notify_model_updates(AraDocumentController& c) {
  release_finished_readers(c);
  // The exchange reads and clears the flag in one step before the sync. An update that arrives
  // while the sync runs raises it again and is handled by the next call instead of being lost.
  if (c.state->model_sync.exchange(false)) sync_host_context(c);
  report_analysis_progress(c);
  // Analysis progress has been reported by now, whether or not the document changed. The rest is
  // for telling the host about changes, once for each time the flag was raised and taken.
  if (!c.state->document_changed.exchange(false)) return;
  ara_trace("notify_model_updates: telling the host the document changed");
  const auto* table = c.host.modelUpdateControllerInterface;
  if (table == nullptr) return;
  using I = ARAModelUpdateControllerInterface;
  // Each function is looked up separately and may be null when the host's table does not provide
  // it, so each is tested before use and one can be called without the other.
  auto modification_changed = NV_ARA_HOST_FN(table, I, notifyAudioModificationContentChanged);
  auto document_changed = NV_ARA_HOST_FN(table, I, notifyDocumentDataChanged);
  std::vector<ARAAudioModificationHostRef> modifications;
  if (modification_changed) {
    // Just the host's references are copied, so the list may change while the host is being
    // called. A host that calls back into this controller then does not meet a lock held by its
    // own thread.
    std::lock_guard lock(c.objects_mutex);
    for (const auto& m : c.audio_modifications) modifications.push_back(m->host_ref);
  }
  // The host is called after the object-list lock is released.
  const auto host = c.host.modelUpdateControllerHostRef;
  // The null time range stands for the whole modification.
  for (auto m : modifications)
    modification_changed(host, m, nullptr, kARAContentUpdateEverythingChanged);
  if (document_changed) document_changed(host);
}

void release_controller_records(AraDocumentController& c) {
  std::vector<AraNotesReader*> readers;
  {
    std::lock_guard lock(c.readers_mutex);
    // The swap empties the shared list under its lock, so the readers are no longer registered
    // when they are deleted outside it.
    readers.swap(c.readers);
  }
  for (AraNotesReader* r : readers) delete r;
  std::lock_guard lock(c.objects_mutex);
  // Records are dropped from the dependent end: regions point to modifications and contexts, and
  // modifications point to sources. In this order no remaining record holds a pointer to a freed
  // one.
  c.playback_regions.clear();
  c.audio_modifications.clear();
  c.audio_sources.clear();
  c.musical_contexts.clear();
}

}  // namespace nv::ara
