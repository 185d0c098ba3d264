#pragma once
// A source's notes entry made once for the two archives that hold the same
// notes: the project ("notes/<id>.json") and the source's analysis sidecar
// ("sidecar.json", the same list of notes after another header). Both texts
// of a long list are mostly that list, so its pretty text is written and
// deflated once: the project takes the pieces as its entry, byte for byte
// what it writes alone. The project's entry holds its text's start, up to
// the list's "[", in a piece of its own; the sidecar deflates its own start
// (its header) in that piece's place and takes the project's further pieces,
// so that its entry holds the text it writes alone, in a stream cut where the
// project's is.
//
// The notes are told apart by what they are made of: the same notes are a
// list that shares every chunk, in order, with the list the entry was made
// for (note_list.hpp), which the share keeps (so those chunks are never
// written, only copied away from). A list that was changed since is made
// anew.
//
// The detection's entry is the same in both too (its packed floats in
// stored blocks): made once for the two, told apart by the detection data
// it was made of (the very same record; a changed detection is a new one).
//
// Safe on any thread: the first writer to ask makes the entry, a writer that
// asks meanwhile waits for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note_list.hpp"
#include "model/document/source.hpp"
#include "model/music/algorithm.hpp"
#include "model/storage/zip_archive.hpp"

namespace nv {

// The project's notes entry of a source, deflated.
struct SharedNotesEntry {
  std::string first_text;  // the text of its first piece
  std::string open;        // the text's start, up to the list's "["
  std::string close;       // the text's end, from the list's closing line
  std::vector<ZipPiece> pieces;
};

// The project's notes entry of `source` as write_project makes it, with the
// text's ends; null for a source without notes or whose entry cannot be
// made (write_project names why). What an allocation throws is thrown.
std::shared_ptr<const SharedNotesEntry> make_shared_notes_entry(const Source& source);

// The detection's entry as both archives store it (store_zip_pieces of
// write_detection's bytes); null where either fails (each writer then meets
// the failure itself). What an allocation throws is thrown.
std::shared_ptr<const std::vector<ZipPiece>> make_shared_detection_entry(
    const DetectionData& detection);

class NotesEntryShare {
 public:
  NotesEntryShare();
  ~NotesEntryShare();
  NotesEntryShare(const NotesEntryShare&) = delete;
  NotesEntryShare& operator=(const NotesEntryShare&) = delete;

  // The entry of source `source` with `notes` under `algorithm`: the one
  // made before for the same notes, or what `make` makes now. Null when it
  // could not be made: the caller then writes its own way. What `make`
  // throws is thrown here; later askers for the same notes get null.
  using Make = std::function<std::shared_ptr<const SharedNotesEntry>()>;
  std::shared_ptr<const SharedNotesEntry> entry(std::uint32_t source, Algorithm algorithm,
                                                const NoteList& notes, const Make& make);

  // The stored pieces of the entry of `detection`: the ones made before for
  // the same record, or what `make` makes now; null as above (the caller
  // then makes its own, and meets the failure itself).
  using StoredPieces = std::vector<ZipPiece>;
  using MakeDetection = std::function<std::shared_ptr<const StoredPieces>()>;
  std::shared_ptr<const StoredPieces> detection_entry(
      const std::shared_ptr<const DetectionData>& detection, const MakeDetection& make);

  // Lets go of the entries made (one being made stays with its maker and
  // those waiting for it): for a holder whose writers are done, so that the
  // pieces go before the share does. A later asker makes its entry anew.
  void forget();

  // The bytes of the pieces of the entries made: what a writer that takes
  // them all puts into its file at least, besides its own.
  std::size_t bytes_made() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nv
