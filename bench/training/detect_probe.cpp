// Runs the note detection on one audio file (channels mixed to mono) with a
// chosen way of finding note boundaries, and prints one line per note,
// "<onset seconds> <offset seconds> <midi pitch>". The training scripts
// compare the ways on held-out material with it; any outside evaluation can
// call it the same way.
//
//   detect_probe <audio file> <lanes | trees | default> [<boundary table.nvte>]
//   detect_probe <audio file> <sibilants-rule | sibilants-learned> [<frame model.nvte>]
//   detect_probe <audio file> sibilants-classifier
//
// `lanes` segments by pitch lanes; `trees` scores boundaries with the tree
// ensemble (the built-in one, or the table file given, checked as the
// built-in one is); `default` leaves the settings as they are.
// The sibilant ways print instead one line per sibilant range of the
// detected notes, "<start seconds> <end seconds>": `sibilants-rule` with the
// rule mask and edge refinement (the classifier switched off),
// `sibilants-learned` with the frame model (the built-in one, or the table
// file given), `sibilants-classifier` with the rule mask and the built-in
// sibilant classifier (refused when the build lacks its front end or one of
// its tables, since detection would then fall back to the edge refinement).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/sibilants/trained_tables.hpp"
#include "analysis/sibilants/tree_ensemble.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "nn/detail/embedded_models.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: %s <audio file> <lanes | trees | default | sibilants-rule | "
                 "sibilants-learned | sibilants-classifier> [<table.nvte>]\n",
                 argv[0]);
    return 2;
  }
  const std::string_view way = argv[2];
  const bool sibilant_way =
      way == "sibilants-rule" || way == "sibilants-learned" || way == "sibilants-classifier";
  if (way != "lanes" && way != "trees" && way != "default" && !sibilant_way) {
    std::fprintf(stderr, "unknown way %s\n", argv[2]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<float> mono(audio->channels[0].size(), 0.0f);
  for (const auto& channel : audio->channels)
    for (std::size_t i = 0; i < mono.size() && i < channel.size(); ++i) mono[i] += channel[i];
  const float scale = 1.0f / static_cast<float>(audio->channels.size());
  for (float& v : mono) v *= scale;

  nv::DetectConfig settings = nv::default_detect_config_record();
  if (way == "lanes") {
    settings.segment.boundaries = nv::SegmentMethod::lanes;
  } else if (way == "trees") {
    settings.segment.boundaries = nv::SegmentMethod::scored;
    settings.segment.boundary.scorer = nv::BoundaryScorer::trees;
  } else if (way == "sibilants-rule") {
    settings.segment.sibilants = nv::SibilantsMode::rule;
    settings.segment.sibilant.classifier = false;
  } else if (way == "sibilants-classifier") {
    settings.segment.sibilants = nv::SibilantsMode::rule;
    settings.segment.sibilant.classifier = true;
    bool complete = !nv::detail::embedded_frontend_net().empty();
    for (nv::TrainedTable t :
         {nv::TrainedTable::sibilant_classifier_0, nv::TrainedTable::sibilant_classifier_1,
          nv::TrainedTable::sibilant_classifier_2, nv::TrainedTable::sibilant_classifier_3,
          nv::TrainedTable::sibilant_classifier_4})
      complete = complete && !nv::trained_table_bytes(t).empty();
    if (!complete || argc == 4) {
      std::fprintf(stderr,
                   "the sibilant classifier needs frontend_net and its five built-in tables\n");
      return 1;
    }
  } else if (way == "sibilants-learned") {
    settings.segment.sibilants = nv::SibilantsMode::learned;
  }
  if (argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    auto table = nv::parse_tree_table(
        bytes, nv::trained_table_shape(sibilant_way ? nv::TrainedTable::sibilant_frame_model
                                                    : nv::TrainedTable::boundary_trees));
    if (!table) {
      std::fprintf(stderr, "%s: %s\n", argv[3], table.error().message.c_str());
      return 1;
    }
    if (sibilant_way) {
      settings.segment.sibilant.frame_model = std::move(*table);
    } else {
      settings.segment.boundary.tree_roots = table->tree_roots;
      settings.segment.boundary.tree_nodes = table->tree_nodes;
    }
  }

  std::uint64_t next_id = 1;
  nv::DetectRequest request;
  request.samples = mono;
  request.sample_rate = audio->sample_rate;
  auto result = nv::detect_notes(request, next_id, settings, {});
  if (!result) {
    std::fprintf(stderr, "detection refused: %s\n", result.error().message.c_str());
    return 1;
  }
  if (!*result) {
    std::fprintf(stderr, "detection stopped\n");
    return 1;
  }
  const double rate = audio->sample_rate;
  if (sibilant_way) {
    for (const nv::Note& note : (*result)->notes)
      for (const nv::SampleSpan& span : note.analysed.sibilants)
        std::printf("%.6f %.6f\n", static_cast<double>(span.start) / rate,
                    static_cast<double>(span.end) / rate);
    return 0;
  }
  for (const nv::Note& note : (*result)->notes) {
    if (note.kind != nv::NoteKind::active) continue;
    std::printf("%.6f %.6f %.4f\n", static_cast<double>(nv::note_onset(note)) / rate,
                static_cast<double>(nv::note_offset(note)) / rate,
                note.analysed.centre_cents / 100.0);
  }
  for (const std::string& notice : (*result)->notices)
    std::fprintf(stderr, "notice %s\n", notice.c_str());
  return 0;
}
