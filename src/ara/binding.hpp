#pragma once
// One bound plug-in instance's view of an ARA document: the playback regions
// the host gave it, the ARA 2 plug-in extension it hands the host, its host
// sample rate and the playback half its audio thread reads (the snapshot
// cell and the counters).
//
// Threads: the host's threads add and remove regions (each list under its
// own lock, held only for the list operation); publishing (render.hpp)
// stores snapshots; the instance's audio thread reads the current snapshot
// without a lock (`render_playback_regions`), never allocates or frees.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "ara/ara_api.hpp"
#include "ara/document_state.hpp"
#include "engine/hazard.hpp"

namespace nv::ara {

// One region as the audio thread plays it: its rendering at its own rate,
// from its start in modification time for its duration in playback time
// (never stretched).
struct RenderedRegion {
  SharedChannels channels;
  ARAPlaybackRegionRef region = nullptr;  // identity only; never followed
  double start_in_playback = 0.0;         // seconds
  double duration_in_playback = 0.0;
  double start_in_modification = 0.0;
  double sample_rate = 0.0;  // of the channels, Hz
};

struct RegionSnapshot {
  std::vector<RenderedRegion> regions;
};

struct AraPlugInBinding {
  std::mutex regions_mutex;
  std::vector<ARAPlaybackRegionRef> regions;  // played; in the order added, no duplicates
  std::mutex editor_regions_mutex;
  std::vector<ARAPlaybackRegionRef> editor_regions;  // the editor renderer's; never played
  HazardCell<RegionSnapshot> snapshots{std::make_shared<const RegionSnapshot>()};
  ARAPlugInExtensionInstance extension{};
  AraDocumentController* controller = nullptr;
  // The document's state, held so that unbinding can unlist the binding even
  // while the controller is being destroyed (its worker may still publish).
  std::shared_ptr<AraDocumentState> state;
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> playing_blocks{0};
  std::atomic<std::uint64_t> written_blocks{0};
  std::atomic<double> host_rate{0.0};
  std::uint32_t roles = 0;
};

// Null when the controller is not a live one (the trace line is written
// either way). The binding is listed in its document.
AraPlugInBinding* bind_to_document_controller(ARADocumentControllerRef controller,
                                              std::uint32_t roles);
// Unlists from its document and frees; null does nothing.
void unbind_plugin_instance(AraPlugInBinding* binding);
// A new rate publishes at once (without resampling) and asks for a render.
void set_ara_sample_rate(AraPlugInBinding* binding, double rate);
// The bound document while its controller is registered.
std::shared_ptr<AraDocumentState> find_ara_controller(const AraPlugInBinding* binding);
// The bound editor ran a document-changing command.
void notify_ara_document_edited(AraDocumentState& state, AraDocumentController* controller);

// The audio thread's block: outputs zeroed, then every snapshot entry that
// overlaps the block added. No lock, no allocation.
void render_playback_regions(AraPlugInBinding& binding, std::span<const std::span<float>> outputs,
                             std::int64_t position, double host_rate, bool playing);

// Trace lines of the statistics.
void trace_process_stats(std::string_view word);
void trace_binding_stats(const AraPlugInBinding& binding, std::string_view label);

// The process-wide playback statistics (overwritten by whichever instance
// renders last).
struct AraProcessStats {
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> playing_blocks{0};
  std::atomic<std::uint64_t> written_blocks{0};
  std::atomic<std::uint64_t> regions{0};
  std::atomic<std::uint64_t> region_audio_samples{0};
  std::atomic<std::int64_t> last_pos{0};
  std::atomic<std::uint64_t> host_rate{0};
  std::atomic<std::uint64_t> out_channels{0};
  std::atomic<std::uint32_t> out_peak{0};  // bits of a float
};
AraProcessStats& ara_process_stats();

}  // namespace nv::ara
