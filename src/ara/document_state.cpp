// The document records: names of analysis states, the progress bar's
// raise-only update, the read gate, and lookups by address.

#include "ara/document_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace nv::ara {

// The table is indexed by the enum's number, so its order must follow AraAnalysisState. A value
// past the end, such as 7, reads "Idle" instead of running off the array.
std::string_view analysis_state_name(AraAnalysisState state) {
  static constexpr std::array<std::string_view, 7> names{"Idle", "Queued", "Reading",  "Detecting",
                                                         "Done", "Failed", "Cancelled"};
  const auto index = static_cast<std::size_t>(state);
  return index < names.size() ? names[index] : names[0];
}

bool analysis_running(AraAnalysisState state) {
  return state == AraAnalysisState::queued || state == AraAnalysisState::reading ||
         state == AraAnalysisState::detecting;
}

void raise_analysis_progress(AraAnalysisStatus& status, float value) {
  if (std::isnan(value)) return;
  const float target = std::clamp(value, 0.0f, 1.0f);
  float current = status.progress.load();
  // A failed exchange reloads `current`, so the test runs again against the newest value: with
  // target 0.5, a thread that finds 0.6 just stored leaves the loop without writing.
  while (target > current && !status.progress.compare_exchange_weak(current, target)) {
  }
}

// Only waits: the caller sets `cancel` first, or another read could begin after this returns. It
// must not hold `read_mutex`, which is taken here.
void wait_for_read_gate(AraAnalysisStatus& status) {
  std::unique_lock lock(status.read_mutex);
  status.read_done.wait(lock, [&] { return !status.reading; });
}

AraDocumentState::AraDocumentState(std::uint32_t sample_rate)
    : project(new_project_state(sample_rate)) {}

namespace {

// Compares addresses and never follows `ref`, so a stale or foreign reference gives null.
template <class T>
T* find_in(std::vector<std::unique_ptr<T>>& list, const void* ref) {
  if (ref == nullptr) return nullptr;
  for (auto& record : list)
    if (record.get() == ref) return record.get();
  return nullptr;
}

}  // namespace

AraMusicalContext* find_musical_context(AraDocumentController& c, const void* ref) {
  return find_in(c.musical_contexts, ref);
}
AraAudioSource* find_audio_source(AraDocumentController& c, const void* ref) {
  return find_in(c.audio_sources, ref);
}
AraAudioModification* find_audio_modification(AraDocumentController& c, const void* ref) {
  return find_in(c.audio_modifications, ref);
}
AraPlaybackRegion* find_playback_region(AraDocumentController& c, const void* ref) {
  return find_in(c.playback_regions, ref);
}

}  // namespace nv::ara
