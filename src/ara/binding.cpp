/*
 * Connects a plug-in instance to an ARA document controller and mixes the rendered audio of its
 * playback regions into the host's output blocks. The host edits a binding's region lists through
 * callback tables, and changes to the playback list publish new snapshots and ask for a render.
 * render_playback_regions reads only the published snapshot, not the lists, so an edit reaches the
 * sound through publication. A binding must be made by bind_to_document_controller and ended by
 * unbind_plugin_instance, which also keep the document state's binding list in step. Counters are
 * kept both per binding and for the whole process.
 */
#include "ara/binding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ara/factory.hpp"
#include "ara/render.hpp"
#include "ara/selection.hpp"
#include "ara/trace_text.hpp"

namespace nv::ara {

namespace {

// Undoes the casts in bind_to_document_controller: every ref given to the host is the binding's
// own address, so one conversion serves all roles.
AraPlugInBinding* binding_of(const void* ref) {
  return reinterpret_cast<AraPlugInBinding*>(const_cast<void*>(ref));
}

// A region added twice is listed once, so a single removal is enough to drop it.
void add_region(std::mutex& m, std::vector<ARAPlaybackRegionRef>& list, ARAPlaybackRegionRef r) {
  std::lock_guard lock(m);
  if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

void remove_region(std::mutex& m, std::vector<ARAPlaybackRegionRef>& list, ARAPlaybackRegionRef r) {
  std::lock_guard lock(m);
  std::erase(list, r);
}

// After a change of the played regions or the rate: the new set plays from
// the next block with what is rendered, then a render is asked for.
void refresh(AraPlugInBinding& b) {
  if (b.controller == nullptr) return;
  publish_region_snapshots(*b.controller, false);
  request_ara_render(*b.controller);
}

// The list's lock is released when add_region returns, before refresh publishes and asks for a
// render.
void ext_set_region(ARAPlugInExtensionRef ref, ARAPlaybackRegionRef region) {
  AraPlugInBinding& b = *binding_of(ref);
  add_region(b.regions_mutex, b.regions, region);
  refresh(b);
}
void ext_remove_region(ARAPlugInExtensionRef ref, ARAPlaybackRegionRef region) {
  AraPlugInBinding& b = *binding_of(ref);
  remove_region(b.regions_mutex, b.regions, region);
  refresh(b);
}
// The cast between ref types works because both refs hold the same binding address.
void playback_add(ARAPlaybackRendererRef ref, ARAPlaybackRegionRef region) {
  ara_trace("playback_renderer_add_region");
  ext_set_region(reinterpret_cast<ARAPlugInExtensionRef>(ref), region);
}
void playback_remove(ARAPlaybackRendererRef ref, ARAPlaybackRegionRef region) {
  ext_remove_region(reinterpret_cast<ARAPlugInExtensionRef>(ref), region);
}
// Editor regions live in their own list under their own mutex, and changing them neither publishes
// a snapshot nor asks for a render.
void editor_add(ARAEditorRendererRef ref, ARAPlaybackRegionRef region) {
  AraPlugInBinding& b = *binding_of(ref);
  add_region(b.editor_regions_mutex, b.editor_regions, region);
}
void editor_remove(ARAEditorRendererRef ref, ARAPlaybackRegionRef region) {
  AraPlugInBinding& b = *binding_of(ref);
  remove_region(b.editor_regions_mutex, b.editor_regions, region);
}
void editor_sequence(ARAEditorRendererRef, ARARegionSequenceRef) {}
void view_selection(ARAEditorViewRef ref, const ARAViewSelection* selection) {
  AraPlugInBinding& b = *binding_of(ref);
  // The binding keeps a raw controller pointer that may outlast the controller, so it is checked
  // against the live ones before it is dereferenced.
  if (b.controller != nullptr && is_live_ara_controller(b.controller))
    ara_notify_selection(*b.controller, selection);
}
void view_hide(ARAEditorViewRef, ARASize, const ARARegionSequenceRef[]) {}

// The tables have static lifetime because each binding's extension stores their addresses.
const ARAPlugInExtensionInterface extension_table = {sizeof(ARAPlugInExtensionInterface),
                                                     &ext_set_region, &ext_remove_region};
const ARAPlaybackRendererInterface playback_table = {sizeof(ARAPlaybackRendererInterface),
                                                     &playback_add, &playback_remove};
const ARAEditorRendererInterface editor_table = {sizeof(ARAEditorRendererInterface), &editor_add,
                                                 &editor_remove, &editor_sequence,
                                                 &editor_sequence};
const ARAEditorViewInterface view_table = {sizeof(ARAEditorViewInterface), &view_selection,
                                           &view_hide};

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3). Casting NaN or an out-of-range double
// to an integer is undefined, so those become 0 or the nearest limit first. The upper literal
// rounds to 2^63 as a double, which is why the test is >=.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The negated test sends NaN to 0 along with zero and negative rates; fractions are cut, so
// 44100.5 gives 44100.
std::uint64_t rate_word(double rate) {
  if (!(rate > 0.0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

// Differs from plain addition only for a negative zero written onto zero, which keeps its sign.
void add_sample(float& out, float v) {
  if (out == 0.0f)
    out = v;
  else
    out += v;
}

}  // namespace

// One instance for the whole process, created on first use and shared by all bindings.
AraProcessStats& ara_process_stats() {
  static AraProcessStats stats;
  return stats;
}

// Returns null when the controller is not live. Otherwise the binding is heap-allocated and must
// be released through unbind_plugin_instance.
AraPlugInBinding* bind_to_document_controller(ARADocumentControllerRef ref, std::uint32_t roles) {
  ara_trace(trace_text("bind roles=", roles));
  AraDocumentController* controller = controller_of(ref);
  if (!is_live_ara_controller(controller)) return nullptr;
  auto* b = new AraPlugInBinding;
  b->controller = controller;
  // Shared ownership keeps the state, and its bindings mutex, usable at unbind even if the
  // controller has gone.
  b->state = controller->state;
  b->roles = roles;
  auto* self = reinterpret_cast<ARAPlugInExtensionRef>(b);
  b->extension.structSize = sizeof(ARAPlugInExtensionInstance);
  b->extension.plugInExtensionRef = self;
  b->extension.plugInExtensionInterface = &extension_table;
  if ((roles & kARAPlaybackRendererRole) != 0) {
    b->extension.playbackRendererRef = reinterpret_cast<ARAPlaybackRendererRef>(b);
    b->extension.playbackRendererInterface = &playback_table;
  }
  if ((roles & kARAEditorRendererRole) != 0) {
    b->extension.editorRendererRef = reinterpret_cast<ARAEditorRendererRef>(b);
    b->extension.editorRendererInterface = &editor_table;
  }
  if ((roles & kARAEditorViewRole) != 0) {
    b->extension.editorViewRef = reinterpret_cast<ARAEditorViewRef>(b);
    b->extension.editorViewInterface = &view_table;
  }
  AraDocumentState& state = *controller->state;
  // Listed last, so whoever walks the list under this mutex finds the binding fully filled in.
  std::lock_guard lock(state.bindings_mutex);
  state.bindings.push_back(b);
  return b;
}

void unbind_plugin_instance(AraPlugInBinding* b) {
  if (b == nullptr) return;
  trace_binding_stats(*b, "unbind");
  // Unlisted from the document's own state, not only while its controller is
  // listed: a controller being destroyed is unlisted before its worker stops,
  // and that worker walks the bindings until then.
  if (b->state) {
    std::lock_guard lock(b->state->bindings_mutex);
    std::erase(b->state->bindings, b);
  }
  // Deleted only after it is unlisted, so a later walk of the list cannot reach it.
  delete b;
}

void set_ara_sample_rate(AraPlugInBinding* b, double rate) {
  if (b == nullptr) return;
  const double old = b->host_rate.exchange(rate);
  // Comparing bits lets a repeated NaN count as unchanged, which == would not. Going from 44100 to
  // 48000 refreshes; setting 48000 again does nothing.
  if (std::bit_cast<std::uint64_t>(old) == std::bit_cast<std::uint64_t>(rate)) return;
  if (!is_live_ara_controller(b->controller)) return;
  refresh(*b);
}

// The stored pointer is dereferenced only after it is found in the list, under the list's mutex.
// The returned shared pointer then keeps the state alive without that lock.
std::shared_ptr<AraDocumentState> find_ara_controller(const AraPlugInBinding* b) {
  if (b == nullptr) return nullptr;
  std::lock_guard list(ara_controller_list().mutex);
  const auto& live = ara_controller_list().controllers;
  if (std::find(live.begin(), live.end(), b->controller) == live.end()) return nullptr;
  return b->controller->state;
}

// The changed flag is set even when the controller is no longer listed. The list's mutex stays
// held through the render request, so the controller cannot be unlisted between the search and the
// call.
void notify_ara_document_edited(AraDocumentState& state, AraDocumentController* controller) {
  state.document_changed.store(true);
  std::lock_guard list(ara_controller_list().mutex);
  const auto& live = ara_controller_list().controllers;
  if (std::find(live.begin(), live.end(), controller) != live.end())
    request_ara_render(*controller);
}

// Outputs are cleared first, so a stopped transport or a block without regions gives silence.
// Every output must be at least as long as the first, whose size sets the frame count.
void render_playback_regions(AraPlugInBinding& b, std::span<const std::span<float>> outputs,
                             std::int64_t position, double rate, bool playing) {
  AraProcessStats& stats = ara_process_stats();
  for (const auto& o : outputs) std::fill(o.begin(), o.end(), 0.0f);
  b.blocks.fetch_add(1, std::memory_order_relaxed);
  stats.blocks.fetch_add(1, std::memory_order_relaxed);
  if (!playing) return;
  b.playing_blocks.fetch_add(1, std::memory_order_relaxed);
  stats.playing_blocks.fetch_add(1, std::memory_order_relaxed);
  stats.out_channels.store(outputs.size(), std::memory_order_relaxed);
  // The snapshot is in use from here until read.end(); nothing may touch snap after that call.
  HazardRead<RegionSnapshot> read(b.snapshots);
  const RegionSnapshot& snap = *read;
  stats.regions.store(snap.regions.size(), std::memory_order_relaxed);
  stats.region_audio_samples.store(
      !snap.regions.empty() && snap.regions[0].channels && !snap.regions[0].channels->empty()
          ? (*snap.regions[0].channels)[0].size()
          : 0,
      std::memory_order_relaxed);
  stats.last_pos.store(position, std::memory_order_relaxed);
  stats.host_rate.store(rate_word(rate), std::memory_order_relaxed);
  const std::int64_t n = outputs.empty() ? 0 : static_cast<std::int64_t>(outputs[0].size());
  for (const RenderedRegion& e : snap.regions) {
    // Start and end are rounded separately, so regions that meet at the same time share one sample
    // boundary. At 48000, start 1.0 and duration 0.5 give 48000 to 72000; a 512-frame block at
    // 47900 then covers 48000 to 48412, writing from out[100].
    const std::int64_t s0 = round_saturating(e.start_in_playback * rate);
    const std::int64_t e0 = round_saturating((e.start_in_playback + e.duration_in_playback) * rate);
    const std::int64_t lo = std::max(s0, position);
    const std::int64_t hi = std::min(e0, position + n);
    // Counted per overlapping region, before the audio check: two regions in one block add two,
    // and a region without channels still counts.
    if (hi > lo) {
      b.written_blocks.fetch_add(1, std::memory_order_relaxed);
      stats.written_blocks.fetch_add(1, std::memory_order_relaxed);
    }
    if (outputs.empty() || hi <= lo || !e.channels || e.channels->empty()) continue;
    const std::size_t c = e.channels->size();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      // Outputs beyond the source's channels repeat its last one, so mono feeds both sides of a
      // stereo pair.
      const std::vector<float>& src = (*e.channels)[std::min(i, c - 1)];
      const auto len = static_cast<std::int64_t>(src.size());
      float* out = outputs[i].data();
      if (e.sample_rate == rate) {
        // The lo - s0 term carries the read position across blocks: with a modification start of
        // 0.25 at 48000, k begins at 12000, and a block starting 412 frames into the region begins
        // at 12412.
        std::int64_t k = round_saturating(rate * e.start_in_modification) + (lo - s0);
        for (std::int64_t f = lo; f < hi; ++f, ++k)
          if (k >= 0 && k < len) add_sample(out[f - position], src[static_cast<std::size_t>(k)]);
      } else {
        for (std::int64_t f = lo; f < hi; ++f) {
          // Linear interpolation between rates: frame 100 at 48000 from 44100 audio with no offset
          // gives p = 91.875, so sample 91 plus 0.875 of the step to sample 92.
          const double p =
              (static_cast<double>(f - s0) / rate + e.start_in_modification) * e.sample_rate;
          // Also skips NaN. With the length test below, this guarantees that k is a valid index
          // before the cast.
          if (!(p >= 0.0)) continue;
          const double fl = std::floor(p);
          if (fl >= static_cast<double>(len)) continue;
          const auto k = static_cast<std::size_t>(fl);
          const float a = src[k];
          // The last sample has no successor, so it is held.
          const float bv = k + 1 < src.size() ? src[k + 1] : a;
          const float frac = static_cast<float>(p - fl);
          add_sample(out[f - position], frac * (bv - a) + a);
        }
      }
    }
  }
  float peak = 0.0f;
  for (const auto& o : outputs)
    for (float s : o)
      if (std::fabs(s) > peak) peak = std::fabs(s);  // NaN never compares above
  std::uint32_t seen = stats.out_peak.load(std::memory_order_relaxed);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
  // Raises the shared peak without a lock. A failed exchange reloads seen: if this block has 0.8
  // and another thread has just stored 0.9, the loop ends and 0.9 stays.
  while (std::bit_cast<float>(seen) < peak &&
         !stats.out_peak.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
  read.end();
}

// Each counter is loaded on its own, so values traced during playback may come from different
// blocks. The peak is stored as float bits and converted back here.
void trace_process_stats(std::string_view word) {
  const AraProcessStats& s = ara_process_stats();
  ara_trace(trace_text("process_stats at ", word, ": blocks=", s.blocks.load(),
                       " playing_blocks=", s.playing_blocks.load(), " regions=", s.regions.load(),
                       " region_audio_samples=", s.region_audio_samples.load(),
                       " last_pos=", s.last_pos.load(), " written_blocks=", s.written_blocks.load(),
                       " host_rate=", s.host_rate.load(), " out_channels=", s.out_channels.load(),
                       " out_peak=", std::bit_cast<float>(s.out_peak.load())));
}

void trace_binding_stats(const AraPlugInBinding& b, std::string_view label) {
  std::size_t regions = 0;
  {
    // Locking needs a non-const mutex, hence the cast; the lock covers only the count and is
    // released before tracing.
    std::lock_guard lock(const_cast<AraPlugInBinding&>(b).regions_mutex);
    regions = b.regions.size();
  }
  ara_trace(trace_text("instance ", trace_address(&b), " roles=", b.roles, " at ", label,
                       ": blocks=", b.blocks.load(), " playing_blocks=", b.playing_blocks.load(),
                       " written_blocks=", b.written_blocks.load(), " regions=", regions));
}

}  // namespace nv::ara
