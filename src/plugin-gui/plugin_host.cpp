#include "plugin-gui/plugin_host.hpp"

#include <algorithm>
#include <mutex>
#include <variant>

#include "ara/binding.hpp"
#include "engine/monitor.hpp"

namespace nv::plugin {

namespace {
// The preview holds at most this many pitches.
constexpr std::size_t max_audition_pitches = 64;
}  // namespace

PluginHost::PluginHost(std::shared_ptr<EngineShared> engine,
                       std::shared_ptr<ara::AraDocumentState> document, void* controller)
    : engine_(engine),
      bridge_(std::move(engine), document != nullptr),
      document_(std::move(document)),
      controller_(controller) {}

std::int64_t PluginHost::playhead() {
  return bridge_.playhead();
}
bool PluginHost::is_playing() {
  return bridge_.is_playing();
}

void PluginHost::document_changed() {
  bridge_.document_changed();
  if (document_)
    ara::notify_ara_document_edited(*document_,
                                    static_cast<ara::AraDocumentController*>(controller_));
}

bool PluginHost::transfer_enabled(const ProjectState& editor_project) {
  return bridge_.transfer_enabled(editor_project);
}
void PluginHost::set_transfer(bool on) {
  bridge_.set_transfer(on);
}
std::optional<double> PluginHost::host_tempo() {
  return bridge_.host_tempo();
}

std::vector<ui::HostTempoEntry> PluginHost::host_tempo_entries() {
  std::vector<ui::HostTempoEntry> out;
  for (const auto& [position, bpm] : bridge_.host_tempo_entries())
    out.emplace_back(static_cast<std::int64_t>(position), bpm);
  return out;
}

void PluginHost::audition_pitches(std::span<const double> hz) {
  bridge_.audition_pitches(hz.first(std::min(hz.size(), max_audition_pitches)));
}
void PluginHost::audition_chord(std::span<const double> hz) {
  bridge_.audition_chord(hz.first(std::min(hz.size(), max_audition_pitches)));
}
void PluginHost::preview(const ui::MonitorRequest& request) {
  NotePreviewRequest r;
  if (const auto* note = std::get_if<ui::MonitorNote>(&request)) {
    r.kind = NotePreviewRequest::Kind::audition;
    r.note_id = note->note_id;
  } else if (const auto* shift = std::get_if<ui::MonitorShift>(&request)) {
    r.kind = NotePreviewRequest::Kind::pitch_shift;
    r.pitch_shift = static_cast<float>(shift->cents);
  } else {
    r.kind = NotePreviewRequest::Kind::stop;
  }
  bridge_.preview(r);
  if (document_ && r.kind != NotePreviewRequest::Kind::stop) render_document_excerpt();
}

// The engine's worker renders excerpts from the engine's project; a window on
// an ARA document auditions the document's notes, which that worker does not
// see. The excerpt is rendered here instead, from the document's project,
// which the editor holds locked while it asks (the stand-in below is the lock
// the render would otherwise take). When the worker took the request first
// (and found no such note in its own project) it is asked for once more.
void PluginHost::render_document_excerpt() {
  MonitorSlot& slot = engine_->monitor;
  std::mutex held;
  if (update_monitor_audio(slot, held, document_->project)) return;
  if (!slot.enabled.load(std::memory_order_acquire)) return;
  slot.request_counter.fetch_add(1, std::memory_order_release);
  (void)update_monitor_audio(slot, held, document_->project);
}

std::optional<std::pair<float, float>> PluginHost::take_meter_peaks() {
  const MeterPeaks p = bridge_.take_meter_peaks();
  return std::pair{p.left, p.right};
}

std::mutex& PluginHost::project_mutex() {
  return document_ ? document_->project_mutex : engine_->project_mutex;
}
ProjectState& PluginHost::project() {
  return document_ ? document_->project : engine_->project;
}

}  // namespace nv::plugin
