/*
 * Shares chords and keys between the engines of one process, with a version number deciding who
 * takes from whom. Each engine's cache holds the lists and version of its last exchange; comparing
 * the document with it tells a local edit from an unchanged document. A local edit is published,
 * an unchanged document adopts anything newer, and an adoption raises the requested revision so
 * that the worker renders it.
 */
#include "engine/instance_registry.hpp"

#include <algorithm>
#include <bit>

#include "commands/runtime/project_state.hpp"
#include "engine/engine.hpp"

namespace nv {

namespace {

// The bit comparison makes a NaN equal to itself; the plain one makes 0.0 equal to -0.0.
bool same_beat(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || a == b;
}

}  // namespace

EngineRegistry& engine_registry() {
  static EngineRegistry registry;
  return registry;
}

bool same_chords(std::span<const ChordSpan> a, std::span<const ChordSpan> b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const ChordSpan& x, const ChordSpan& y) {
        return same_beat(x.start_beat, y.start_beat) && same_beat(x.end_beat, y.end_beat) &&
               x.chord == y.chord && x.alternatives == y.alternatives;
      });
}

bool same_keys(std::span<const KeySpan> a, std::span<const KeySpan> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KeySpan& x, const KeySpan& y) {
    return same_beat(x.start_beat, y.start_beat) && same_beat(x.end_beat, y.end_beat) &&
           x.tonic == y.tonic && x.mode == y.mode;
  });
}

bool exchange_harmony(EngineRegistry& registry, ProjectState& project, HarmonyCache& cache) {
  Document& doc = project.document;
  if (same_chords(doc.chords, cache.chords) && same_keys(doc.keys, cache.keys)) {
    // With the cache at 3, a registry at 3 has nothing new, while one at 4 is adopted.
    if (cache.version >= registry.version) return false;
    // Nothing changed here since the last exchange: take what another
    // instance published, undoably.
    push_undo_snapshot(project, std::string(kAdoptedHarmonyLabel));
    doc.chords = registry.chords;
    doc.keys = registry.keys;
    // The cache must follow the document here, or the next pass would take the adopted lists for a
    // local edit and publish them back.
    cache.chords = registry.chords;
    cache.keys = registry.keys;
    cache.version = registry.version;
    return true;
  }
  // A local edit wins over a publication not yet seen: with the cache at 3 and the registry at 5,
  // it goes out as version 6.
  registry.version += 1;
  registry.chords = doc.chords;
  registry.keys = doc.keys;
  cache.chords = doc.chords;
  cache.keys = doc.keys;
  cache.version = registry.version;
  return false;
}

bool update_engine_instance(EngineShared& shared) {
  EngineRegistry& registry = engine_registry();
  std::lock_guard registry_lock(registry.mutex);
  std::lock_guard project_lock(shared.project_mutex);
  std::string name;
  {
    std::lock_guard name_lock(shared.channel_name_mutex);
    name = shared.channel_name;
  }
  if (name.empty() && !shared.project.document.tracks.empty())
    name = shared.project.document.tracks.front().name;
  // Rows are matched by address, so two engines with the same name keep separate rows.
  const auto row =
      std::find_if(registry.instances.begin(), registry.instances.end(),
                   [&](const EngineInstanceEntry& e) { return e.identity == &shared; });
  if (row != registry.instances.end())
    row->name = std::move(name);
  else
    registry.instances.push_back(EngineInstanceEntry{std::move(name), &shared});

  bool adopted = false;
  {
    std::lock_guard harmony_lock(shared.harmony_mutex);
    adopted = exchange_harmony(registry, shared.project, shared.harmony);
  }
  if (adopted) shared.requested_revision.fetch_add(1);
  return adopted;
}

void unregister_engine_instance(const EngineShared& shared) {
  EngineRegistry& registry = engine_registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.instances,
                [&](const EngineInstanceEntry& e) { return e.identity == &shared; });
}

std::vector<std::string> list_engine_instances() {
  EngineRegistry& registry = engine_registry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> names;
  names.reserve(registry.instances.size());
  for (const EngineInstanceEntry& e : registry.instances) names.push_back(e.name);
  return names;
}

}  // namespace nv
