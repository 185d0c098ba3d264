/*
 * Builds a playback engine together with the worker's end of its transfer capture, and gives the
 * editor its view of the engine. The bridge owns nothing beyond a shared handle and the ARA flag:
 * transport readings, peaks and the revision go through single atomics, previews through the
 * monitor and preview channels, and only the tempo events and the record-arm switch need a mutex.
 * A document edit is announced by raising the requested revision.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <utility>

#include "commands/server/transfer_folder.hpp"

namespace nv {

namespace {

// Queues between the audio thread and the worker: 8 recordings each way and
// 64 free blocks (about 43 s of stereo at 48 kHz between two worker passes).
constexpr std::size_t kRecordingQueueCapacity = 8;
constexpr std::size_t kFreeBlockSlots = 64;

// Takes a peak, leaving 0 in its place.
void swap_out(std::atomic<float>& peak, float& out) {
  // Reading and clearing are one atomic step; a separate load and store could wipe a peak the
  // audio thread raised in between.
  out = peak.exchange(0.0f);
}

}  // namespace

NewEngine new_engine(std::uint32_t sample_rate) {
  auto shared = std::make_shared<EngineShared>();
  shared->project = new_project_state(sample_rate);
  shared->sample_rate.store(sample_rate);
  // No lock is taken for the folder or the project, as no other thread can have this object yet.
  shared->transfer_folder = transfer_dir();
  TransferPair transfer = new_transfer_capture(kRecordingQueueCapacity, kFreeBlockSlots);
  NewEngine out;
  out.engine.monitor_voice = new_monitor_voice();
  out.engine.capture = std::move(transfer.capture);
  out.engine.shared = std::move(shared);
  out.link = std::move(transfer.link);
  return out;
}

void set_channel_name(EngineShared& shared, std::string name) {
  std::lock_guard lock(shared.channel_name_mutex);
  shared.channel_name = std::move(name);
}

// --- the editor shell's view ------------------------------------------------------

std::int64_t EngineBridge::playhead() const {
  return shared_->host_position.load();
}

bool EngineBridge::is_playing() const {
  return shared_->rolling.load();
}

std::optional<double> EngineBridge::host_tempo() const {
  const double tempo = shared_->host_tempo.load();
  // A NaN tempo fails this test too and counts as none.
  if (tempo > 0.0) return tempo;
  return std::nullopt;
}

std::vector<std::pair<double, double>> EngineBridge::host_tempo_entries() {
  std::vector<HostTempoEvent> taken;
  {
    std::lock_guard lock(shared_->host_tempo_events_mutex);
    // Swapping keeps the lock to a few pointer moves; the converting and allocating below run
    // without it, so whoever records tempos is not held up.
    taken.swap(shared_->host_tempo_events);
  }
  std::vector<std::pair<double, double>> out;
  out.reserve(taken.size());
  for (const HostTempoEvent& e : taken) out.emplace_back(static_cast<double>(e.position), e.bpm);
  return out;
}

void EngineBridge::document_changed() {
  shared_->requested_revision.fetch_add(1);
}

void EngineBridge::set_transfer(bool on) {
  // The mutex is not recursive, so a caller must not already hold this engine's project lock.
  std::lock_guard lock(shared_->project_mutex);
  shared_->project.transport.recording = on;
}

bool EngineBridge::transfer_enabled(const ProjectState& editor_state) const {
  // Without ARA the editor shows the engine's own project, which it holds
  // locked already; bound to ARA it shows another one.
  if (!ara_) return editor_state.transport.recording;
  std::lock_guard lock(shared_->project_mutex);
  return shared_->project.transport.recording;
}

void EngineBridge::preview(const NotePreviewRequest& request) {
  switch (request.kind) {
    case NotePreviewRequest::Kind::audition:
      monitor_audition_note(shared_->monitor, request.note_id);
      break;
    case NotePreviewRequest::Kind::pitch_shift:
      monitor_set_pitch_shift(shared_->monitor, request.pitch_shift);
      break;
    case NotePreviewRequest::Kind::stop:
      monitor_stop(shared_->monitor);
      break;
  }
}

void EngineBridge::audition_pitches(std::span<const double> frequencies) {
  post_preview_sequence(shared_->preview, frequencies);
}

void EngineBridge::audition_chord(std::span<const double> frequencies) {
  post_preview_chord(shared_->preview, frequencies);
}

MeterPeaks EngineBridge::take_meter_peaks() {
  MeterPeaks out;
  swap_out(shared_->peak_left, out.left);
  swap_out(shared_->peak_right, out.right);
  return out;
}

}  // namespace nv
