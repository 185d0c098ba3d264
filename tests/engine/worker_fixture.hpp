#pragma once
// Engines for the worker, command and transfer tests: a fresh engine, a
// sung phrase imported into its project as a transferred source, and takes
// of host input built by hand the way the audio thread leaves them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/command_registry.hpp"
#include "engine/engine.hpp"
#include "engine/instance_registry.hpp"
#include "engine/transfer_import.hpp"

namespace nv::test {

// Owns an engine and takes it out of the instance list at the end.
struct EngineFixture {
  NewEngine made;
  EngineShared& shared;

  explicit EngineFixture(std::uint32_t rate = 48000)
      : made(new_engine(rate)), shared(*made.engine.shared) {}
  ~EngineFixture() { unregister_engine_instance(shared); }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  Engine& engine() { return made.engine; }
};

// Imports `wav` at `host_start` and marks it transferred, as a take's import
// leaves it (notes joined into replace ranges 0.25 s apart); its source id.
inline std::uint32_t add_transferred(EngineShared& shared, const std::string& wav,
                                     std::int64_t host_start) {
  std::lock_guard lock(shared.project_mutex);
  json::Value args = json::Value::object();
  args["path"] = wav;
  args["position"] = host_start;
  const CommandResult r = execute_command(shared.project, "source.import", std::move(args));
  if (!r) return 0;
  const auto id = r->at("source").get<std::uint32_t>();
  Source* s = find_source(shared.project.document, id);
  s->transfer_host_start = host_start;
  s->replace_ranges =
      merge_note_spans(s->notes.to_vector(), shared.project.document.sample_rate / 4);
  return id;
}

// A take of `channels` (one list per recorded channel) starting at host
// position `host_start`, in blocks as the capture fills them.
inline std::unique_ptr<Recording> make_take(const std::vector<std::vector<float>>& channels,
                                            std::int64_t host_start) {
  auto take = std::make_unique<Recording>();
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  for (const std::vector<float>& c : channels) {
    std::vector<SampleBlock> blocks;
    for (std::size_t at = 0; at < n; at += kTransferBlockSamples) {
      SampleBlock b(new float[kTransferBlockSamples]());
      std::memcpy(b.get(), c.data() + at, std::min(kTransferBlockSamples, n - at) * sizeof(float));
      blocks.push_back(std::move(b));
    }
    take->channels.push_back(std::move(blocks));
  }
  take->host_start = host_start;
  take->written.store(n);
  return take;
}

}  // namespace nv::test
