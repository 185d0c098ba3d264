// One host block on the audio thread. Nothing here allocates, frees, locks or
// does I/O; the one wait is that of an offline block for its rendering.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/engine.hpp"
#include "math/saturating.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace nv {

namespace {

// Flush-to-zero and denormals-are-zero for the block, the old control word
// restored on every way out.
class DenormalGuard {
 public:
#if defined(__SSE__)
  DenormalGuard() noexcept : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | 0x8040u);
  }
  ~DenormalGuard() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#else
  DenormalGuard() noexcept = default;
#endif
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;
};

// A piece of the block: frames [start, end) at host position `host`.
struct BlockPart {
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t host = 0;
};

void merge_peak(std::atomic<float>& peak, float value) noexcept {
  float seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

float block_peak(std::span<const float> samples) noexcept {
  float peak = 0.0f;
  for (const float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // NaN compares false and is left out
  }
  return peak;
}

// Waits (sleeping between looks) until the published rendering is the one
// for the current request, at most the engine's wait limit; a request that
// ran out once is not waited for again. The rendering is looked at through
// the protected read: a handle taken here could be the last one, and the
// audio thread must not free a rendering.
void wait_for_rendering(Engine& engine) {
  EngineShared& shared = *engine.shared;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const std::uint64_t requested = shared.requested_revision.load(std::memory_order_acquire);
    const std::uint64_t rate = shared.sample_rate.load(std::memory_order_relaxed);
    if (engine.timed_out_request == std::pair{requested, rate}) return;
    {
      HazardRead<RenderState> read(shared.render_state);
      if (read->revision == requested && read->sample_rate == rate) return;
    }
    if (std::chrono::steady_clock::now() - started >= engine.offline_wait_limit) {
      engine.timed_out_request = std::pair{requested, rate};
      return;
    }
    std::this_thread::sleep_for(engine.offline_poll_period);
  }
}

void capture_parts(Engine& engine, std::span<const std::span<const float>> inputs,
                   std::span<const BlockPart> parts, bool armed, bool rolling) noexcept {
  const std::size_t count = std::min(inputs.size(), kTransferMaxInputs);
  std::array<std::span<const float>, kTransferMaxInputs> cut;
  for (const BlockPart& part : parts) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::span<const float> in = inputs[i];
      const std::size_t a = std::min(part.start, in.size());
      const std::size_t b = std::min(part.end, in.size());
      cut[i] = in.subspan(a, b - a);
    }
    capture_block_for_transfer(engine.capture, std::span(cut.data(), count), part.host, armed,
                               rolling);
  }
  EngineShared& shared = *engine.shared;
  if (engine.capture.lost_takes != engine.lost_takes_counted) {
    shared.misses.fetch_add(engine.capture.lost_takes - engine.lost_takes_counted,
                            std::memory_order_relaxed);
    engine.lost_takes_counted = engine.capture.lost_takes;
  }
}

void pass_through(std::span<const std::span<const float>> inputs,
                  std::span<const std::span<float>> outputs, std::size_t frames) noexcept {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    float* out = outputs[i].data();
    std::size_t copied = 0;
    if (i < inputs.size()) {
      copied = std::min(inputs[i].size(), frames);
      if (inputs[i].data() != out && copied > 0)
        std::memmove(out, inputs[i].data(), copied * sizeof(float));
    }
    if (copied < frames) std::memset(out + copied, 0, (frames - copied) * sizeof(float));
  }
}

// The rendered regions over one part of the block; answers the frames
// covered (once, not per channel).
std::uint64_t overlay_part(const RenderState& state, std::span<const std::span<float>> outputs,
                           const BlockPart& part) noexcept {
  const std::int64_t length = static_cast<std::int64_t>(part.end - part.start);
  const std::int64_t part_end = saturating_add(part.host, length);
  std::uint64_t covered = 0;
  for (const RenderedRegion& region : state.regions) {
    for (const SampleSpan& range : region.ranges) {
      const std::int64_t lo = std::max(saturating_add(range.start, region.offset), part.host);
      const std::int64_t hi = std::min(saturating_add(range.end, region.offset), part_end);
      if (lo >= hi) continue;
      covered += static_cast<std::uint64_t>(hi - lo);
      if (region.channels.empty()) continue;
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::vector<float>& source = region.channels[std::min(i, region.channels.size() - 1)];
        // Source samples of the intersection; frames past the rendered
        // channel's end keep the host's signal.
        const std::int64_t from = std::max<std::int64_t>(lo - region.offset, 0);
        const std::int64_t to =
            std::min<std::int64_t>(hi - region.offset, static_cast<std::int64_t>(source.size()));
        if (from >= to) continue;
        const std::size_t frame =
            part.start + static_cast<std::size_t>(from + region.offset - part.host);
        std::memcpy(outputs[i].data() + frame, source.data() + from,
                    static_cast<std::size_t>(to - from) * sizeof(float));
      }
    }
  }
  return covered;
}

}  // namespace

void engine_process(Engine& engine, std::span<const std::span<const float>> inputs,
                    std::span<const std::span<float>> outputs, const HostTransport& transport) {
  DenormalGuard denormals;
  EngineShared& shared = *engine.shared;
  const std::size_t frames = outputs.empty() ? 0 : outputs[0].size();
  const std::int64_t length = static_cast<std::int64_t>(frames);

  shared.blocks.fetch_add(1, std::memory_order_relaxed);
  const bool rolling = transport.playing || transport.offline;
  if (rolling) shared.playing_blocks.fetch_add(1, std::memory_order_relaxed);
  const bool armed = shared.armed.load(std::memory_order_relaxed);

  // Playing in real time never waits, and an armed engine records the input
  // rather than playing renderings.
  if (transport.offline && !armed) wait_for_rendering(engine);

  std::array<BlockPart, 2> parts{BlockPart{0, frames, transport.position}, BlockPart{}};
  std::size_t part_count = 1;
  if (rolling && transport.cycle_active && transport.cycle_end > transport.cycle_start &&
      transport.position < transport.cycle_end &&
      transport.cycle_end < saturating_add(transport.position, length)) {
    const auto split = static_cast<std::size_t>(transport.cycle_end - transport.position);
    parts[0].end = split;
    parts[1] = BlockPart{split, frames, transport.cycle_start};
    part_count = 2;
  }
  const std::span<const BlockPart> used(parts.data(), part_count);

  if (!inputs.empty()) capture_parts(engine, inputs, used, armed, rolling);

  const std::int64_t after =
      part_count == 2 ? saturating_add(transport.cycle_start,
                                       length - (transport.cycle_end - transport.position))
                      : saturating_add(transport.position, length);
  shared.host_position.store(after, std::memory_order_relaxed);
  shared.rolling.store(rolling, std::memory_order_relaxed);
  shared.host_tempo.store(transport.tempo, std::memory_order_relaxed);
  shared.cycle.write(transport.cycle_active ? CycleSpan{transport.cycle_start, transport.cycle_end}
                                            : CycleSpan{});

  pass_through(inputs, outputs, frames);

  const std::uint64_t rate = shared.sample_rate.load(std::memory_order_relaxed);
  if (rolling && !engine.capture.recording) {
    for (const BlockPart& part : used) {
      if (part.end <= part.start) continue;
      HazardRead<RenderState> read(shared.render_state);
      // A rendering made for another rate would play at the wrong pitch and
      // place: until the worker renders for the new rate the input plays.
      if (read->sample_rate != rate) continue;
      const std::uint64_t covered = overlay_part(*read, outputs, part);
      if (covered > 0) shared.rendered_samples.fetch_add(covered, std::memory_order_relaxed);
    }
  }

  const double voice_rate = static_cast<double>(rate);
  adopt_monitor_buffer(engine.monitor_voice, shared.monitor, voice_rate);
  if (!outputs.empty() && frames > 0) {
    shared.preview.try_take(engine.preview_params);  // a torn read keeps the last request
    // Both voices silent and no new request: nothing to add, frame by frame.
    const MonitorVoice& monitor = engine.monitor_voice;
    const PreviewVoice& preview = engine.preview_voice;
    const bool idle = monitor.current_gain == 0.0f && monitor.target_gain == 0.0f &&
                      !preview.active && preview.last_serial == engine.preview_params.serial;
    for (std::size_t k = 0; k < frames && !idle; ++k) {
      const MonitorFrame m = monitor_next_sample(engine.monitor_voice);
      const float tone =
          preview_next_sample(engine.preview_voice, engine.preview_params, voice_rate);
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        float& out = outputs[i][k];
        if (m.gain > 0.0f) out += m.gain * ((i == 0 ? m.left : m.right) - out);
        out += tone;
      }
    }
  }

  if (!outputs.empty()) {
    merge_peak(shared.peak_left, block_peak(outputs[0].first(frames)));
    if (outputs.size() == 1)
      merge_peak(shared.peak_right, shared.peak_left.load(std::memory_order_relaxed));
    else
      merge_peak(shared.peak_right, block_peak(outputs[1].first(frames)));
  }
}

}  // namespace nv
