#pragma once
// One piece of audio of the document: an imported file, or audio a host
// handed over. It holds the identity and format of that audio, its notes, its
// sound editor settings, the state of a transfer from a host, its own file
// tempo, an optional traced shift and its detection algorithm.
//
// Copying a source copies every field except the notes, the potential notes
// and the detection data. The two note lists are held in pieces that copies
// share, each piece copied on its first write after a copy (note_list.hpp),
// so an undo snapshot costs what an edit changes. The detection data is
// shared between copies (undo snapshots and the live document see one
// value); whoever changes it copies it first when it is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/document/note.hpp"
#include "model/document/note_list.hpp"
#include "model/document/sound_settings.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/file_tempo.hpp"
#include "model/music/sample_span.hpp"
#include "model/music/traced_shift.hpp"

namespace nv {

struct DetectionData;

struct Source {
  std::uint32_t id = 0;  // unique in the document
  std::string name;
  std::string path;    // the audio file, or a text the host binding supplies
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::int64_t length = 0;  // frames
  NoteList notes;
  NoteList potential_notes;
  SoundEditorSettings sound;
  std::vector<SampleSpan> replace_ranges;
  std::optional<std::int64_t> transfer_host_start;
  std::optional<FileTempo> file_tempo;
  std::optional<TracedShift> traced_shift;
  Algorithm algorithm = Algorithm::universal;

  // Run-time members, not stored in the project file.
  std::shared_ptr<DetectionData> detection;
  bool audio_unavailable = false;
};

}  // namespace nv
