#pragma once
// What a caller lends one render of one source, and the shared terms the
// region code reads from it (active and unedited notes, the base engine, the
// sibilant list).

#include <cstdint>
#include <span>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "model/music/traced_shift.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

// Everything is borrowed; the render changes nothing of it.
struct RenderInput {
  std::span<const Note> notes;                 // in the source's order, spans in source samples
  const TracedShift* traced_shift = nullptr;   // the source's traced pitch shift, if any
  const AudioBuffer* audio = nullptr;          // the decoded source audio
  const DetectionData* analysis = nullptr;     // the source's stored detection
  AlgorithmParams params;                      // the source's algorithm parameters
  const SoundEditorSettings* sound = nullptr;  // the source's sound-editor settings
  float formant_cents = 0.0f;                  // formant shift of the track that plays the source
  bool play_source = false;                    // the voice is not rendered
  bool play_synth = false;                     // with play_source: synth tones instead
};

// `activated` when set, else the note's kind.
bool note_is_active(const Note& note);
// No pitch, formant or timing edit (gain, mute, fades and sibilant balance do
// not count).
bool note_is_unedited(const Note& note);

// `params.engine` unless auto; PSOLA for complex material; else the tonal
// engine, auto read as PSOLA.
RenderEngine base_engine(const AlgorithmParams& params, const RenderConfig& config);

// Every note's sibilant ranges (its assignment's when set, else the analysed
// ones), concatenated in note order.
std::vector<SampleSpan> sibilant_list(std::span<const Note> notes);

}  // namespace nv::render
