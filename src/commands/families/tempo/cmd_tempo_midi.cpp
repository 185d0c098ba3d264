// "tempo.import_midi": the project tempo map (and first time signature) of a
// Standard MIDI File.

#include <span>
#include <string>

#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/tempo/midi.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_tempo {

namespace {

// The tempo the file runs at before its first set-tempo event.
constexpr double kMidiDefaultBpm = 120.0;

}  // namespace

CommandOutcome<TempoChangesResult> handle_tempo_import_midi(ProjectState& state, PathArg args) {
  auto bytes = read_named_file(args.path, FileKind::midi, state.file_access);
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  const auto file = midi::read_tempo_map(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!file) return std::unexpected(CommandError::failed(file.error()));
  const std::vector<midi::TempoEvent>& events = file->events;
  if (events.empty()) return std::unexpected(CommandError::failed("the file has no tempo events"));
  // The signature follows the rules of "tempo.set_time_signature".
  const auto& sig = file->signature;
  if (sig && (sig->numerator < 1 || sig->numerator > 64 || sig->exponent > 6))
    return std::unexpected(CommandError::failed("bad time signature"));

  Document& doc = state.document;
  const double sr = doc.sample_rate;
  TempoMap map;
  map.points.clear();
  // Until its first set-tempo event a file runs at 120 bpm: that event lands
  // at its own tick, beat 0 at sample 0.
  double sample = 0.0;
  if (events.front().beat > 0.0) {
    map.points.push_back(TempoPoint{0.0, 0.0});
    sample = events.front().beat * 60.0 * sr / kMidiDefaultBpm;
  }
  map.points.push_back(TempoPoint{events.front().beat, sample});
  for (std::size_t j = 1; j < events.size(); ++j) {
    sample += (events[j].beat - events[j - 1].beat) * 60.0 * sr / events[j - 1].bpm;
    map.points.push_back(TempoPoint{events[j].beat, sample});
  }
  map.points.push_back(
      TempoPoint{events.back().beat + 4.0, sample + sr * 240.0 / events.back().bpm});
  map.bpm = events.front().bpm;
  map.sample_rate = doc.sample_rate;
  map.free = false;
  map.origin.reset();
  doc.tempo = std::move(map);
  doc.host_context.tempo = false;
  if (sig) {
    set_time_signature_user(doc.time_signatures, 0, sig->numerator, 1u << sig->exponent);
    doc.host_context.meter = false;
  }
  return TempoChangesResult{events.size()};
}

}  // namespace nv::cmd_tempo
