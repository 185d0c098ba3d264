#pragma once
// Incremental re-rendering: while a user edits, a source is rendered again
// after every change, and only the render regions whose inputs changed are
// rendered anew; every other region keeps its samples from the previous
// result. The result names the output spans that changed, so that a caller
// refreshes only those.
//
// The judge: after any sequence of edits the incremental result equals a
// full render (`render_source`) of the final state bit for bit, with the
// level match off (the level match of an incremental render sees only the
// notes of the regions it renders), and its changed spans cover every sample
// that differs from the previous result.
//
// Results are never changed once returned: their audio buffers are shared,
// read-only and reference counted, so the audio thread may go on playing a
// previous result while the next one is built from a copy. The sources are
// known by their shared identities (not by address, which a freed and
// reallocated buffer could repeat).
//
// Thread safety: runs on its caller's thread; the region renders start and
// join their own threads. Results may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/document/sound_settings.hpp"
#include "model/music/sample_span.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"
#include "render/driver/regions.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// The shared objects a render input borrows its audio and analysis from.
struct SharedSource {
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> analysis;
};

struct IncrementalRender {
  std::vector<Note> notes;                   // the (render-safe) notes the result was made from
  std::optional<SoundEditorSettings> sound;  // absent: the input had none
  std::string settings_text;                 // `render_settings_text` of the settings
  std::vector<SampleSpan> regions;           // source spans, in order
  std::vector<SampleSpan> output_regions;    // the regions mapped to the output
  std::vector<TimeMapPoint> time_map;
  std::shared_ptr<const AudioBuffer> base_audio;  // after regions and level match
  std::shared_ptr<const AudioBuffer> audio;       // final; base_audio when nothing followed
  std::weak_ptr<const AudioBuffer> source_audio;
  std::weak_ptr<const DetectionData> source_analysis;
  std::shared_ptr<const BandSplitChannels> band_split;
  AlgorithmParams params;
  float formant_cents = 0.0f;
  bool play_source = false;
  bool play_synth = false;
  bool incremental = false;         // false after a full render
  std::vector<SampleSpan> changed;  // output spans that may differ from the previous result
  std::size_t rendered = 0;
  std::size_t reused = 0;
  bool fresh = true;  // not built on a previous result
};

// A text of every settings field with its value; two texts are equal exactly
// when the settings are (a setting that is not a number is equal to nothing,
// so its text is unique).
std::string render_settings_text(const RenderConfig& config);

// `input.audio` and `input.analysis` are taken from `source`. `margin`
// (seconds; not finite or negative reads as 0) widens each region when
// deciding whether it is unchanged. Never fails: where a region render fails
// the full render's answer (the untouched source) comes back.
IncrementalRender render_incremental(const RenderInput& input, const SharedSource& source,
                                     const RenderConfig& config, double margin,
                                     const IncrementalRender* previous);

// True when `region` is one of the previous and of the new regions alike and
// the time-map points and notes around it, widened by `margin` seconds, are
// the same as the previous result's.
bool region_unchanged(const IncrementalRender& previous, std::span<const Note> notes,
                      std::span<const TimeMapPoint> map, SampleSpan region,
                      std::span<const SampleSpan> new_regions, std::uint32_t sample_rate,
                      double margin);

}  // namespace nv::render
