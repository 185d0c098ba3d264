#pragma once
// A source's stored detection: the per-frame curves of the analysis with
// their frame grid, and the detection's metadata. Made once (by the detection
// pipeline or by read_detection) and never changed afterwards, except that a
// deferred beat analysis fills the beats cell on first use. Sources and
// snapshots share one record through a reference-counted handle; the record is
// safe to read from several threads at once.
//
// Frame t is centred on sample t × hop; the frame count is pitch.size(). Six
// curves are stored ("detection.bin"), four live only in memory and come back
// empty from storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/document/beats_cell.hpp"
#include "model/document/detection_records.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

// The metadata record as it is stored, compact JSON inside "detection.bin".
// Fields in their stored order.
struct DetectionMeta {
  std::uint32_t version = 1;  // 1 as detected, 2 once a settings hash is stamped in
  Algorithm algorithm = Algorithm::universal;
  AlgorithmParams params;
  std::vector<Event> events;
  std::vector<SampleSpan> sibilants;
  std::optional<Beats> beats;
  std::optional<std::vector<ChordSpan>> chords;
  std::optional<std::vector<KeySpan>> keys;
  std::string tracker;
  std::string settings_hash;  // empty when not stamped
};

struct DetectionData {
  // Stored curves, one value per frame.
  std::vector<float> pitch;  // hertz; NaN (or <= 0) for an unvoiced frame
  std::vector<float> confidence;
  std::vector<float> rms;
  std::vector<float> flatness;
  std::vector<float> high_ratio;
  std::vector<float> flux;
  // In-memory curves.
  std::vector<float> band_flux;
  std::vector<float> zcr;
  // The cepstral coefficients of each frame, `mfcc_count` a frame, frame
  // after frame in one block (a block a frame would be some hundred thousand
  // small blocks on minutes of audio, made and let go one by one).
  std::vector<float> mfcc;
  std::uint32_t mfcc_count = 0;
  std::vector<std::array<float, 2>> formants;
  // Frame grid.
  std::uint32_t hop = 0;          // samples between frame centres
  std::uint32_t sample_rate = 0;  // hertz
  // Metadata.
  std::vector<Event> events;
  std::vector<SampleSpan> sibilants;
  std::string tracker;        // provenance tag of the pitch track
  std::string settings_hash;  // empty when not stamped
  std::optional<std::vector<ChordSpan>> chords;
  std::optional<std::vector<KeySpan>> keys;
  BeatsCell beats;  // shared by every copy of the record
  AlgorithmParams params;
  std::uint32_t version = 1;
  Algorithm algorithm = Algorithm::universal;

  // Frames with MFCC rows, and the row of frame `t` (t < mfcc_frames()).
  std::size_t mfcc_frames() const { return mfcc_count == 0 ? 0 : mfcc.size() / mfcc_count; }
  std::span<const float> mfcc_row(std::size_t t) const {
    return std::span<const float>(mfcc).subspan(t * mfcc_count, mfcc_count);
  }
};

// The beats, running a deferred beat analysis first (may wait for it).
inline const Beats* detection_beats(const DetectionData& d) {
  return detection_beats(d.beats);
}
// The beats when they already exist; never waits.
inline const Beats* detection_beats_ready(const DetectionData& d) {
  return detection_beats_ready(d.beats);
}

}  // namespace nv
