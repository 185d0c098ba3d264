#pragma once
// The host's arrangement and musical context in the document's project:
// the playback regions decide where the sources already in the project sit
// on its timeline (clip sync), and the host's tempo entries, bar signatures,
// chords and key signatures become the project's through
// "tempo.set_host_context" whenever they differ from the last read.
//
// Runs on the host's thread that calls the controller. Locks one at a time:
// the object-list lock (twice, briefly), the project lock; the host-context
// mutex is held around the comparison and the command, with the project lock
// inside it. No lock is held while the host's content callbacks run.

#include <optional>
#include <span>
#include <vector>

#include "ara/document_state.hpp"

namespace nv::ara {

void sync_host_context(AraDocumentController& controller);

struct HostMusicalContent {
  std::vector<HostTempoEntry> tempo_entries;
  std::vector<HostBar> bar_signatures;
  std::vector<HostChord> chords;
  std::vector<HostKey> keys;
};

// The four lists of one musical context, read through the host's
// content-access callbacks and converted.
HostMusicalContent read_host_musical_context(AraDocumentController& controller,
                                             ARAMusicalContextHostRef context,
                                             double chord_threshold, double key_threshold);

// Recognition of the host's interval sets (semitones above the root).
std::optional<ChordQuality> match_chord_quality(std::span<const int> intervals, double threshold);
std::optional<KeyMode> match_key_mode(std::span<const int> intervals, double threshold);
// A circle-of-fifths index as a pitch class: (f x 7) mod 12, non-negative.
std::uint8_t fifths_to_pitch_class(std::int32_t fifths);

}  // namespace nv::ara
