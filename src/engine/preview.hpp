#pragma once
// The tone preview: plain sine tones, a sequence of pitches one after another
// or a chord, which the editor asks for (the host bridge's audition_pitches
// and audition_chord) and the audio thread plays (engine_process).
//
// The request crosses threads through a sequence lock (PreviewChannel): the
// editor's thread writes whole requests under the channel's writer mutex, the
// audio thread takes a whole copy once per block without waiting and keeps
// its last whole copy when a write overlaps. The voice itself belongs to the
// audio thread and allocates nothing.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "engine/seqlock.hpp"

namespace nv {

inline constexpr std::size_t kPreviewMaxTones = 64;

// One tone preview request.
struct PreviewParams {
  std::array<float, kPreviewMaxTones> frequencies{};  // Hz
  float tone_length_ms = 250.0f;                      // each tone of a sequence
  float ramp_ms = 10.0f;                              // attack and release
  float amplitude = 0.2f;  // peak of a tone; a chord shares it among its tones
  float chord_length_ms = 900.0f;
  std::uint64_t count = 0;   // valid frequencies, at most 64
  std::uint64_t serial = 0;  // +1 for every request
  bool chord = false;        // all tones together
};

// The editor's requests to the audio thread.
class PreviewChannel {
 public:
  // Writers (editor threads): a new request with these tones.
  void post(std::span<const double> frequencies, bool chord);
  // The audio thread: the newest whole request into `out`, or false with
  // `out` untouched when a post overlapped (try again next block).
  bool try_take(PreviewParams& out) const noexcept { return cell_.try_read(out); }
  // Any thread but the audio thread.
  PreviewParams current() const noexcept { return cell_.read(); }

 private:
  std::mutex writer_;
  PreviewParams last_;  // under writer_
  SeqLocked<PreviewParams> cell_;
};

// post with the chord flag off and on: the host bridge's audition_pitches and
// audition_chord. At most 64 frequencies are kept.
void post_preview_sequence(PreviewChannel& channel, std::span<const double> frequencies);
void post_preview_chord(PreviewChannel& channel, std::span<const double> frequencies);

// The audio thread's generator.
struct PreviewVoice {
  std::array<double, kPreviewMaxTones> phases{};
  std::uint64_t last_serial = 0;
  std::uint64_t tone_index = 0;
  std::uint64_t tone_count = 0;
  double sequence_phase = 0.0;
  std::uint32_t n = 0;  // frames into the current tone or chord
  bool active = false;
  bool chord = false;
};

// One sample of the preview at `sample_rate` Hz. Real-time safe.
float preview_next_sample(PreviewVoice& voice, const PreviewParams& params,
                          double sample_rate) noexcept;

}  // namespace nv
