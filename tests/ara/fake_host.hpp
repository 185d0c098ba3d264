/*
 * Plays the host side of the ARA interface in-process, so tests can drive a document controller.
 * The constructor fills four callback tables; `create` passes them on with `this` as each
 * controller host ref, and the static callbacks cast that ref back to reach the object. Tests then
 * build a graph with the `add_` methods, pump updates through `analyse_to_end` and inspect the
 * recorded vectors and counters. `mutex` covers those records and `gate_mutex_` the read gate, and
 * neither is held during a call into the controller. `create` must have succeeded before `i`,
 * `ref` or whatever builds on them is used.
 */
#pragma once
// A small ARA host over our own declarations: it keeps audio sources' samples,
// hands out readers, keeps an archive in memory, offers a musical context's
// content, and records what the plug-in tells it. Its callbacks call back
// into the document controller the way real hosts do (content questions from
// inside change notices), so a lock of ours held across a host call shows as
// a deadlock.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/ara_api.hpp"
#include "ara/document_state.hpp"
#include "ara/factory.hpp"

namespace nv::ara::testing {

// A sung-like line: a harmonic tone whose pitch steps every half second, with
// short rests, so detection finds one note per step.
inline std::vector<float> melody(double seconds, std::uint32_t rate, int transpose = 0) {
  // The buffer starts as zeros, so the rests need no writing: the loop just skips their samples.
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const int step = static_cast<int>(t * 2.0);
    // The last 0.08 s of each half second is silent. Resetting the phase there makes the next note
    // begin near a zero crossing instead of wherever the previous pitch stopped.
    if (std::fmod(t, 0.5) > 0.42) {
      phase = 0.0;
      continue;
    }
    // Each step climbs 7 semitones and wraps within two octaves above 110 Hz. Steps 0 to 4 give
    // offsets 0, 7, 14, 21, 4, or about 110, 165, 247, 370 and 139 Hz, so neighbouring notes
    // differ in pitch. `transpose` shifts the whole line in semitones.
    const double f = 110.0 * std::exp2((((step * 7) % 24) + transpose) / 12.0);
    phase += 2 * M_PI * f / rate;
    double v = 0.0;
    // Up to eight harmonics at 1/k amplitude. Their weights add up to about 2.72, so after the 0.2
    // scaling a sample stays below 0.55. The 20 kHz limit matters only for high transpositions: at
    // 3322 Hz it stops after the sixth harmonic.
    for (int k = 1; k <= 8 && k * f < 20000.0; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

// One vector of samples per channel. The object's address doubles as the host ref for the audio
// source, so it must not move while the controller knows it.
struct HostSource {
  std::vector<std::vector<float>> channels;
};

// Borrows the source; `sources_` keeps it alive, and deleting a reader leaves the samples alone.
struct HostReader {
  HostSource* source = nullptr;
};

// `source` is the host ref the plug-in passed back, that is the `HostSource` address, not one of
// the refs in `source_refs`.
struct ProgressCall {
  const void* source;
  ARAAnalysisProgressState state;
  float value;
};

class FakeHost {
 public:
  FakeHost() {
    // ARA structs carry their own size so that the other side can tell which members exist; each
    // table needs it set before it is handed over. Entries not assigned here stay null from the
    // `{}` initialisers.
    audio_.structSize = sizeof audio_;
    audio_.createAudioReaderForSource = &FakeHost::create_reader;
    audio_.readAudioSamples = &FakeHost::read_samples;
    audio_.destroyAudioReader = &FakeHost::destroy_reader;
    archiving_.structSize = sizeof archiving_;
    archiving_.getArchiveSize = &FakeHost::archive_size;
    archiving_.readBytesFromArchive = &FakeHost::read_archive;
    archiving_.writeBytesToArchive = &FakeHost::write_archive;
    content_.structSize = sizeof content_;
    content_.isMusicalContextContentAvailable = &FakeHost::context_available;
    content_.createMusicalContextContentReader = &FakeHost::create_context_reader;
    content_.getContentReaderEventCount = &FakeHost::event_count;
    content_.getContentReaderDataForEvent = &FakeHost::event_data;
    content_.destroyContentReader = &FakeHost::destroy_context_reader;
    model_.structSize = sizeof model_;
    model_.notifyAudioSourceAnalysisProgress = &FakeHost::progress;
    model_.notifyAudioSourceContentChanged = &FakeHost::source_changed;
    model_.notifyAudioModificationContentChanged = &FakeHost::modification_changed;
    model_.notifyDocumentDataChanged = &FakeHost::document_changed;
  }
  // The controller holds this object's address and pointers to its tables, so a copy could not
  // stand in for it.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  // Runs before any member is destroyed, so callbacks made while the controller shuts down still
  // find the tables, mutexes and sources intact.
  ~FakeHost() { destroy(); }

  ARADocumentControllerHostInstance host_instance() {
    // The result points into this object, so it is usable only as long as the host lives.
    ARADocumentControllerHostInstance h{};
    h.structSize = sizeof h;
    h.audioAccessControllerHostRef = ref<ARAAudioAccessControllerHostRef>();
    h.audioAccessControllerInterface = &audio_;
    h.archivingControllerHostRef = ref<ARAArchivingControllerHostRef>();
    h.archivingControllerInterface = &archiving_;
    h.contentAccessControllerHostRef = ref<ARAContentAccessControllerHostRef>();
    h.contentAccessControllerInterface = &content_;
    h.modelUpdateControllerHostRef = ref<ARAModelUpdateControllerHostRef>();
    h.modelUpdateControllerInterface = &model_;
    return h;
  }

  // Creates the document controller through the factory.
  bool create() {
    const ARADocumentControllerHostInstance h = host_instance();
    ARADocumentProperties props{sizeof props, "Song"};
    dc_ = ara_factory().createDocumentControllerWithDocument(&h, &props);
    return dc_ != nullptr;
  }
  void destroy() {
    // Clearing `dc_` afterwards makes a second call harmless, so a test may destroy the controller
    // early and still let the destructor run.
    if (dc_ != nullptr) i().destroyDocumentController(ref());
    dc_ = nullptr;
  }

  const ARADocumentControllerInterface& i() const { return *dc_->documentControllerInterface; }
  ARADocumentControllerRef ref() const { return dc_->documentControllerRef; }
  // Goes behind the C interface to the implementation object, which gives tests its state and
  // locks.
  AraDocumentController& controller() const { return *controller_of(ref()); }
  AraDocumentState& state() const { return *controller().state; }

  // --- building the graph --------------------------------------------------------------

  ARAAudioSourceRef add_source(const std::string& name, const std::string& persistent_id,
                               std::vector<std::vector<float>> channels, double rate) {
    // Allocated on its own so that the address stays the same when `sources_` grows.
    auto source = std::make_unique<HostSource>(HostSource{std::move(channels)});
    ARAAudioSourceProperties p{};
    p.structSize = sizeof p;
    p.name = name.c_str();
    p.persistentID = persistent_id.c_str();
    // Channel 0 sets the length for the whole source, so the channels should be equally long. An
    // empty channel list throws here.
    p.sampleCount = static_cast<ARASampleCount>(source->channels.at(0).size());
    p.sampleRate = rate;
    p.channelCount = static_cast<ARAChannelCount>(source->channels.size());
    // Taken before the move below, which leaves `source` null.
    auto* host_ref = reinterpret_cast<ARAAudioSourceHostRef>(source.get());
    sources_.push_back(std::move(source));
    ARAAudioSourceRef made = i().createAudioSource(ref(), host_ref, &p);
    // Locked only once the create call is back, because a callback made from inside it may need
    // this non-recursive mutex. A notice arriving during the call therefore asks only about the
    // sources added earlier.
    std::lock_guard lock(mutex);
    source_refs.push_back(made);
    return made;
  }
  ARAAudioModificationRef add_modification(ARAAudioSourceRef source) {
    ARAAudioModificationProperties p{sizeof p, "mod", "mod-id"};
    return i().createAudioModification(ref(), source, next_host_ref<ARAAudioModificationHostRef>(),
                                       &p);
  }
  ARAPlaybackRegionRef add_region(ARAAudioModificationRef modification,
                                  double start_in_modification, double duration,
                                  double start_in_playback,
                                  ARAMusicalContextRef context = nullptr) {
    // The duration is the same in modification and playback time, so the region is not stretched:
    // start 1.0, duration 2.0 and playback start 5.0 play seconds 1 to 3 at 5 to 7.
    ARAPlaybackRegionProperties p{};
    p.structSize = sizeof p;
    p.startInModificationTime = start_in_modification;
    p.durationInModificationTime = duration;
    p.startInPlaybackTime = start_in_playback;
    p.durationInPlaybackTime = duration;
    p.musicalContextRef = context;
    return i().createPlaybackRegion(ref(), modification, next_host_ref<ARAPlaybackRegionHostRef>(),
                                    &p);
  }
  ARAMusicalContextRef add_context() {
    return i().createMusicalContext(ref(), next_host_ref<ARAMusicalContextHostRef>(), nullptr);
  }

  // Host updates until every listed source has left Queued, Reading and
  // Detecting (or the time runs out); true when they all did.
  bool analyse_to_end(std::chrono::seconds limit = std::chrono::seconds(240)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // ARA plug-ins deliver their pending model notices from inside this call, so it has to be
      // repeated while waiting.
      i().notifyModelUpdates(ref());
      bool running = false;
      {
        // Held only for the scan. It is released before the sleep and before the next update call,
        // so analysis and notices can go on.
        std::lock_guard lock(controller().objects_mutex);
        for (const auto& s : controller().audio_sources)
          running = running || analysis_running(s->status->state.load());
      }
      if (!running) {
        // A source may have finished between the update at the top of the loop and the scan; one
        // more update gives its last notices a chance to arrive.
        i().notifyModelUpdates(ref());
        return true;
      }
      // Tested after the scan, so even a zero limit gets one full pass.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Reads every event of a reader and destroys it.
  std::vector<ARAContentNote> read_notes(ARAContentReaderRef reader) {
    // Takes over the reader, which must be one for notes because the event data is cast without a
    // check. A null reader yields an empty list. Each note is copied out before the reader that
    // supplied it is destroyed.
    std::vector<ARAContentNote> notes;
    if (reader == nullptr) return notes;
    const ARAInt32 n = i().getContentReaderEventCount(ref(), reader);
    for (ARAInt32 k = 0; k < n; ++k)
      notes.push_back(
          *static_cast<const ARAContentNote*>(i().getContentReaderDataForEvent(ref(), reader, k)));
    i().destroyContentReader(ref(), reader);
    return notes;
  }

  // --- what the host offers and records -----------------------------------------------------

  std::vector<std::uint8_t> archive;
  // A non-empty vector is what makes its content type available. Context readers return pointers
  // into these vectors, and `mutex` does not cover them, so fill them before the controller can
  // ask and leave them unchanged while a reader is open.
  std::vector<ARAContentTempoEntry> tempo_entries;
  std::vector<ARAContentBarSignature> bar_signatures;
  std::vector<ARAContentChord> chords;
  std::vector<ARAContentKeySignature> keys;

  std::mutex mutex;  // guards what follows
  // Position and sample count of each request, logged on arrival, so held and failed reads appear
  // too.
  std::vector<std::pair<std::int64_t, std::int64_t>> read_calls;
  std::vector<ProgressCall> progress_calls;
  std::vector<const void*> source_changes;
  int modification_changes = 0;
  int document_changes = 0;
  // Falls again as readers are destroyed, so zero means none leaked; `readers_created` only grows.
  int readers_open = 0;
  int readers_created = 0;
  // Content questions the host asked from inside its change notices.
  int reentrant_answers = 0;
  std::vector<ARAAudioSourceRef> source_refs;  // as the controller made them

  // When set, every read waits until `release_reads` is called.
  std::atomic<bool> hold_reads{false};
  void release_reads() {
    {
      // Changing the flag under the gate's mutex closes the gap in which a reader has seen it set
      // but is not yet waiting, and would miss the notification.
      std::lock_guard lock(gate_mutex_);
      hold_reads = false;
    }
    gate_.notify_all();
  }
  // Lets a test wait until a read has really reached the gate before it acts. Reads that are not
  // held also count for a moment as they pass.
  std::atomic<int> reads_waiting{0};
  // Looked at after the gate, so setting it before `release_reads` makes the held reads fail.
  bool fail_reads = false;

 private:
  // `R` cannot be deduced, so a plain `ref()` still means the public controller ref, while
  // `ref<SomeHostRef>()` gives this object as a host ref.
  template <class R>
  R ref() {
    return reinterpret_cast<R>(this);
  }
  // Unique non-null tokens, starting at 0x1001. They point at nothing: the callbacks that receive
  // such refs ignore them.
  template <class R>
  R next_host_ref() {
    return reinterpret_cast<R>(++host_counter_);
  }
  static FakeHost* self(const void* ref) { return static_cast<FakeHost*>(const_cast<void*>(ref)); }

  static ARAAudioReaderHostRef ARA_CALL create_reader(ARAAudioAccessControllerHostRef h,
                                                      ARAAudioSourceHostRef source, ARABool) {
    FakeHost* host = self(h);
    std::lock_guard lock(host->mutex);
    ++host->readers_open;
    ++host->readers_created;
    return reinterpret_cast<ARAAudioReaderHostRef>(
        new HostReader{reinterpret_cast<HostSource*>(source)});
  }
  static ARABool ARA_CALL read_samples(ARAAudioAccessControllerHostRef h,
                                       ARAAudioReaderHostRef reader, ARASamplePosition position,
                                       ARASampleCount count, void* const buffers[]) {
    FakeHost* host = self(h);
    {
      // Released before the gate, so a held read does not block other callbacks or a test looking
      // at the records.
      std::lock_guard lock(host->mutex);
      host->read_calls.emplace_back(position, count);
    }
    {
      std::unique_lock lock(host->gate_mutex_);
      ++host->reads_waiting;
      host->gate_.wait(lock, [&] { return !host->hold_reads.load(); });
      --host->reads_waiting;
    }
    if (host->fail_reads) return kARAFalse;
    const HostSource& source = *reinterpret_cast<HostReader*>(reader)->source;
    for (std::size_t c = 0; c < source.channels.size(); ++c) {
      // Buffers are not interleaved: `buffers[c]` receives channel `c` as 32-bit floats.
      auto* out = static_cast<float*>(buffers[c]);
      for (ARASampleCount k = 0; k < count; ++k)
        out[k] = source.channels[c][static_cast<std::size_t>(position + k)];
    }
    return kARATrue;
  }
  static void ARA_CALL destroy_reader(ARAAudioAccessControllerHostRef h,
                                      ARAAudioReaderHostRef reader) {
    FakeHost* host = self(h);
    std::lock_guard lock(host->mutex);
    --host->readers_open;
    delete reinterpret_cast<HostReader*>(reader);
  }

  static ARASize ARA_CALL archive_size(ARAArchivingControllerHostRef h, ARAArchiveReaderHostRef) {
    return self(h)->archive.size();
  }
  static ARABool ARA_CALL read_archive(ARAArchivingControllerHostRef h, ARAArchiveReaderHostRef,
                                       ARASize position, ARASize length, ARAByte buffer[]) {
    FakeHost* host = self(h);
    // A range past the end is refused whole, with nothing copied. With 100 archived bytes, 10
    // bytes from position 90 succeed and 11 fail.
    if (position + length > host->archive.size()) return kARAFalse;
    std::copy_n(host->archive.begin() + static_cast<std::ptrdiff_t>(position), length, buffer);
    return kARATrue;
  }
  static ARABool ARA_CALL write_archive(ARAArchivingControllerHostRef h, ARAArchiveWriterHostRef,
                                        ARASize position, ARASize length, const ARAByte buffer[]) {
    FakeHost* host = self(h);
    // Grows on demand, so blocks may arrive in any order: 4 bytes at position 8 of an empty
    // archive make it 12 long, the first 8 zero. It never shrinks, so clear `archive` before
    // saving a shorter document or the old tail remains.
    if (host->archive.size() < position + length) host->archive.resize(position + length);
    std::copy_n(buffer, length, host->archive.begin() + static_cast<std::ptrdiff_t>(position));
    return kARATrue;
  }

  // Remembers only the content type; counts and events are looked up in the host's vectors at each
  // question.
  struct ContextReader {
    ARAContentType type;
  };
  static ARABool ARA_CALL context_available(ARAContentAccessControllerHostRef h,
                                            ARAMusicalContextHostRef, ARAContentType type) {
    // The context ref is ignored, so all musical contexts share the same content.
    FakeHost* host = self(h);
    switch (type) {
      case kARAContentTypeTempoEntries:
        return !host->tempo_entries.empty();
      case kARAContentTypeBarSignatures:
        return !host->bar_signatures.empty();
      case kARAContentTypeSheetChords:
        return !host->chords.empty();
      case kARAContentTypeKeySignatures:
        return !host->keys.empty();
      default:
        return kARAFalse;
    }
  }
  static ARAContentReaderHostRef ARA_CALL create_context_reader(ARAContentAccessControllerHostRef,
                                                                ARAMusicalContextHostRef,
                                                                ARAContentType type,
                                                                const ARAContentTimeRange*) {
    // The requested time range is ignored and the reader covers the whole vector.
    // `destroy_context_reader` frees it.
    return reinterpret_cast<ARAContentReaderHostRef>(new ContextReader{type});
  }
  static ARAInt32 ARA_CALL event_count(ARAContentAccessControllerHostRef h,
                                       ARAContentReaderHostRef r) {
    FakeHost* host = self(h);
    switch (reinterpret_cast<ContextReader*>(r)->type) {
      case kARAContentTypeTempoEntries:
        return static_cast<ARAInt32>(host->tempo_entries.size());
      case kARAContentTypeBarSignatures:
        return static_cast<ARAInt32>(host->bar_signatures.size());
      case kARAContentTypeSheetChords:
        return static_cast<ARAInt32>(host->chords.size());
      case kARAContentTypeKeySignatures:
        return static_cast<ARAInt32>(host->keys.size());
      default:
        return 0;
    }
  }
  static const void* ARA_CALL event_data(ARAContentAccessControllerHostRef h,
                                         ARAContentReaderHostRef r, ARAInt32 k) {
    FakeHost* host = self(h);
    const auto index = static_cast<std::size_t>(k);
    // Returns the address of the host's own element rather than a copy, so it holds only until
    // that vector changes.
    switch (reinterpret_cast<ContextReader*>(r)->type) {
      case kARAContentTypeTempoEntries:
        return &host->tempo_entries.at(index);
      case kARAContentTypeBarSignatures:
        return &host->bar_signatures.at(index);
      case kARAContentTypeSheetChords:
        return &host->chords.at(index);
      case kARAContentTypeKeySignatures:
        return &host->keys.at(index);
      default:
        return nullptr;
    }
  }
  static void ARA_CALL destroy_context_reader(ARAContentAccessControllerHostRef,
                                              ARAContentReaderHostRef r) {
    delete reinterpret_cast<ContextReader*>(r);
  }

  // Model updates. Like a real host, it asks its content questions right
  // away, from inside the notice.
  static void ARA_CALL progress(ARAModelUpdateControllerHostRef h, ARAAudioSourceHostRef source,
                                ARAAnalysisProgressState state, float value) {
    FakeHost* host = self(h);
    std::lock_guard lock(host->mutex);
    host->progress_calls.push_back({source, state, value});
  }
  static void ARA_CALL source_changed(ARAModelUpdateControllerHostRef h,
                                      ARAAudioSourceHostRef source, const ARAContentTimeRange*,
                                      ARAContentUpdateFlags) {
    FakeHost* host = self(h);
    // Must come before the lock: `ask_about_content` takes the same mutex, and locking it twice on
    // one thread would deadlock. The change is thus recorded only after the questions are
    // answered.
    host->ask_about_content();
    std::lock_guard lock(host->mutex);
    host->source_changes.push_back(source);
  }
  static void ARA_CALL modification_changed(ARAModelUpdateControllerHostRef h,
                                            ARAAudioModificationHostRef, const ARAContentTimeRange*,
                                            ARAContentUpdateFlags) {
    FakeHost* host = self(h);
    // Asked before locking, for the same reason as in `source_changed`.
    host->ask_about_content();
    std::lock_guard lock(host->mutex);
    ++host->modification_changes;
  }
  static void ARA_CALL document_changed(ARAModelUpdateControllerHostRef h) {
    FakeHost* host = self(h);
    std::lock_guard lock(host->mutex);
    ++host->document_changes;
  }
  // Every source's availability and a reader of its notes, asked back.
  void ask_about_content() {
    // Works on a copy so that `mutex` is free during the calls below, which may lead to callbacks
    // that lock it.
    std::vector<ARAAudioSourceRef> refs;
    {
      std::lock_guard lock(mutex);
      refs = source_refs;
    }
    for (ARAAudioSourceRef s : refs) {
      // The notes themselves are dropped; the point is to run the whole reader cycle, which
      // `read_notes` ends by destroying the reader.
      if (i().isAudioSourceContentAvailable(ref(), s, kARAContentTypeNotes))
        read_notes(i().createAudioSourceContentReader(ref(), s, kARAContentTypeNotes, nullptr));
      std::lock_guard lock(mutex);
      // Counts one per source and notice, whether or not notes were available.
      ++reentrant_answers;
    }
  }

  // Null while there is no controller. The instance belongs to the plug-in and is given back
  // through `destroyDocumentController`, not deleted here.
  const ARADocumentControllerInstance* dc_ = nullptr;
  // Entries are never removed, so source host refs stay valid as long as this object does.
  std::vector<std::unique_ptr<HostSource>> sources_;
  std::uintptr_t host_counter_ = 0x1000;
  // Separate from `mutex`, so waiting at the gate leaves the records accessible.
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  ARAAudioAccessControllerInterface audio_{};
  ARAArchivingControllerInterface archiving_{};
  ARAContentAccessControllerInterface content_{};
  ARAModelUpdateControllerInterface model_{};
};

}  // namespace nv::ara::testing
