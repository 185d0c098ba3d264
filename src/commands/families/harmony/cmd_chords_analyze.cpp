// "chords.analyze" and "keys.analyze": the settings with the call's
// overrides, the notes to analyse, the audio evidence of the first source,
// and the tracks rebuilt from what the decoders answer.
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/harmony/audio_chords.hpp"
#include "analysis/harmony/chord_model.hpp"
#include "analysis/harmony/chords.hpp"
#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/harmony_json.hpp"
#include "analysis/harmony/keys.hpp"
#include "analysis/harmony/tuning_offset.hpp"
#include "commands/families/harmony/cmd_chords.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_chords {

namespace {

CommandError bad_config(std::string_view message) {
  return CommandError::invalid_arguments("bad config: " + std::string(message));
}

// Lays `overrides` over `target`: objects key by key, any other value
// replacing what it lies over (arrays whole). A key the settings do not have
// is refused, naming its dotted path: the reader would pass over it, and a
// misspelt setting would then change nothing without a word.
std::expected<void, CommandError> merge_overrides(json::Value& target, const json::Value& overrides,
                                                  const std::string& prefix) {
  if (!target.is_object() || !overrides.is_object()) {
    target = overrides;
    return {};
  }
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
    auto at = target.find(it.key());
    if (at == target.end()) return std::unexpected(bad_config("no harmony setting " + path));
    if (auto r = merge_overrides(*at, it.value(), path); !r) return r;
  }
  return {};
}

// The effective harmony settings with the call's overrides.
std::expected<HarmonyConfig, CommandError> command_harmony_config(const ProjectState& state,
                                                                  const json::Value& config) {
  if (config.is_null()) return state.harmony;
  auto encoded = encode_harmony_config(state.harmony);
  if (!encoded) return std::unexpected(bad_config(encoded.error().message));
  if (auto merged = merge_overrides(*encoded, config, {}); !merged)
    return std::unexpected(std::move(merged.error()));
  auto decoded = decode_harmony_config(std::move(*encoded));
  if (!decoded) return std::unexpected(bad_config(decoded.error().message));
  return std::move(*decoded);
}

struct AnalysedNote {
  std::uint32_t source = 0;
  const Note* note = nullptr;
};

// The notes of `select`; without it the selection in its order, or every
// note when nothing is selected. Ids that name no note are passed over.
std::expected<std::vector<AnalysedNote>, CommandError> notes_for_analysis(
    const ProjectState& state, const std::optional<std::string>& select) {
  std::vector<std::uint64_t> ids;
  if (select || state.document.selection.empty()) {
    auto resolved = resolve_select(state, select ? *select : "all");
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    ids = std::move(*resolved);
  } else {
    ids = state.document.selection;
  }
  // Every note by id once (the first of an id in document order, as a
  // lookup finds it): looking each id up in turn walks the whole document
  // per note.
  std::unordered_map<std::uint64_t, AnalysedNote> by_id;
  for (const Source& s : state.document.sources)
    for (const Note& n : s.notes) by_id.try_emplace(n.id, AnalysedNote{s.id, &n});
  std::vector<AnalysedNote> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids)
    if (const auto found = by_id.find(id); found != by_id.end()) out.push_back(found->second);
  return out;
}

std::vector<const Note*> note_refs(const std::vector<AnalysedNote>& notes) {
  std::vector<const Note*> refs;
  refs.reserve(notes.size());
  for (const AnalysedNote& n : notes) refs.push_back(n.note);
  return refs;
}

std::int64_t timeline_offset(const Document& doc) {
  return doc.sources.empty() ? 0 : source_timeline_offset(doc, doc.sources.front().id);
}

struct AudioEvidence {
  ChromaFrames chroma;
  std::vector<ChromaVector> blended;
  std::uint32_t sample_rate = 0;
  bool single_voice = false;
};

// The chroma of the first source's audio, on the tuning of its own spectral
// peaks, with the notes' pitch classes blended in for a single voice; none
// with `select`, without sources, with the audio switched off or not loaded.
// The peaks, not the notes' estimate: a chord source's notes come from a
// percussive or polyphonic detection that names few of them, often none off
// the grid, and one wrong by 85 cents named every chord a semitone off.
std::optional<AudioEvidence> prepare_audio_chroma(const ProjectState& state, NoteRefs notes,
                                                  bool select_absent, const HarmonyConfig& cfg) {
  const Document& doc = state.document;
  if (!select_absent || doc.sources.empty() || !cfg.use_audio) return std::nullopt;
  const Source& first = doc.sources.front();
  const auto audio = shared_source_audio(state, first.id);
  if (!audio) return std::nullopt;
  AudioEvidence ev;
  ev.sample_rate = audio->sample_rate;
  const std::vector<float> mono = average_channels(audio->channels);
  const double tuning = spectral_tuning_cents(mono, audio->sample_rate);
  ev.chroma =
      compute_chroma(mono, audio->sample_rate, chroma_config_for_tuning(cfg.chroma, tuning));
  ev.single_voice = first.algorithm == Algorithm::melodic ||
                    chroma_tonal_strength(ev.chroma, cfg.min_energy_share) >= cfg.monophonic_share;
  const std::vector<ChromaVector> evidence = note_pitch_class_evidence(notes, ev.chroma);
  ev.blended =
      blend_note_evidence_into_chroma(ev.chroma, evidence, ev.single_voice ? cfg.note_weight : 0.0);
  return ev;
}

// The classifier's features of the analysed audio, replacing the file the
// settings name. The path is the caller's to name like any other file (an
// agent stays inside its folders); a file that cannot be written costs the
// analysis nothing but a line on standard error.
void write_features(const ProjectState& state, const AudioEvidence& ev, const HarmonyConfig& cfg) {
  const ChordFeatureDump dump = chord_feature_dump(ev.chroma, ev.blended, ev.sample_rate, cfg);
  auto written = write_chord_features(cfg.features_path, dump, state.file_access);
  if (written) return;
  // The layer's messages name the path already.
  std::string_view why = written.error();
  const std::string named = cfg.features_path + ": ";
  if (why.starts_with(named)) why.remove_prefix(named.size());
  std::fprintf(stderr, "features not written to %s: %.*s\n", cfg.features_path.c_str(),
               static_cast<int>(why.size()), why.data());
}

// Chord changes snap to beats when the first source's beat analysis is
// confident enough.
bool snap_to_beats(const Document& doc, const HarmonyConfig& cfg) {
  if (doc.sources.empty() || !doc.sources.front().detection) return false;
  const Beats* beats = detection_beats(*doc.sources.front().detection);
  return beats && beats->confidence >= cfg.snap_min_confidence;
}

CommandOutcome<AnalyzeResult> handle_chords_analyze(ProjectState& state, Analyze args) {
  auto cfg = command_harmony_config(state, args.config);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  auto notes = notes_for_analysis(state, args.select);
  if (!notes) return std::unexpected(std::move(notes.error()));
  Document& doc = state.document;
  const std::vector<const Note*> refs = note_refs(*notes);
  const std::int64_t offset = timeline_offset(doc);
  const auto audio = prepare_audio_chroma(state, refs, !args.select, *cfg);
  std::vector<ChordSpan> spans;
  if (!audio) {
    spans = detect_chords_from_notes(refs, doc.tempo, offset, *cfg);
  } else {
    if (!cfg->features_path.empty()) write_features(state, *audio, *cfg);
    const bool snap = snap_to_beats(doc, *cfg);
    const HarmonyConfig used = audio->single_voice ? harmony_config_with_overrides(*cfg) : *cfg;
    spans = detect_chords_from_audio(audio->chroma, audio->blended, doc.tempo, offset, snap, used);
  }
  doc.chords = std::move(spans);
  doc.host_context.chords = false;
  AnalyzeResult out{doc.chords.size(), {}};
  out.symbols.reserve(doc.chords.size());
  for (const ChordSpan& s : doc.chords) out.symbols.push_back(chord_symbol(s.chord));
  return out;
}

// The melodic-notes road is taken when every note lies in a melodic source.
bool all_melodic(const Document& doc, const std::vector<AnalysedNote>& notes) {
  if (notes.empty() || doc.sources.empty()) return false;
  for (const AnalysedNote& n : notes) {
    const Source* s = find_source(doc, n.source);
    if (!s || s->algorithm != Algorithm::melodic) return false;
  }
  return true;
}

// Keys from the notes of melodic sources alone: each note read against its
// own source's tuning offset (estimated once per source, not once per note:
// an estimate walks all the source's notes), on a one-second beat, the keys'
// beats then taken back onto the project's tempo map.
std::vector<KeySpan> melodic_keys(const ProjectState& state, const std::vector<AnalysedNote>& notes,
                                  bool church, const HarmonyConfig& cfg) {
  const Document& doc = state.document;
  std::map<std::uint32_t, double> tuning;
  std::vector<double> per_note;
  per_note.reserve(notes.size());
  for (const AnalysedNote& n : notes) {
    auto [at, fresh] = tuning.try_emplace(n.source, 0.0);
    if (fresh) {
      const Source* s = find_source(doc, n.source);
      if (s && s->detection)
        at->second =
            estimate_tuning_offset(*s->detection, s->notes.to_vector(), 0.0, state.detect.tuning)
                .cents;
    }
    per_note.push_back(at->second);
  }
  std::vector<KeySpan> keys =
      detect_keys_for_melodic_notes(note_refs(notes), per_note, doc.reference_pitch,
                                    doc.sample_rate, timeline_offset(doc), church, cfg);
  const double rate = static_cast<double>(doc.sample_rate);
  for (KeySpan& k : keys) {
    k.start_beat = tempo_map_sample_to_beat(doc.tempo, k.start_beat * rate);
    k.end_beat = tempo_map_sample_to_beat(doc.tempo, k.end_beat * rate);
  }
  return keys;
}

CommandOutcome<KeysResult> handle_keys_analyze(ProjectState& state, AnalyzeKeys args) {
  auto cfg = command_harmony_config(state, args.config);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  auto notes = notes_for_analysis(state, args.select);
  if (!notes) return std::unexpected(std::move(notes.error()));
  Document& doc = state.document;
  KeysResult out;
  std::vector<KeySpan> keys;
  if (cfg->key_from_notes_for_melodic && all_melodic(doc, *notes)) {
    keys = melodic_keys(state, *notes, args.church_modes, *cfg);
    out.path = "notes";
  } else {
    const std::vector<const Note*> refs = note_refs(*notes);
    const std::int64_t offset = timeline_offset(doc);
    if (const auto audio = prepare_audio_chroma(state, refs, !args.select, *cfg)) {
      const HarmonyConfig used = audio->single_voice ? harmony_config_with_overrides(*cfg) : *cfg;
      keys = detect_keys_from_audio(audio->chroma, audio->blended, doc.tempo, offset,
                                    args.church_modes, used);
    } else {
      keys = detect_keys_from_notes(refs, doc.tempo, offset, args.church_modes, *cfg);
    }
  }
  doc.keys = std::move(keys);
  doc.host_context.keys = false;
  out.keys.reserve(doc.keys.size());
  for (const KeySpan& k : doc.keys)
    out.keys.push_back(std::string(pitch_class_name(k.tonic)) + " " +
                       std::string(key_mode_display_name(k.mode)));
  return out;
}

}  // namespace

namespace detail {

CommandRows analysis_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_chords_analyze>(
          "chords.analyze",
          "Analyze Chords: build the Chord Track. Without `select` the source audio is analysed "
          "(chroma, major and minor triads, Viterbi); with `select` only those notes are. "
          "`config` overrides HarmonyConfig settings.",
          Effect::document),
      make_command<&handle_keys_analyze>(
          "keys.analyze",
          "Analyze Keys: build the Key Track from the source audio and decoded chords (or the "
          "selected notes). `church_modes` adds the modal candidates. `config` overrides "
          "HarmonyConfig settings.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_chords
