/*
 * Turns project data into the short texts, command arguments and visibility flags that the header
 * chips need, without changing the project. The algorithm label and the menu arguments both start
 * from header_source_id, which keeps the command on the source the chip describes. The key and
 * meter texts first convert the playhead from samples to beats through the tempo map.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/document/document.hpp"
#include "model/music/chord_key.hpp"
#include "ui/shell/header_bar.hpp"

namespace nv::ui {

std::string fixed2(double v) {
  char buf[64];
  // snprintf cuts off and terminates a number too long for the buffer, so a huge value gives
  // shortened text and no overrun.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::optional<std::uint32_t> header_source_id(const ProjectState& project) {
  const Document& doc = project.document;
  if (!doc.selection.empty())
    if (auto found = find_note_with_source(doc, doc.selection.front())) return found->source;
  if (doc.sources.empty()) return std::nullopt;
  return doc.sources.front().id;
}

std::string current_algorithm_label(const ProjectState& project) {
  auto id = header_source_id(project);
  const Source* source = id ? find_source(project.document, *id) : nullptr;
  if (!source) return "None";
  for (const AlgorithmRow& row : kAlgorithmRows)
    if (row.value == source->algorithm) return std::string(row.display);
  // Also reached when the source's algorithm has no row in the menu table.
  return "None";
}

json::Value algorithm_menu_args(const ProjectState& project, const AlgorithmRow& row) {
  json::Value args = {{"algorithm", row.name}};
  // The key is added only for a source that exists, so without one the command carries the
  // algorithm alone.
  if (auto id = header_source_id(project); id && find_source(project.document, *id))
    args["source"] = *id;
  return args;
}

std::string key_label(std::uint8_t tonic, KeyMode mode) {
  return std::string(pitch_class_name(tonic)) + " " + std::string(key_mode_name(mode));
}

namespace {
// A playhead before the start counts as sample 0, so the key and meter lookups get the beat of the
// song's start.
double playhead_beat(const ProjectState& project, std::int64_t playhead) {
  return tempo_map_sample_to_beat(project.document.tempo,
                                  static_cast<double>(std::max<std::int64_t>(playhead, 0)));
}
}  // namespace

std::string header_key_text(const ProjectState& project, std::int64_t playhead) {
  const Document& doc = project.document;
  if (doc.keys.empty()) return "No key";
  const double beat = playhead_beat(project, playhead);
  const KeySpan* key = nullptr;
  for (const KeySpan& k : doc.keys)
    if (k.start_beat <= beat && beat < k.end_beat) {
      key = &k;
      break;
    }
  if (!key) key = &doc.keys.front();
  return key_label(key->tonic, key->mode);
}

TempoTexts header_tempo_texts(const ProjectState& project, std::int64_t playhead, bool with_hover) {
  TempoTexts t;
  const TempoMap& map = project.document.tempo;
  t.song = tempo_map_median_bpm(map);
  t.local = tempo_map_bpm_at_sample(map, static_cast<double>(playhead));
  if (!with_hover) return t;
  // The texts show two decimals, so tempos closer than 0.005 count as equal: 120.000 and 120.004
  // give one line, 120.00 and 120.01 give two.
  if (std::abs(t.song - t.local) < 0.005)
    t.hover = "Song tempo " + fixed2(t.song) + " BPM";
  else
    t.hover = "Song tempo " + fixed2(t.song) + " BPM (median of the tempo map)\nAt the playhead " +
              fixed2(t.local) + " BPM";
  return t;
}

std::string header_meter_text(const ProjectState& project, std::int64_t playhead) {
  const Document& doc = project.document;
  const double beat = playhead_beat(project, playhead);
  // Signatures are looked up by bar, not by beat, so the beat has to be converted to its bar
  // first.
  const BarPosition bar = time_signature_beat_to_bar(doc.time_signatures, beat);
  const TimeSignature sig = time_signature_at(doc.time_signatures, bar.bar);
  return std::to_string(sig.numerator) + "/" + std::to_string(sig.denominator);
}

HeaderChips header_chips_for_width(float w) {
  HeaderChips c;
  // Written as a negation so that a NaN width also yields no chips. At exactly 330 the key chip
  // shows but the tempo chip does not.
  if (!(w >= 120.0f)) return c;
  c.algorithm = true;
  c.key = w > 220.0f;
  c.tempo = w > 330.0f;
  c.meter = w > 420.0f;
  return c;
}

}  // namespace nv::ui
