#pragma once
// The process-wide list of running engines, and the chords and keys every
// plug-in instance of the process shares through it.
//
// Each engine's worker calls `update_engine_instance` on every pass: the
// engine's row gets its display name, and the document's chords and keys are
// exchanged with the registry. When this document changed them since the
// last exchange, they are published (the registry's version rises); when it
// did not and another engine published meanwhile, the published ones are
// adopted, after an undo snapshot, so the user can take the change back.
//
// Locks, in this order: the registry, the engine's project, its harmony
// cache, and its channel name (only to read it). Every function may be
// called from any thread but the audio thread.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "model/music/chord_key.hpp"

namespace nv {

struct EngineShared;
struct HarmonyCache;
struct ProjectState;

struct EngineInstanceEntry {
  std::string name;
  const EngineShared* identity = nullptr;  // compared by address only
};

// The label of the undo entry taken before chords and keys from another
// instance replace the document's.
inline constexpr std::string_view kAdoptedHarmonyLabel = "chords and keys from another instance";

// The process-wide registry, behind its own mutex.
struct EngineRegistry {
  std::mutex mutex;
  std::vector<EngineInstanceEntry> instances;  // in order of first registration
  std::vector<ChordSpan> chords;               // as last published by any engine
  std::vector<KeySpan> keys;
  std::uint64_t version = 0;  // +1 for every publication
};

EngineRegistry& engine_registry();

// The worker's step: this engine's row named (the channel name, else the
// name of the document's first track, else empty; appended when missing) and
// the chords and keys exchanged. True when the document took them from the
// registry (the requested revision then rose by one).
bool update_engine_instance(EngineShared& shared);

// Removes this engine's rows, keeping the order of the others.
void unregister_engine_instance(const EngineShared& shared);

// The display names in registry order.
std::vector<std::string> list_engine_instances();

// The exchange itself, over a registry the caller holds locked, the project
// and the cache (both held too). True when the document adopted the
// registry's chords and keys.
bool exchange_harmony(EngineRegistry& registry, ProjectState& project, HarmonyCache& cache);

// Member-by-member equality of chord and key lists: beats as exact values (a
// NaN beat equals a NaN beat, so a stored NaN is not taken for a new edit on
// every pass), chords with root, quality, bass and alternatives.
bool same_chords(std::span<const ChordSpan> a, std::span<const ChordSpan> b);
bool same_keys(std::span<const KeySpan> a, std::span<const KeySpan> b);

}  // namespace nv
