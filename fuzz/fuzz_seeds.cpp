// Writes seed inputs for the fuzz targets into <dir>/<target>, the target's
// name without "read_" and "_fuzz": well-formed files from the product's own
// writers, so the fuzzer starts inside the formats instead of having to
// discover them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "commands/runtime/settings_json.hpp"
#include "commands/runtime/view_state_json.hpp"
#include "model/document/document.hpp"
#include "model/document/document_json.hpp"
#include "model/document/host_records.hpp"
#include "model/document/macro_settings_json.hpp"
#include "model/document/note_json.hpp"
#include "model/storage/analysis_sidecar.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/detection_store.hpp"
#include "model/storage/project_archive.hpp"

namespace {

void save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

std::shared_ptr<nv::DetectionData> detection(std::size_t frames) {
  auto d = std::make_shared<nv::DetectionData>();
  d->hop = 256;
  d->sample_rate = 44100;
  for (auto* c : {&d->pitch, &d->confidence, &d->rms, &d->flatness, &d->high_ratio, &d->flux}) {
    c->assign(frames, 0.5f);
  }
  d->events = {{0, 1.0f}, {512, std::numeric_limits<float>::quiet_NaN()}};
  d->sibilants = {{10, 20}};
  nv::Beats b;
  b.beats = {0, 22050};
  b.downbeats = {0};
  b.confidence = 0.5f;
  d->beats = nv::BeatsCell(b);
  d->keys = std::vector<nv::KeySpan>{nv::KeySpan{}};
  d->chords = std::vector<nv::ChordSpan>{nv::ChordSpan{}};
  d->tracker = "yin-viterbi-1";
  d->settings_hash = "h";
  return d;
}

nv::Source source(std::uint32_t id, bool with_detection) {
  nv::Source s;
  s.id = id;
  s.sha256 = std::string(64, '0');
  s.sample_rate = 44100;
  s.channels = 1;
  nv::Note n;
  n.id = id;
  n.span = {0, 1000};
  n.analysed.curve = std::vector<float>{0.0f, 1.0f};
  s.notes.push_back(n);
  if (with_detection) s.detection = detection(8);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  int failures = 0;
  const auto put = [&](const char* sub, const char* name, auto bytes) {
    if (bytes) {
      save(root / sub, name, *bytes);
    } else {
      std::fprintf(stderr, "fuzz_seeds: %s/%s could not be written\n", sub, name);
      ++failures;
    }
  };
  put("detection", "empty.bin", nv::write_detection(nv::DetectionData{}));
  put("detection", "full.bin", nv::write_detection(*detection(16)));
  nv::Document doc = nv::new_document(48000);
  put("project", "empty.zip", nv::write_project(doc));
  doc.sources.push_back(source(1, true));
  doc.sources.push_back(source(2, false));
  put("project", "two_sources.zip", nv::write_project(doc));
  put("sidecar", "plain.zip", nv::write_sidecar(source(3, false)));
  put("sidecar", "detection.zip", nv::write_sidecar(source(4, true)));

  // The entries of an archive on their own, for the targets that wrap them.
  std::string document_text;
  if (nv::write_document(doc, document_text)) {
    save(root / "project_json", "two_sources.json", document_text);
  } else {
    ++failures;
  }
  nv::NotesFile notes;
  notes.source = 1;
  notes.notes = source(1, false).notes.to_vector();
  put("notes_entry", "one_note.json", nv::write_notes_file(notes));
  put("detection_entry", "full.bin", nv::write_detection(*detection(16)));

  save(root / "request_line", "requests.txt",
       "{\"token\":\"0123456789abcdef0123456789abcdef\",\"command\":\"a.b\",\"args\":{\"x\":[1,2]}}"
       "\n"
       "{\"token\":\"0123456789abcdef0123456789abcdef\",\"command\":\"fail\"}\r\n"
       "\n[1,2]\n{\"token\":5}\n");
  // A valid request with a NUL and junk after it, and a long line that never
  // names the token (answered without a parse).
  save(root / "request_line", "nul.txt",
       std::string("{\"token\":\"0123456789abcdef0123456789abcdef\",\"command\":\"a.b\"}") +
           std::string(1, '\0') + " ]]] junk\n");
  save(root / "request_line", "tokenless_long.txt",
       "[" + std::string(20000, '1') + "]\n{\"token\":\"0123456789abcdef0123456789abcdef\"," +
           "\"args\":\"" + std::string(20000, 'x') + "\",\"command\":\"a.b\"}\n");

  // The settings target reads the same bytes with every one of its readers:
  // a macro section, a scale with steps and a stretch curve, relevance marks
  // and host chords, each as its writer gives it.
  nv::MacroConfig macros;
  macros.quantize_percent_law = nv::QuantizeTolerance{0.5, 0.01, true};
  macros.level_percent_points = {{0.0, 10.0}, {1.0, 20.0}};
  put("settings", "macros.json", nv::json::write_text(macros));
  nv::Scale scale;
  scale.stretch_curve = {{6900.0, 3.0}, {7200.0, -1.5}};
  put("settings", "scale.json", nv::json::write_text(scale));
  put("settings", "relevance.json", nv::json::write_text(nv::Relevance{}));
  put("settings", "host_chords.json",
      nv::json::write_text(std::vector<nv::HostChord>{{0.0, nv::Chord{}}, {4.0, std::nullopt}}));

  // The whole effective settings as its writer dumps it, once with every
  // default and once with a changed field in each section; each section
  // alone as its own writer gives it; the view state and display options.
  const auto dump = [&](const char* name, const nv::json::Value& v) {
    if (v.is_null()) {
      ++failures;
    } else {
      save(root / "effective_settings", name, v.dump());
    }
  };
  const auto dump_expected = [&](const char* name, const auto& v) {
    if (v) {
      dump(name, *v);
    } else {
      ++failures;
    }
  };
  nv::EffectiveSettings settings = nv::json_read_base(nv::json::Tag<nv::EffectiveSettings>{});
  dump("defaults.json", nv::settings_to_value(settings));
  settings.detect.beats_beside_notes = true;
  settings.detect.tempo_on_import = true;
  settings.macros = macros;
  settings.render.psola_correction = true;
  settings.render.tonal_engine = nv::RenderEngine::psola;
  settings.harmony.use_audio = false;
  settings.harmony.alternatives = 5;
  dump("changed.json", nv::settings_to_value(settings));
  dump_expected("detect.json", nv::encode_detect_config(settings.detect));
  dump_expected("render.json", nv::render::encode_render_config(settings.render));
  dump_expected("harmony.json", nv::encode_harmony_config(settings.harmony));
  nv::ViewState view = nv::default_view_state();
  view.tool = nv::Tool::pitch;
  view.show_chords = false;
  view.pitch_low = 4800.0;
  dump("view.json", nv::encode_view_state(view));
  dump("display.json", nv::encode_display_options(view));

  // WAV files as the writer makes them: plain and extensible forms.
  const std::filesystem::path wav_dir = root / "wav";
  std::filesystem::create_directories(wav_dir);
  nv::AudioBuffer audio = nv::audio_buffer_silence(8000, 2, 16);
  audio.channels[0][3] = 0.5f;
  for (const auto& [name, format] :
       {std::pair{"s16.wav", nv::SampleFormat::Int16}, std::pair{"u8.wav", nv::SampleFormat::Int8},
        std::pair{"s24.wav", nv::SampleFormat::Int24},
        std::pair{"f32.wav", nv::SampleFormat::Float32}}) {
    if (!nv::write_wav(wav_dir / name, audio, format)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
