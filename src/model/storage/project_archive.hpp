#pragma once
// The project archive: one ZIP holding "project.json" (the stored copy of the
// document), "notes/<id>.json" per source and "detection/<id>.bin" per source
// with detection data. The same bytes are the project file, the plug-in state
// and the ARA document archive; these functions work on byte buffers only.
//
// Both operations are pure functions of their input and may run on any
// thread; callers that write a live document hold the project's lock.
// Writing may wait for a source's deferred beat analysis.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/document/document.hpp"
#include "model/storage/storage_error.hpp"
#include "model/storage/zip_archive.hpp"

namespace nv {

// What read_project takes, each checked before the memory for it is taken, so
// that a small archive cannot make the reader hold gigabytes. Past a limit
// the read fails with ProjectError::malformed.
// - "project.json" (the document without its notes) up to 256 MiB;
// - a notes entry up to 512 MiB and a detection entry up to 512 MiB (the
//   curves of the longest audio the loader takes, at a hop of 64 samples,
//   fill about 400 MB);
// - any entry over 16 MiB inflating at most 500 times its compressed size;
// - at most 500 000 notes in one list (a source's notes or its potential
//   notes: a dense note every 0.05 s for seven hours) and 2 000 000 in the
//   whole project, counted in the text before the notes are built.
inline constexpr ZipEntryLimits project_document_limits{.max_size = std::uint64_t{256} << 20};
inline constexpr ZipEntryLimits notes_entry_limits{.max_size = std::uint64_t{512} << 20};
inline constexpr ZipEntryLimits detection_entry_limits{.max_size = std::uint64_t{512} << 20};
inline constexpr std::size_t max_notes_per_list = 500'000;
inline constexpr std::size_t max_notes_in_project = 2'000'000;
// - at most 2 000 000 items in any other list of an entry (the selection,
//   sources, tracks and clips, chords, keys, tempo points, signatures, scale
//   steps, curves), counted in the text before the list is built.
inline constexpr std::size_t max_items_per_list = 2'000'000;
// - at most 1 024 tracks: each is a file of its own in a per-track export,
//   a mixer strip and a row of the editor, far past any session's count.
inline constexpr std::size_t max_tracks_per_project = 1024;

// Whether `read_project` would take the document back once written: the
// reader's invariants below, and no number that is not finite where the
// project file can only spell finite ones (the curves' frames without pitch
// excepted). The text names the value: "note 12 of source 1 ends before it
// starts", "a number that is not finite at sources[0].notes[2].edits.gain_db".
std::expected<void, ProjectError> check_storable_document(const Document& doc);

// True when `doc` is storable if `before` is, judged from what `doc` does
// not share with `before`: the document less its notes in full, and only
// the notes of the pieces of each note list that differ (note_list.hpp). So
// a command that changed a few notes is judged at the cost of what it
// changed. False means only that this could not be told: ask
// `check_storable_document`.
bool stays_storable(const Document& before, const Document& doc);

class NotesEntryShare;

// The archive bytes. The document is left as it was. A document that
// `check_storable_document` refuses is not written. Nothing throws. With a
// share, each source's notes entry is taken from it when it holds one for
// the same notes, and made there for the next writer otherwise
// (notes_entry_share.hpp); the bytes are the same.
std::expected<std::string, ProjectError> write_project(const Document& doc,
                                                       NotesEntryShare* share = nullptr);
// The same bytes as their parts (ZipBytes), for a caller that writes them to
// a file: the entries taken from the share are referred to, not copied.
std::expected<ZipBytes, ProjectError> write_project_parts(const Document& doc,
                                                          NotesEntryShare* share = nullptr);

// A new document with every source's notes and detection data in place.
// Refused as malformed, each with a text naming the value: sources sharing
// one id, notes sharing one id, a project or source sample rate of 0, a
// source of 0 channels, a tempo that is not a positive finite number of BPM,
// a tempo point off the number line, a time signature with a 0, a reference
// pitch that is not a positive finite number of Hz, a scale without steps, a
// clip of a source the project does not hold, a note whose span ends before
// it starts or is longer than a signed 64-bit count, and anything past the
// limits. The selection keeps only ids of
// notes the project holds
// above. A note may lie outside its source's audio (moved there, or written
// so by hand): it is kept, as the render reads silence outside the audio,
// and every analysis bounds its work by the audio, never by note positions.
// All or nothing; nothing throws (an allocation that fails is
// ProjectError::io).
std::expected<Document, ProjectError> read_project(std::string_view bytes);

}  // namespace nv
