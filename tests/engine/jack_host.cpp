// A small host for the engine on a JACK server: one client plays a test
// signal, a second client runs engine_process in its process callback with
// the first client's signal as its input, so that jack_rec can record what
// the engine played. The server is the one JACK_DEFAULT_SERVER names.
//
//   engine_jack_host <passthrough|chord|preview|loop> <seconds>
//
// Prints "ready" once both clients run and the source's signal reaches the
// engine, then plays for the given time. Scenarios:
// The input is a ramp that names its own frame on the left and its negation
// on the right, in every scenario:
//   passthrough  nothing else
//   chord        a four-tone chord auditioned 0.5 s after "ready"
//   preview      a three-tone preview 0.5 s after "ready"
//   loop         a mono rendering that names each host position, played by a
//                host that loops over [24000, 48000)

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"

namespace {

using namespace nv;

constexpr std::int64_t kLoopStart = 24000;
constexpr std::int64_t kLoopEnd = 48000;
constexpr std::int64_t kRampPeriod = 1 << 20;

// Frame k of the ramp: exact in float, and exact again after a 32-bit PCM
// recording, so the recorded sample tells which frame it was.
float ramp(std::int64_t k) {
  return static_cast<float>(static_cast<double>(k % kRampPeriod - kRampPeriod / 2) /
                            static_cast<double>(kRampPeriod));
}

struct SignalSource {
  jack_port_t* left = nullptr;
  jack_port_t* right = nullptr;
  std::int64_t frame = 0;
};

int source_process(jack_nframes_t frames, void* arg) {
  auto* s = static_cast<SignalSource*>(arg);
  auto* l = static_cast<float*>(jack_port_get_buffer(s->left, frames));
  auto* r = static_cast<float*>(jack_port_get_buffer(s->right, frames));
  for (jack_nframes_t k = 0; k < frames; ++k) {
    const float v = ramp(s->frame + k);
    l[k] = v;
    r[k] = -v;
  }
  s->frame += frames;
  return 0;
}

struct Host {
  Engine* engine = nullptr;
  std::array<jack_port_t*, 2> in{};
  std::array<jack_port_t*, 2> out{};
  bool loop = false;
  std::int64_t position = 0;
  // Set once the source's signal reaches the engine's input: a connection
  // takes effect at the server's next graph change, which on a busy machine
  // can be cycles after jack_connect returns.
  std::atomic<bool> input_arrived{false};
};

int host_process(jack_nframes_t frames, void* arg) {
  auto* h = static_cast<Host*>(arg);
  std::array<std::span<const float>, 2> in;
  std::array<std::span<float>, 2> out;
  for (std::size_t c = 0; c < 2; ++c) {
    in[c] = {static_cast<const float*>(jack_port_get_buffer(h->in[c], frames)), frames};
    out[c] = {static_cast<float*>(jack_port_get_buffer(h->out[c], frames)), frames};
  }
  HostTransport t;
  t.position = h->position;
  t.playing = true;
  t.tempo = 120.0;
  if (h->loop) {
    t.cycle_active = true;
    t.cycle_start = kLoopStart;
    t.cycle_end = kLoopEnd;
  }
  if (!h->input_arrived.load(std::memory_order_relaxed)) {
    for (float v : in[0])
      if (v != 0.0f) {
        h->input_arrived.store(true, std::memory_order_release);
        break;
      }
  }
  engine_process(*h->engine, in, out, t);
  h->position += frames;
  if (h->loop && h->position >= kLoopEnd && h->position - frames < kLoopEnd)
    h->position = kLoopStart + (h->position - kLoopEnd);
  return 0;
}

jack_client_t* open_client(const char* name) {
  jack_status_t status;
  jack_client_t* c = jack_client_open(name, JackNoStartServer, &status);
  if (c == nullptr)
    std::fprintf(stderr, "cannot open the JACK client %s (status 0x%x)\n", name, status);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine_jack_host <passthrough|chord|preview|loop> <seconds>\n");
    return 2;
  }
  const std::string scenario = argv[1];
  const double seconds = std::stod(argv[2]);

  jack_client_t* source_client = open_client("nv_source");
  jack_client_t* host_client = open_client("nv_engine");
  if (source_client == nullptr || host_client == nullptr) return 1;
  const std::uint32_t rate = jack_get_sample_rate(host_client);

  NewEngine made = new_engine(rate);
  Engine& engine = made.engine;
  EngineBridge bridge(engine.shared);
  if (scenario == "loop") {
    auto state = std::make_shared<RenderState>();
    state->revision = 0;
    state->sample_rate = rate;
    RenderedRegion region;
    region.offset = 0;
    region.ranges = {{0, 2 * kLoopEnd}};
    region.channels.assign(1, std::vector<float>(2 * kLoopEnd));
    for (std::int64_t p = 0; p < 2 * kLoopEnd; ++p) region.channels[0][p] = ramp(p);
    state->regions.push_back(std::move(region));
    store_hazard_value(engine.shared->render_state, std::shared_ptr<const RenderState>(state));
  }

  SignalSource source;
  source.left =
      jack_port_register(source_client, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  source.right =
      jack_port_register(source_client, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  Host host;
  host.engine = &engine;
  host.loop = scenario == "loop";
  const char* names[2][2] = {{"in_L", "in_R"}, {"out_L", "out_R"}};
  for (std::size_t c = 0; c < 2; ++c) {
    host.in[c] =
        jack_port_register(host_client, names[0][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    host.out[c] =
        jack_port_register(host_client, names[1][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  jack_set_process_callback(source_client, source_process, &source);
  jack_set_process_callback(host_client, host_process, &host);
  if (jack_activate(source_client) != 0 || jack_activate(host_client) != 0) {
    std::fprintf(stderr, "cannot activate the JACK clients\n");
    return 1;
  }
  if (jack_connect(host_client, jack_port_name(source.left), jack_port_name(host.in[0])) != 0 ||
      jack_connect(host_client, jack_port_name(source.right), jack_port_name(host.in[1])) != 0) {
    std::fprintf(stderr, "cannot connect the source to the engine\n");
    return 1;
  }
  const auto arrival_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!host.input_arrived.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > arrival_deadline) {
      std::fprintf(stderr, "the source's signal never reached the engine\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::puts("ready");
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (scenario == "chord")
    bridge.audition_chord(std::vector<double>{261.63, 329.63, 392.0, 523.25});
  if (scenario == "preview") bridge.audition_pitches(std::vector<double>{220.0, 440.0, 880.0});
  std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));

  jack_deactivate(host_client);
  jack_deactivate(source_client);
  jack_client_close(host_client);
  jack_client_close(source_client);
  std::printf("blocks %llu\n", static_cast<unsigned long long>(engine.shared->blocks.load()));
  return 0;
}
