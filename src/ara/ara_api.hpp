/*
 * Fixes at compile time the data layouts and function-pointer types through which an ARA host and
 * this plug-in call each other. Control starts at ARAFactory: the host initializes it, passes its
 * own interface tables in an ARADocumentControllerHostInstance, and gets back an
 * ARADocumentControllerInstance whose table drives the document. The create calls in that table
 * trade references, the host's going in and the plug-in's coming out, and later calls name objects
 * by them. Data going the other way passes through the host tables, whose entries are looked up
 * with NV_ARA_HOST_FN because a host may supply a shorter table. Member order and width are
 * therefore a contract with separately built programs, and the assertions at the end stop the
 * build when a checked size or offset moves.
 */
#pragma once
// Our own declarations of the ARA 2 binary interface: the records and
// function tables a host and a plug-in hand each other, written from the
// interface's published binary form (no platform header is used).
//
// Binary rules this file keeps:
// - C calling convention (`ARA_CALL`; the default convention on x86-64),
//   every table a plain struct of function pointers in published order;
// - records in the platform's C layout (members at their natural alignment,
//   the layout a C compiler gives the published declarations), checked by
//   the size and offset assertions at the end of this file;
// - references are pointer-sized opaque values; a host reference is whatever
//   the host made it, a plug-in reference is the address of our record;
// - versioning by size: every record starts with `structSize`. A record we
//   hand over carries the full size of our declaration; a record we read is
//   read only up to the size the host put in it (`ara_has_member`).
//
// No state, no threads: declarations only.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// 64-bit Windows compilers accept this keyword and ignore it, so it states the convention without
// changing a call. The other branch expands to nothing, which lets one spelling of each function
// pointer serve every platform.
#define ARA_CALL __cdecl
#else
#define ARA_CALL
#endif

namespace nv::ara {

extern "C" {

// --- basic types ------------------------------------------------------------------

using ARABool = std::uint8_t;
// ARABool is a whole byte, so it can hold values other than 0 and 1. Comparing with kARAFalse
// treats such a value as true, while comparing with kARATrue would treat it as false.
inline constexpr ARABool kARAFalse = 0;
inline constexpr ARABool kARATrue = 1;
using ARAByte = std::uint8_t;
using ARAInt32 = std::int32_t;
using ARASize = std::size_t;
using ARAUtf8String = const char*;
using ARAPersistentID = const char*;
using ARASampleRate = double;
using ARASamplePosition = std::int64_t;
using ARASampleCount = std::int64_t;
using ARAChannelCount = std::int32_t;
using ARATimePosition = double;  // seconds
using ARATimeDuration = double;  // seconds
using ARAQuarterPosition = double;
using ARACircleOfFifthsIndex = std::int32_t;  // 0 = C, 1 = G, -1 = F
using ARAChordIntervalUsage = std::uint8_t;   // 0: interval not used

using ARAAPIGeneration = std::int32_t;
// The values rise with the generation, so a supported range can be tested with plain comparisons:
// a lowest of 4 and a highest of 6 take in 2_0_Final, 2_X_Draft and 2_3_Final.
inline constexpr ARAAPIGeneration kARAAPIGeneration_1_0_Draft = 1;
inline constexpr ARAAPIGeneration kARAAPIGeneration_1_0_Final = 2;
inline constexpr ARAAPIGeneration kARAAPIGeneration_2_0_Draft = 3;
inline constexpr ARAAPIGeneration kARAAPIGeneration_2_0_Final = 4;
inline constexpr ARAAPIGeneration kARAAPIGeneration_2_X_Draft = 5;
inline constexpr ARAAPIGeneration kARAAPIGeneration_2_3_Final = 6;

using ARAContentType = std::int32_t;
// The type chosen for a content reader decides which record its untyped event pointer addresses:
// notes give ARAContentNote, tempo entries ARAContentTempoEntry, bar signatures
// ARAContentBarSignature, key signatures ARAContentKeySignature and sheet chords ARAContentChord.
// The numbers cross the binary boundary, so the gaps between them must stay.
inline constexpr ARAContentType kARAContentTypeNotes = 10;
inline constexpr ARAContentType kARAContentTypeTempoEntries = 20;
inline constexpr ARAContentType kARAContentTypeBarSignatures = 21;
inline constexpr ARAContentType kARAContentTypeStaticTuning = 30;
inline constexpr ARAContentType kARAContentTypeKeySignatures = 42;
inline constexpr ARAContentType kARAContentTypeSheetChords = 45;

using ARAContentGrade = std::int32_t;
// Grades rise with the reliability of the content, so two sources of the same content can be
// ranked with a plain comparison: adjusted (2) outranks detected (1).
inline constexpr ARAContentGrade kARAContentGradeInitial = 0;
inline constexpr ARAContentGrade kARAContentGradeDetected = 1;
inline constexpr ARAContentGrade kARAContentGradeAdjusted = 2;
inline constexpr ARAContentGrade kARAContentGradeApproved = 3;

using ARAContentUpdateFlags = std::int32_t;
// The bits name what stayed the same, so zero is the widest change and not an empty one. If only
// notes changed, the other four bits are set: 1 + 4 + 8 + 16 = 29. Two pending changes merge with
// a bitwise AND, not an OR: 29 (notes changed) and 27 (timing changed) give 25, which leaves both
// the note bit and the timing bit clear.
inline constexpr ARAContentUpdateFlags kARAContentUpdateEverythingChanged = 0;
inline constexpr ARAContentUpdateFlags kARAContentUpdateSignalScopeRemainsUnchanged = 1 << 0;
inline constexpr ARAContentUpdateFlags kARAContentUpdateNoteScopeRemainsUnchanged = 1 << 1;
inline constexpr ARAContentUpdateFlags kARAContentUpdateTimingScopeRemainsUnchanged = 1 << 2;
inline constexpr ARAContentUpdateFlags kARAContentUpdateTuningScopeRemainsUnchanged = 1 << 3;
inline constexpr ARAContentUpdateFlags kARAContentUpdateHarmonicScopeRemainsUnchanged = 1 << 4;

using ARAAnalysisProgressState = std::int32_t;
// One analysis reports started, then any number of updates, then completed. The host pairs the
// first with the last, so a started analysis has to reach completed even when it ends early.
inline constexpr ARAAnalysisProgressState kARAAnalysisProgressStarted = 0;
inline constexpr ARAAnalysisProgressState kARAAnalysisProgressUpdated = 1;
inline constexpr ARAAnalysisProgressState kARAAnalysisProgressCompleted = 2;

using ARAPlaybackTransformationFlags = std::int32_t;
// The empty flag set. In a region's properties it asks for no transformation; in the factory it
// declares that none is supported.
inline constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationNoChanges = 0;

using ARAPlugInInstanceRoleFlags = std::uint32_t;
// Separate bits, because one plug-in instance may hold several roles at once: all three together
// are 1 + 2 + 4 = 7. Test a role with a bitwise AND, not with equality.
inline constexpr ARAPlugInInstanceRoleFlags kARAPlaybackRendererRole = 1u << 0;
inline constexpr ARAPlugInInstanceRoleFlags kARAEditorRendererRole = 1u << 1;
inline constexpr ARAPlugInInstanceRoleFlags kARAEditorViewRole = 1u << 2;

// --- references -------------------------------------------------------------------
// Distinct incomplete types, so that a reference of one kind is never passed
// for another by mistake; each is one pointer wide.

#define NV_ARA_REF(name)   \
  struct name##MarkupType; \
  using name = name##MarkupType*
// Plug-in side: the addresses of our records.
NV_ARA_REF(ARADocumentControllerRef);
// Declares the struct ARAMusicalContextRefMarkupType without defining it and makes the reference a
// pointer to it. Since the struct stays incomplete, a reference cannot be dereferenced by
// accident; getting to the record behind it takes an explicit cast.
NV_ARA_REF(ARAMusicalContextRef);
NV_ARA_REF(ARARegionSequenceRef);
NV_ARA_REF(ARAAudioSourceRef);
NV_ARA_REF(ARAAudioModificationRef);
NV_ARA_REF(ARAPlaybackRegionRef);
NV_ARA_REF(ARAContentReaderRef);
NV_ARA_REF(ARAPlugInExtensionRef);
NV_ARA_REF(ARAPlaybackRendererRef);
NV_ARA_REF(ARAEditorRendererRef);
NV_ARA_REF(ARAEditorViewRef);
// Host side: whatever the host made them.
NV_ARA_REF(ARAAudioAccessControllerHostRef);
// A host reference is handed back to the host as it came. Its value has no meaning on this side,
// so it must not be dereferenced or taken for the address of a record.
NV_ARA_REF(ARAAudioReaderHostRef);
NV_ARA_REF(ARAArchivingControllerHostRef);
NV_ARA_REF(ARAArchiveReaderHostRef);
NV_ARA_REF(ARAArchiveWriterHostRef);
NV_ARA_REF(ARAContentAccessControllerHostRef);
NV_ARA_REF(ARAContentReaderHostRef);
NV_ARA_REF(ARAModelUpdateControllerHostRef);
NV_ARA_REF(ARAPlaybackControllerHostRef);
NV_ARA_REF(ARAMusicalContextHostRef);
NV_ARA_REF(ARARegionSequenceHostRef);
// An audio source has two references, one from each side: createAudioSource receives this one and
// returns an ARAAudioSourceRef. Calls into the host's tables take the host's, calls from the host
// carry the plug-in's, and the distinct pointer types make a mix-up a compile error.
NV_ARA_REF(ARAAudioSourceHostRef);
NV_ARA_REF(ARAAudioModificationHostRef);
NV_ARA_REF(ARAPlaybackRegionHostRef);
#undef NV_ARA_REF

// --- content records ----------------------------------------------------------------

struct ARAContentTimeRange {
  // The end is derived, not stored: start 2.0 with duration 1.5 reaches 3.5 seconds. Functions
  // take this record by pointer, and a null range means no restriction in time. Like the other
  // content records it has no structSize, so NV_ARA_HAS_MEMBER cannot be applied to it and its
  // layout has to stay fixed.
  ARATimePosition start;
  ARATimeDuration duration;
};

// An entry ties a time to a quarter position and holds no tempo itself; the tempo follows from two
// neighbours. Entries at 0 s / 0 quarters and 2 s / 4 quarters give 4 / 2 = 2 quarters per second,
// or 120 per minute. Two entries at the same time would make that a division by zero.
struct ARAContentTempoEntry {
  ARATimePosition timePosition;
  ARAQuarterPosition quarterPosition;
};

// The position counts quarters whatever the denominator is, so a bar lasts numerator * 4 /
// denominator quarters: 3 for 6/8, 3.5 for 7/8. The second case needs floating-point division,
// since both fields are integers.
struct ARAContentBarSignature {
  ARAInt32 numerator;
  ARAInt32 denominator;
  ARAQuarterPosition position;
};

// The two floats and the integer take 12 bytes, and four bytes of padding then bring the first
// double to offset 16.
struct ARAContentNote {
  float frequency;
  ARAInt32 pitchNumber;
  float volume;
  ARATimePosition startPosition;
  // This and the two durations after it all count from startPosition; they do not follow one
  // another. With a start of 10.0 and durations of 0.1, 0.5 and 0.8, the attack ends at 10.1, the
  // note at 10.5 and the sound at 10.8.
  ARATimeDuration attackDuration;
  ARATimeDuration noteDuration;
  ARATimeDuration signalDuration;
};

// Root and bass are steps on the circle of fifths, not semitones. The pitch class is the index
// times 7, modulo 12: D is 2, and 14 modulo 12 gives 2. F is -1, and -7 % 12 stays -7 in C++, so
// 12 must be added to reach 5.
struct ARAContentChord {
  ARACircleOfFifthsIndex root;
  ARACircleOfFifthsIndex bass;
  // Indexed by semitones above the root: a major triad has non-zero entries at 0, 4 and 7. Test
  // for non-zero and not for one particular value.
  ARAChordIntervalUsage intervals[12];
  ARAUtf8String name;
  ARAQuarterPosition position;
};

// Uses the same root and interval encoding as ARAContentChord, but without a bass the intervals
// start at offset 4, not 8. They end at 16, so name follows with no padding; the two records
// cannot be read through one another.
struct ARAContentKeySignature {
  ARACircleOfFifthsIndex root;
  ARAChordIntervalUsage intervals[12];
  ARAUtf8String name;
  ARAQuarterPosition position;
};

// Three floats, 12 bytes, with no alpha. The property records point to a colour instead of
// embedding it, so a null pointer can say that the host gave none.
struct ARAColor {
  float r;
  float g;
  float b;
};

// --- properties the host passes -------------------------------------------------------

struct ARADocumentProperties {
  // Records and strings passed as arguments are valid for the duration of the call, so a name that
  // is to be kept has to be copied before returning.
  ARASize structSize;
  ARAUtf8String name;
};

// How far a short record reaches: with structSize 16 it ends after name. The order index needs 20
// bytes, and color, aligned to offset 24, needs 32.
struct ARAMusicalContextProperties {
  ARASize structSize;
  ARAUtf8String name;
  ARAInt32 orderIndex;
  const ARAColor* color;
};

struct ARARegionSequenceProperties {
  ARASize structSize;
  ARAUtf8String name;
  ARAInt32 orderIndex;
  // A reference made by the plug-in in createMusicalContext and given back by the host, so it
  // leads to the plug-in's own record. The sequence therefore depends on a context that was
  // created earlier.
  ARAMusicalContextRef musicalContextRef;
  const ARAColor* color;
};

struct ARAAudioSourceProperties {
  ARASize structSize;
  ARAUtf8String name;
  // Identifies the object across saving and restoring, when references and addresses are new.
  // Compare the characters, not the pointer.
  ARAPersistentID persistentID;
  // Counted per channel, so the channel count plays no part in the length: 441000 samples at 44100
  // Hz last 10 seconds for mono and stereo alike.
  ARASampleCount sampleCount;
  // A double, so a fractional rate is representable; converting it to an integer needs a decision
  // on rounding and range.
  ARASampleRate sampleRate;
  ARAChannelCount channelCount;
  ARABool merits64BitSamples;
  // Lies at offset 48, after three bytes of padding behind merits64BitSamples, and needs a record
  // of at least 52 bytes. A host record of 48 bytes still holds the members before it, so each
  // later member needs its own size test.
  ARAInt32 channelArrangementDataType;
  // Untyped: channelArrangementDataType tells what it points to, so neither member can be used
  // without the other.
  const void* channelArrangement;
};

struct ARAAudioModificationProperties {
  ARASize structSize;
  ARAUtf8String name;
  ARAPersistentID persistentID;
};

// Maps a stretch of the modification onto the song's timeline. With time stretching, playback time
// t corresponds to startInModificationTime + (t - startInPlaybackTime) *
// durationInModificationTime / durationInPlaybackTime. For a modification start of 10 and duration
// of 4, and a playback start of 30 and duration of 8, t = 34 gives 10 + 4 * 0.5 = 12. A zero
// playback duration has to be handled before dividing.
struct ARAPlaybackRegionProperties {
  ARASize structSize;
  ARAPlaybackTransformationFlags transformationFlags;
  ARATimePosition startInModificationTime;
  ARATimeDuration durationInModificationTime;
  ARATimePosition startInPlaybackTime;
  ARATimeDuration durationInPlaybackTime;
  ARAMusicalContextRef musicalContextRef;
  ARARegionSequenceRef regionSequenceRef;
  ARAUtf8String name;
  const ARAColor* color;
};

struct ARAProcessingAlgorithmProperties {
  ARASize structSize;
  ARAPersistentID persistentID;
  ARAUtf8String name;
};

// Declared but not defined, which is enough to pass a pointer through the function table; reading
// a member would first need the full definition.
struct ARARestoreObjectsFilter;  // not read: the whole document is restored
struct ARAStoreObjectsFilter;    // not read: the whole document is stored

// Each count belongs to the array that follows it, and with a count of zero the array must not be
// read. The time range is optional, so test it for null before use. The pointers do not outlive
// the notification that delivers the record.
struct ARAViewSelection {
  ARASize structSize;
  ARASize playbackRegionRefsCount;
  const ARAPlaybackRegionRef* playbackRegionRefs;
  ARASize regionSequenceRefsCount;
  const ARARegionSequenceRef* regionSequenceRefs;
  const ARAContentTimeRange* timeRange;
};

// --- the host's interfaces ----------------------------------------------------------------

struct ARAAudioAccessControllerInterface {
  ARASize structSize;
  // The choice of 64-bit samples is made here, once for the reader, and fixes the element type of
  // the buffers in its later reads: double if set, float if not.
  ARAAudioReaderHostRef(ARA_CALL* createAudioReaderForSource)(
      ARAAudioAccessControllerHostRef controllerHostRef, ARAAudioSourceHostRef audioSourceHostRef,
      ARABool use64BitSamples);
  // Takes one buffer per channel, each with room for samplesPerChannel values; position and count
  // are in samples, not seconds. A stereo read of 1024 samples through a 64-bit reader needs two
  // buffers of 8192 bytes. The void pointers hide a wrong element type from the compiler, and the
  // returned ARABool has to be checked before the samples are used.
  ARABool(ARA_CALL* readAudioSamples)(ARAAudioAccessControllerHostRef controllerHostRef,
                                      ARAAudioReaderHostRef readerRef,
                                      ARASamplePosition samplePosition,
                                      ARASampleCount samplesPerChannel, void* const buffers[]);
  // Ends the life of one reader; no read with it may be running or follow.
  void(ARA_CALL* destroyAudioReader)(ARAAudioAccessControllerHostRef controllerHostRef,
                                     ARAAudioReaderHostRef readerRef);
};

struct ARAArchivingControllerInterface {
  ARASize structSize;
  ARASize(ARA_CALL* getArchiveSize)(ARAArchivingControllerHostRef controllerHostRef,
                                    ARAArchiveReaderHostRef archiveReaderHostRef);
  // Position and length are in bytes, and their sum must stay within getArchiveSize. An archive
  // can thus be read in pieces, each with its own result to check.
  ARABool(ARA_CALL* readBytesFromArchive)(ARAArchivingControllerHostRef controllerHostRef,
                                          ARAArchiveReaderHostRef archiveReaderHostRef,
                                          ARASize position, ARASize length, ARAByte buffer[]);
  ARABool(ARA_CALL* writeBytesToArchive)(ARAArchivingControllerHostRef controllerHostRef,
                                         ARAArchiveWriterHostRef archiveWriterHostRef,
                                         ARASize position, ARASize length, const ARAByte buffer[]);
  void(ARA_CALL* notifyDocumentArchivingProgress)(ARAArchivingControllerHostRef controllerHostRef,
                                                  float value);
  void(ARA_CALL* notifyDocumentUnarchivingProgress)(ARAArchivingControllerHostRef controllerHostRef,
                                                    float value);
  // The last entry, at offset 48, so a host table has to be at least 56 bytes long to hold it.
  // Look it up with NV_ARA_HOST_FN and provide for a null result.
  ARAPersistentID(ARA_CALL* getDocumentArchiveID)(ARAArchivingControllerHostRef controllerHostRef,
                                                  ARAArchiveReaderHostRef archiveReaderHostRef);
};

struct ARAContentAccessControllerInterface {
  ARASize structSize;
  // Ask this before creating a reader for the type. A context without the content is an ordinary
  // case, not an error.
  ARABool(ARA_CALL* isMusicalContextContentAvailable)(
      ARAContentAccessControllerHostRef controllerHostRef,
      ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type);
  ARAContentGrade(ARA_CALL* getMusicalContextContentGrade)(
      ARAContentAccessControllerHostRef controllerHostRef,
      ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type);
  ARAContentReaderHostRef(ARA_CALL* createMusicalContextContentReader)(
      ARAContentAccessControllerHostRef controllerHostRef,
      ARAMusicalContextHostRef musicalContextHostRef, ARAContentType type,
      const ARAContentTimeRange* range);
  ARABool(ARA_CALL* isAudioSourceContentAvailable)(
      ARAContentAccessControllerHostRef controllerHostRef, ARAAudioSourceHostRef audioSourceHostRef,
      ARAContentType type);
  ARAContentGrade(ARA_CALL* getAudioSourceContentGrade)(
      ARAContentAccessControllerHostRef controllerHostRef, ARAAudioSourceHostRef audioSourceHostRef,
      ARAContentType type);
  ARAContentReaderHostRef(ARA_CALL* createAudioSourceContentReader)(
      ARAContentAccessControllerHostRef controllerHostRef, ARAAudioSourceHostRef audioSourceHostRef,
      ARAContentType type, const ARAContentTimeRange* range);
  ARAInt32(ARA_CALL* getContentReaderEventCount)(
      ARAContentAccessControllerHostRef controllerHostRef,
      ARAContentReaderHostRef contentReaderHostRef);
  // The result has to be cast to the record that matches the reader's content type. It belongs to
  // the host and holds until the next such call on the reader or the reader's destruction, so copy
  // what is needed before going on to the next event.
  const void*(ARA_CALL* getContentReaderDataForEvent)(
      ARAContentAccessControllerHostRef controllerHostRef,
      ARAContentReaderHostRef contentReaderHostRef, ARAInt32 eventIndex);
  // Each reader obtained from either create function above is to be destroyed once, on early exits
  // as well.
  void(ARA_CALL* destroyContentReader)(ARAContentAccessControllerHostRef controllerHostRef,
                                       ARAContentReaderHostRef contentReaderHostRef);
};

// ARA allows these notifications from within the plug-in's notifyModelUpdates. Changes found
// elsewhere, such as on an analysis thread, have to be recorded and sent when the host next makes
// that call.
struct ARAModelUpdateControllerInterface {
  ARASize structSize;
  void(ARA_CALL* notifyAudioSourceAnalysisProgress)(
      ARAModelUpdateControllerHostRef controllerHostRef, ARAAudioSourceHostRef audioSourceHostRef,
      ARAAnalysisProgressState state, float value);
  void(ARA_CALL* notifyAudioSourceContentChanged)(ARAModelUpdateControllerHostRef controllerHostRef,
                                                  ARAAudioSourceHostRef audioSourceHostRef,
                                                  const ARAContentTimeRange* range,
                                                  ARAContentUpdateFlags scopeFlags);
  void(ARA_CALL* notifyAudioModificationContentChanged)(
      ARAModelUpdateControllerHostRef controllerHostRef,
      ARAAudioModificationHostRef audioModificationHostRef, const ARAContentTimeRange* range,
      ARAContentUpdateFlags scopeFlags);
  void(ARA_CALL* notifyPlaybackRegionContentChanged)(
      ARAModelUpdateControllerHostRef controllerHostRef,
      ARAPlaybackRegionHostRef playbackRegionHostRef, const ARAContentTimeRange* range,
      ARAContentUpdateFlags scopeFlags);
  // Sits at offset 40, so a table of 40 bytes holds the four notifications before it but not this
  // one; 48 bytes are needed.
  void(ARA_CALL* notifyDocumentDataChanged)(ARAModelUpdateControllerHostRef controllerHostRef);
};

// These are requests: the host decides whether and when to follow them, so the transport state
// must not be assumed to have changed when a call returns.
struct ARAPlaybackControllerInterface {
  ARASize structSize;
  void(ARA_CALL* requestStartPlayback)(ARAPlaybackControllerHostRef controllerHostRef);
  void(ARA_CALL* requestStopPlayback)(ARAPlaybackControllerHostRef controllerHostRef);
  void(ARA_CALL* requestSetPlaybackPosition)(ARAPlaybackControllerHostRef controllerHostRef,
                                             ARATimePosition timePosition);
  void(ARA_CALL* requestSetCycleRange)(ARAPlaybackControllerHostRef controllerHostRef,
                                       ARATimePosition startTime, ARATimeDuration duration);
  void(ARA_CALL* requestEnableCycle)(ARAPlaybackControllerHostRef controllerHostRef,
                                     ARABool enable);
};

// What the host hands createDocumentControllerWithDocument.
struct ARADocumentControllerHostInstance {
  // Below this, each interface pointer comes with the reference to pass as the first argument of
  // that table's functions. The references have distinct types, so a swapped pair does not
  // compile. An interface a host does not offer is null, which NV_ARA_HOST_FN turns into a null
  // function.
  ARASize structSize;
  ARAAudioAccessControllerHostRef audioAccessControllerHostRef;
  const ARAAudioAccessControllerInterface* audioAccessControllerInterface;
  ARAArchivingControllerHostRef archivingControllerHostRef;
  const ARAArchivingControllerInterface* archivingControllerInterface;
  ARAContentAccessControllerHostRef contentAccessControllerHostRef;
  const ARAContentAccessControllerInterface* contentAccessControllerInterface;
  ARAModelUpdateControllerHostRef modelUpdateControllerHostRef;
  const ARAModelUpdateControllerInterface* modelUpdateControllerInterface;
  ARAPlaybackControllerHostRef playbackControllerHostRef;
  const ARAPlaybackControllerInterface* playbackControllerInterface;
};

// --- the plug-in's interfaces -------------------------------------------------------------

struct ARAFactory;

// The host finds each function by its offset from the start: destroyDocumentController at 8,
// getFactory at 16, and so on in steps of 8. Moving or inserting an entry makes the host call the
// wrong function with the wrong arguments, so a new one can go only at the end.
struct ARADocumentControllerInterface {
  ARASize structSize;
  void(ARA_CALL* destroyDocumentController)(ARADocumentControllerRef controllerRef);
  const ARAFactory*(ARA_CALL* getFactory)(ARADocumentControllerRef controllerRef);
  // The host brackets its changes to the document's objects between this and endEditing, so the
  // model may be incomplete in between, and work that needs a consistent model belongs after the
  // end call.
  void(ARA_CALL* beginEditing)(ARADocumentControllerRef controllerRef);
  void(ARA_CALL* endEditing)(ARADocumentControllerRef controllerRef);
  // The host calls this repeatedly to collect news. Pending progress and content changes are sent
  // through ARAModelUpdateControllerInterface before it returns.
  void(ARA_CALL* notifyModelUpdates)(ARADocumentControllerRef controllerRef);
  // Restoring in this form is a pair of calls with the same archive reader: the host recreates its
  // objects in between, and their persistent IDs let the archived state be matched to them by the
  // end call.
  ARABool(ARA_CALL* beginRestoringDocumentFromArchive)(
      ARADocumentControllerRef controllerRef, ARAArchiveReaderHostRef archiveReaderHostRef);
  ARABool(ARA_CALL* endRestoringDocumentFromArchive)(ARADocumentControllerRef controllerRef,
                                                     ARAArchiveReaderHostRef archiveReaderHostRef);
  ARABool(ARA_CALL* storeDocumentToArchive)(ARADocumentControllerRef controllerRef,
                                            ARAArchiveWriterHostRef archiveWriterHostRef);
  void(ARA_CALL* updateDocumentProperties)(ARADocumentControllerRef controllerRef,
                                           const ARADocumentProperties* properties);
  // The returned reference is what the host passes in later calls for this context, so the record
  // behind it must stay at the same address until destroyMusicalContext.
  ARAMusicalContextRef(ARA_CALL* createMusicalContext)(
      ARADocumentControllerRef controllerRef, ARAMusicalContextHostRef hostRef,
      const ARAMusicalContextProperties* properties);
  void(ARA_CALL* updateMusicalContextProperties)(ARADocumentControllerRef controllerRef,
                                                 ARAMusicalContextRef musicalContextRef,
                                                 const ARAMusicalContextProperties* properties);
  void(ARA_CALL* updateMusicalContextContent)(ARADocumentControllerRef controllerRef,
                                              ARAMusicalContextRef musicalContextRef,
                                              const ARAContentTimeRange* range,
                                              ARAContentUpdateFlags flags);
  void(ARA_CALL* destroyMusicalContext)(ARADocumentControllerRef controllerRef,
                                        ARAMusicalContextRef musicalContextRef);
  ARAAudioSourceRef(ARA_CALL* createAudioSource)(ARADocumentControllerRef controllerRef,
                                                 ARAAudioSourceHostRef hostRef,
                                                 const ARAAudioSourceProperties* properties);
  void(ARA_CALL* updateAudioSourceProperties)(ARADocumentControllerRef controllerRef,
                                              ARAAudioSourceRef audioSourceRef,
                                              const ARAAudioSourceProperties* properties);
  void(ARA_CALL* updateAudioSourceContent)(ARADocumentControllerRef controllerRef,
                                           ARAAudioSourceRef audioSourceRef,
                                           const ARAContentTimeRange* range,
                                           ARAContentUpdateFlags flags);
  // Samples of a source may be read only while access is enabled. When the host disables it, reads
  // in progress have to be finished or abandoned before this returns.
  void(ARA_CALL* enableAudioSourceSamplesAccess)(ARADocumentControllerRef controllerRef,
                                                 ARAAudioSourceRef audioSourceRef, ARABool enable);
  void(ARA_CALL* deactivateAudioSourceForUndoHistory)(ARADocumentControllerRef controllerRef,
                                                      ARAAudioSourceRef audioSourceRef,
                                                      ARABool deactivate);
  void(ARA_CALL* destroyAudioSource)(ARADocumentControllerRef controllerRef,
                                     ARAAudioSourceRef audioSourceRef);
  ARAAudioModificationRef(ARA_CALL* createAudioModification)(
      ARADocumentControllerRef controllerRef, ARAAudioSourceRef audioSourceRef,
      ARAAudioModificationHostRef hostRef, const ARAAudioModificationProperties* properties);
  // Starts from the state of an existing modification; the new one has its own host reference and
  // persistent ID, and later edits to either must not show in the other.
  ARAAudioModificationRef(ARA_CALL* cloneAudioModification)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARAAudioModificationHostRef hostRef, const ARAAudioModificationProperties* properties);
  void(ARA_CALL* updateAudioModificationProperties)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      const ARAAudioModificationProperties* properties);
  void(ARA_CALL* deactivateAudioModificationForUndoHistory)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARABool deactivate);
  void(ARA_CALL* destroyAudioModification)(ARADocumentControllerRef controllerRef,
                                           ARAAudioModificationRef audioModificationRef);
  ARAPlaybackRegionRef(ARA_CALL* createPlaybackRegion)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARAPlaybackRegionHostRef hostRef, const ARAPlaybackRegionProperties* properties);
  void(ARA_CALL* updatePlaybackRegionProperties)(ARADocumentControllerRef controllerRef,
                                                 ARAPlaybackRegionRef playbackRegionRef,
                                                 const ARAPlaybackRegionProperties* properties);
  void(ARA_CALL* destroyPlaybackRegion)(ARADocumentControllerRef controllerRef,
                                        ARAPlaybackRegionRef playbackRegionRef);
  ARABool(ARA_CALL* isAudioSourceContentAvailable)(ARADocumentControllerRef controllerRef,
                                                   ARAAudioSourceRef audioSourceRef,
                                                   ARAContentType type);
  // Incomplete is a different answer from not available: an analysis can have ended without
  // finding any content of the type, and then nothing more is to be expected.
  ARABool(ARA_CALL* isAudioSourceContentAnalysisIncomplete)(ARADocumentControllerRef controllerRef,
                                                            ARAAudioSourceRef audioSourceRef,
                                                            ARAContentType type);
  // A request to begin, not to finish: the result shows later through
  // isAudioSourceContentAnalysisIncomplete and the progress notifications. The count gives the
  // length of the type array.
  void(ARA_CALL* requestAudioSourceContentAnalysis)(ARADocumentControllerRef controllerRef,
                                                    ARAAudioSourceRef audioSourceRef,
                                                    ARASize contentTypesCount,
                                                    const ARAContentType contentTypes[]);
  ARAContentGrade(ARA_CALL* getAudioSourceContentGrade)(ARADocumentControllerRef controllerRef,
                                                        ARAAudioSourceRef audioSourceRef,
                                                        ARAContentType type);
  ARAContentReaderRef(ARA_CALL* createAudioSourceContentReader)(
      ARADocumentControllerRef controllerRef, ARAAudioSourceRef audioSourceRef, ARAContentType type,
      const ARAContentTimeRange* range);
  ARABool(ARA_CALL* isAudioModificationContentAvailable)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARAContentType type);
  ARAContentGrade(ARA_CALL* getAudioModificationContentGrade)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARAContentType type);
  ARAContentReaderRef(ARA_CALL* createAudioModificationContentReader)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef,
      ARAContentType type, const ARAContentTimeRange* range);
  ARABool(ARA_CALL* isPlaybackRegionContentAvailable)(ARADocumentControllerRef controllerRef,
                                                      ARAPlaybackRegionRef playbackRegionRef,
                                                      ARAContentType type);
  ARAContentGrade(ARA_CALL* getPlaybackRegionContentGrade)(ARADocumentControllerRef controllerRef,
                                                           ARAPlaybackRegionRef playbackRegionRef,
                                                           ARAContentType type);
  ARAContentReaderRef(ARA_CALL* createPlaybackRegionContentReader)(
      ARADocumentControllerRef controllerRef, ARAPlaybackRegionRef playbackRegionRef,
      ARAContentType type, const ARAContentTimeRange* range);
  ARAInt32(ARA_CALL* getContentReaderEventCount)(ARADocumentControllerRef controllerRef,
                                                 ARAContentReaderRef contentReaderRef);
  // The mirror image of the host's content reader: here the plug-in owns the record, and it must
  // stay valid until the next such call on this reader or until destroyContentReader.
  const void*(ARA_CALL* getContentReaderDataForEvent)(ARADocumentControllerRef controllerRef,
                                                      ARAContentReaderRef contentReaderRef,
                                                      ARAInt32 eventIndex);
  void(ARA_CALL* destroyContentReader)(ARADocumentControllerRef controllerRef,
                                       ARAContentReaderRef contentReaderRef);
  // ARA 2
  ARARegionSequenceRef(ARA_CALL* createRegionSequence)(
      ARADocumentControllerRef controllerRef, ARARegionSequenceHostRef hostRef,
      const ARARegionSequenceProperties* properties);
  void(ARA_CALL* updateRegionSequenceProperties)(ARADocumentControllerRef controllerRef,
                                                 ARARegionSequenceRef regionSequenceRef,
                                                 const ARARegionSequenceProperties* properties);
  void(ARA_CALL* destroyRegionSequence)(ARADocumentControllerRef controllerRef,
                                        ARARegionSequenceRef regionSequenceRef);
  // Has no return value; the results go out through the two pointers, in seconds, for sound that
  // reaches beyond the region's borders.
  void(ARA_CALL* getPlaybackRegionHeadAndTailTime)(ARADocumentControllerRef controllerRef,
                                                   ARAPlaybackRegionRef playbackRegionRef,
                                                   ARATimeDuration* headTime,
                                                   ARATimeDuration* tailTime);
  // Does in one call what the begin and end pair above does in two, with the objects already in
  // place when it runs. The filter may be null.
  ARABool(ARA_CALL* restoreObjectsFromArchive)(ARADocumentControllerRef controllerRef,
                                               ARAArchiveReaderHostRef archiveReaderHostRef,
                                               const ARARestoreObjectsFilter* filter);
  ARABool(ARA_CALL* storeObjectsToArchive)(ARADocumentControllerRef controllerRef,
                                           ARAArchiveWriterHostRef archiveWriterHostRef,
                                           const ARAStoreObjectsFilter* filter);
  ARAInt32(ARA_CALL* getProcessingAlgorithmsCount)(ARADocumentControllerRef controllerRef);
  // Valid indices run from 0 to getProcessingAlgorithmsCount - 1.
  // getProcessingAlgorithmForAudioSource and the matching request use the same numbering.
  const ARAProcessingAlgorithmProperties*(ARA_CALL* getProcessingAlgorithmProperties)(
      ARADocumentControllerRef controllerRef, ARAInt32 algorithmIndex);
  ARAInt32(ARA_CALL* getProcessingAlgorithmForAudioSource)(ARADocumentControllerRef controllerRef,
                                                           ARAAudioSourceRef audioSourceRef);
  void(ARA_CALL* requestProcessingAlgorithmForAudioSource)(ARADocumentControllerRef controllerRef,
                                                           ARAAudioSourceRef audioSourceRef,
                                                           ARAInt32 algorithmIndex);
  ARABool(ARA_CALL* isLicensedForCapabilities)(ARADocumentControllerRef controllerRef,
                                               ARABool runModalActivationDialogIfNeeded,
                                               ARASize contentTypesCount,
                                               const ARAContentType contentTypes[],
                                               ARAPlaybackTransformationFlags transformationFlags);
  // Returns two things besides its result: through documentArchiveID the ID that describes the
  // data written, and through openAutomatically a flag for the host. Both pointers are outputs and
  // carry no input.
  ARABool(ARA_CALL* storeAudioSourceToAudioFileChunk)(ARADocumentControllerRef controllerRef,
                                                      ARAArchiveWriterHostRef archiveWriterHostRef,
                                                      ARAAudioSourceRef audioSourceRef,
                                                      ARAPersistentID* documentArchiveID,
                                                      ARABool* openAutomatically);
  ARABool(ARA_CALL* isAudioModificationPreservingAudioSourceSignal)(
      ARADocumentControllerRef controllerRef, ARAAudioModificationRef audioModificationRef);
};

struct ARADocumentControllerInstance {
  ARASize structSize;
  // To be passed back as the first argument of each function in the table beside it, which is how
  // one shared table can serve several documents.
  ARADocumentControllerRef documentControllerRef;
  const ARADocumentControllerInterface* documentControllerInterface;
};

using ARAAssertFunction = void(ARA_CALL*)(std::int32_t category, const void* problematicArgument,
                                          const char* diagnosis);

struct ARAInterfaceConfiguration {
  ARASize structSize;
  ARAAPIGeneration desiredApiGeneration;
  // The address of a function pointer, not the function itself, so the host can change the target
  // later. Read it anew at each use, and test both this address and the pointer stored there for
  // null.
  ARAAssertFunction* assertFunctionAddress;
};

struct ARAFactory {
  ARASize structSize;
  // The two generations bound an inclusive range, and the host picks desiredApiGeneration from it
  // for initializeARAWithConfiguration. They share one 8-byte slot, which puts factoryID at offset
  // 16.
  ARAAPIGeneration lowestSupportedApiGeneration;
  ARAAPIGeneration highestSupportedApiGeneration;
  ARAPersistentID factoryID;
  // Runs before any document controller is created; uninitializeARA follows after the last one is
  // destroyed.
  void(ARA_CALL* initializeARAWithConfiguration)(const ARAInterfaceConfiguration* config);
  void(ARA_CALL* uninitializeARA)();
  ARAUtf8String plugInName;
  ARAUtf8String manufacturerName;
  ARAUtf8String informationURL;
  ARAUtf8String version;
  const ARADocumentControllerInstance*(ARA_CALL* createDocumentControllerWithDocument)(
      const ARADocumentControllerHostInstance* hostInstance,
      const ARADocumentProperties* properties);
  // Names the format written now, while the array further down lists other formats that can still
  // be read. When the written format changes incompatibly, this ID has to change, and the previous
  // one goes into the array if it is still readable.
  ARAPersistentID documentArchiveID;
  ARASize compatibleDocumentArchiveIDsCount;
  const ARAPersistentID* compatibleDocumentArchiveIDs;
  ARASize analyzeableContentTypesCount;
  const ARAContentType* analyzeableContentTypes;
  ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags;
  // One byte at offset 124. The members end at 125 and the struct is rounded up to 128, so a
  // host's test for this member needs a size of at least 125.
  ARABool supportsStoringAudioFileChunks;
};

// The plug-in extension a bound instance hands the host.
struct ARAPlugInExtensionInterface {
  ARASize structSize;
  // Handles a single region, whereas the renderer interfaces below add and remove regions one by
  // one and so build up a set.
  void(ARA_CALL* setPlaybackRegion)(ARAPlugInExtensionRef plugInExtensionRef,
                                    ARAPlaybackRegionRef playbackRegionRef);
  void(ARA_CALL* removePlaybackRegion)(ARAPlugInExtensionRef plugInExtensionRef,
                                       ARAPlaybackRegionRef playbackRegionRef);
};

struct ARAPlaybackRendererInterface {
  ARASize structSize;
  void(ARA_CALL* addPlaybackRegion)(ARAPlaybackRendererRef playbackRendererRef,
                                    ARAPlaybackRegionRef playbackRegionRef);
  void(ARA_CALL* removePlaybackRegion)(ARAPlaybackRendererRef playbackRendererRef,
                                       ARAPlaybackRegionRef playbackRegionRef);
};

struct ARAEditorRendererInterface {
  ARASize structSize;
  void(ARA_CALL* addPlaybackRegion)(ARAEditorRendererRef editorRendererRef,
                                    ARAPlaybackRegionRef playbackRegionRef);
  void(ARA_CALL* removePlaybackRegion)(ARAEditorRendererRef editorRendererRef,
                                       ARAPlaybackRegionRef playbackRegionRef);
  // Adds a whole sequence in place of single regions, so regions that later join or leave the
  // sequence are covered without further calls.
  void(ARA_CALL* addRegionSequence)(ARAEditorRendererRef editorRendererRef,
                                    ARARegionSequenceRef regionSequenceRef);
  void(ARA_CALL* removeRegionSequence)(ARAEditorRendererRef editorRendererRef,
                                       ARARegionSequenceRef regionSequenceRef);
};

struct ARAEditorViewInterface {
  ARASize structSize;
  void(ARA_CALL* notifySelection)(ARAEditorViewRef editorViewRef,
                                  const ARAViewSelection* selection);
  // Gives the complete set of hidden sequences, replacing what an earlier call said. A count of
  // zero means that none is hidden, and the array is then not read.
  void(ARA_CALL* notifyHideRegionSequences)(ARAEditorViewRef editorViewRef,
                                            ARASize regionSequenceRefsCount,
                                            const ARARegionSequenceRef regionSequenceRefs[]);
};

struct ARAPlugInExtensionInstance {
  ARASize structSize;
  ARAPlugInExtensionRef plugInExtensionRef;
  const ARAPlugInExtensionInterface* plugInExtensionInterface;
  // Each role has a reference and a table, and both are null when the instance was not given that
  // role, so the filled pairs have to match the assigned role flags.
  ARAPlaybackRendererRef playbackRendererRef;
  const ARAPlaybackRendererInterface* playbackRendererInterface;
  ARAEditorRendererRef editorRendererRef;
  const ARAEditorRendererInterface* editorRendererInterface;
  ARAEditorViewRef editorViewRef;
  const ARAEditorViewInterface* editorViewInterface;
};

}  // extern "C"

// True when a record of `structSize` bytes given by the host reaches past
// `member`: members beyond the host's size belong to a newer generation than
// the host's and must not be read.
#define NV_ARA_HAS_MEMBER(record, Type, member) \
  ((record) != nullptr &&                       \
   (record)->structSize >= offsetof(Type, member) + sizeof(static_cast<Type*>(nullptr)->member))

// The host's function `fn` of the interface table `table` (null when the
// table is absent, too short to hold it, or the pointer is null).
template <class Table, class Fn>
Fn ara_host_function(const Table* table, Fn Table::*fn, std::size_t offset) {
  // The null test comes first because the size is read through the pointer. The entry has to lie
  // wholly inside the host's table: notifyDocumentDataChanged at offset 40 needs 40 + 8 = 48
  // bytes, so a 40-byte table yields null and memory past its end is not read.
  if (table == nullptr || table->structSize < offset + sizeof(Fn)) return nullptr;
  // May still be null, when the host left the entry empty, so callers need one null test for all
  // the cases.
  return table->*fn;
}
// Takes the function's name once and derives both the member pointer and the offset from it, so
// the size test cannot refer to a different entry than the one returned. Type must be the table's
// own type, or template deduction fails.
#define NV_ARA_HOST_FN(table, Type, fn) \
  ::nv::ara::ara_host_function(table, &Type::fn, offsetof(Type, fn))

// --- layout checks (x86-64: 8-byte pointers and sizes) -----------------------------

static_assert(sizeof(void*) == 8, "the declarations assume a 64-bit platform");
// The members end at 125 and alignment to 8 gives 128. A changed member type can hide in such
// padding, so the two offsets after this are checked as well.
static_assert(sizeof(ARAFactory) == 128);
static_assert(offsetof(ARAFactory, supportedPlaybackTransformationFlags) == 120);
static_assert(offsetof(ARAFactory, supportsStoringAudioFileChunks) == 124);
static_assert(sizeof(ARADocumentControllerInstance) == 24);
// One 8-byte size and 54 function pointers: 8 + 54 * 8 = 440, with the last entry at 432. This
// catches an entry left out or added, but not two exchanged ones, since they have the same width.
static_assert(sizeof(ARADocumentControllerInterface) == 440);
static_assert(offsetof(ARADocumentControllerInterface,
                       isAudioModificationPreservingAudioSourceSignal) == 432);
// One size and five pairs of reference and interface: 8 + 10 * 8 = 88.
static_assert(sizeof(ARADocumentControllerHostInstance) == 88);
static_assert(sizeof(ARAPlugInExtensionInstance) == 72);
static_assert(sizeof(ARAProcessingAlgorithmProperties) == 24);
static_assert(sizeof(ARAModelUpdateControllerInterface) == 48);
static_assert(sizeof(ARAAudioAccessControllerInterface) == 32);
// Three 4-byte members, 4 bytes of padding and four doubles: 16 + 32 = 48.
static_assert(sizeof(ARAContentNote) == 48);
static_assert(offsetof(ARAContentNote, startPosition) == 16);
static_assert(sizeof(ARAContentTempoEntry) == 16);
static_assert(sizeof(ARAContentBarSignature) == 16);
static_assert(offsetof(ARAContentBarSignature, position) == 8);
// Root and bass take 8 bytes and the intervals 12. Padding carries 20 up to 24 for the name
// pointer, and the position fills 32 to 40.
static_assert(sizeof(ARAContentChord) == 40);
static_assert(offsetof(ARAContentChord, name) == 24);
static_assert(sizeof(ARAContentKeySignature) == 32);
static_assert(offsetof(ARAContentKeySignature, position) == 24);
// The channel count at 40 and the flag at 44 share a slot, the arrangement type follows at 48 and
// the pointer at 56, which ends the record at 64.
static_assert(sizeof(ARAAudioSourceProperties) == 64);
static_assert(offsetof(ARAAudioSourceProperties, channelCount) == 40);
// The 4-byte flags at offset 8 are followed by 4 bytes of padding, so the first time starts at 16;
// four times and four pointers then fill 64 bytes, up to 80.
static_assert(sizeof(ARAPlaybackRegionProperties) == 80);
static_assert(offsetof(ARAPlaybackRegionProperties, startInModificationTime) == 16);
static_assert(sizeof(ARAViewSelection) == 48);

}  // namespace nv::ara
