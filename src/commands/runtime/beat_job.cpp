#include "commands/runtime/beat_job.hpp"

#include <optional>
#include <span>
#include <vector>

#include "analysis/tempo/beats.hpp"

namespace nv {

void background_beat_job(BeatJob job) {
  std::optional<Beats> beats;
  if (job.audio && job.detection) {
    const MonoSamples mono = mix_to_mono(job.audio->channels);
    beats = detect_source_beats(mono.samples(), job.audio->sample_rate, job.detection->events,
                                job.settings.tempo);
  }
  job.sender.send(std::move(beats));
  // The sender, the settings copy and the shared audio and detection data
  // are released here, when `job` ends.
}

}  // namespace nv
