// The trained artefacts of models/: every file is listed in MANIFEST.json
// with its SHA-256 and matches it, and every built-in tree table scores the
// rows saved at export exactly as the training library did, and every
// built-in graph gives, through its run wrapper, the outputs the training
// library gave at export.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/harmony/chord_model.hpp"
#include "analysis/harmony/harmony_json.hpp"
#include "analysis/sibilants/trained_tables.hpp"
#include "analysis/sibilants/tree_ensemble.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "model/json/json.hpp"
#include "model/storage/audio_hash.hpp"
#include "nn/detail/embedded_models.hpp"
#include "nn/models.hpp"
#include "nn/networks.hpp"

namespace {

namespace fs = std::filesystem;

struct ManifestArtefact {
  std::string file;
  std::string sha256;
  std::string kind;
  nv::json::Value provenance;  // generator, seeds, data, training settings, held-out figures
};

struct Manifest {
  std::vector<ManifestArtefact> artefacts;
  nv::json::Value not_shipped;  // trained, bar not reached: settings and held-out figures
};

constexpr auto json_record(nv::json::Tag<ManifestArtefact>) {
  namespace json = nv::json;
  return json::record<ManifestArtefact>(
      {.name = "ManifestArtefact"},
      json::field("file", &ManifestArtefact::file, {.presence = json::required}),
      json::field("sha256", &ManifestArtefact::sha256, {.presence = json::required}),
      json::field("kind", &ManifestArtefact::kind, {.presence = json::required}),
      json::field("provenance", &ManifestArtefact::provenance, {.presence = json::required}));
}

constexpr auto json_record(nv::json::Tag<Manifest>) {
  namespace json = nv::json;
  return json::record<Manifest>(
      {.name = "Manifest"},
      json::field("artefacts", &Manifest::artefacts, {.presence = json::required}),
      json::field("not_shipped", &Manifest::not_shipped));
}

const fs::path kModels = fs::path(NV_SOURCE_DIR) / "models";
const fs::path kData = fs::path(NV_SOURCE_DIR) / "tests" / "models" / "data";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> read_floats(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes || bytes->size() % 4 != 0) return {};
  std::vector<float> v(bytes->size() / 4);
  std::copy_n(bytes->data(), bytes->size(), reinterpret_cast<char*>(v.data()));
  return v;
}

// Artefacts are the files of the models folder other than its build and
// documentation files and the manifest itself.
bool is_artefact(const fs::path& p) {
  const auto ext = p.extension();
  return ext == ".nvte" || ext == ".onnx" || (ext == ".json" && p.filename() != "MANIFEST.json");
}

std::vector<double> read_doubles(const fs::path& path) {
  const auto bytes = read_file(path);
  if (!bytes || bytes->size() % 8 != 0) return {};
  std::vector<double> v(bytes->size() / 8);
  std::copy_n(bytes->data(), bytes->size(), reinterpret_cast<char*>(v.data()));
  return v;
}

TEST(ModelsManifest, ListsEveryArtefactWithItsHash) {
  const auto text = read_file(kModels / "MANIFEST.json");
  ASSERT_TRUE(text) << "models/MANIFEST.json is missing";
  auto manifest = nv::json::read_text<Manifest>(*text);
  ASSERT_TRUE(manifest) << manifest.error().message;

  std::set<std::string> listed;
  for (const ManifestArtefact& a : manifest->artefacts) {
    SCOPED_TRACE(a.file);
    EXPECT_TRUE(listed.insert(a.file).second) << "listed twice";
    const fs::path relative(a.file);
    EXPECT_TRUE(relative.is_relative() &&
                std::ranges::none_of(relative, [](const fs::path& part) { return part == ".."; }))
        << "names a file outside models/";
    ASSERT_EQ(a.sha256.size(), 64u);
    auto hash = nv::sha256_file_hex(kModels / a.file);
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(*hash, a.sha256);
  }
  // Graphs that their loaders look for in a folder of their own (beat_this/model.onnx)
  // are listed by their path inside models/.
  for (const auto& entry : fs::recursive_directory_iterator(kModels)) {
    if (entry.is_regular_file() && is_artefact(entry.path())) {
      const std::string relative = entry.path().lexically_relative(kModels).generic_string();
      EXPECT_TRUE(listed.contains(relative)) << relative << " is not in MANIFEST.json";
    }
  }
}

// The margins xgboost computed at export for rows of held-out features; the
// built-in evaluator must give the same scores.
TEST(ModelsParity, BuiltInTreeTablesMatchTheTrainingMargins) {
  constexpr std::array tables = {
      nv::TrainedTable::boundary_trees,        nv::TrainedTable::sibilant_frame_model,
      nv::TrainedTable::sibilant_classifier_0, nv::TrainedTable::sibilant_classifier_1,
      nv::TrainedTable::sibilant_classifier_2, nv::TrainedTable::sibilant_classifier_3,
      nv::TrainedTable::sibilant_classifier_4,
  };
  for (const nv::TrainedTable t : tables) {
    const nv::TreeTableShape& shape = nv::trained_table_shape(t);
    SCOPED_TRACE(std::string(shape.name));
    if (nv::trained_table_bytes(t).empty()) continue;  // not shipped: its fallback runs
    const auto& table = nv::trained_table(t);
    ASSERT_TRUE(table) << table.error().message;
    const std::string base = std::string(shape.name);
    const auto rows = read_floats(kData / (base + ".rows.f32"));
    const auto margins = read_floats(kData / (base + ".margins.f32"));
    ASSERT_FALSE(margins.empty()) << "no parity data for a shipped table";
    ASSERT_EQ(rows.size(), margins.size() * shape.row_width);
    const auto scores = nv::score_rows(*table, rows, shape.row_width, false);
    ASSERT_EQ(scores.size(), margins.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      worst = std::max(worst, std::fabs(scores[i] - margins[i]));
      ASSERT_NEAR(scores[i], margins[i], 1e-5f) << "row " << i;
    }
    RecordProperty(base + "_max_abs_error", std::to_string(worst));
  }
}

// The compiled-in chord classifier is the shipped models/chord_model.json,
// and scores the feature rows saved at export as the training library did.
TEST(ModelsParity, BuiltInChordModelIsTheShippedOneAndMatchesTheTrainingScores) {
  const auto text = read_file(kModels / "chord_model.json");
  if (!text) {
    EXPECT_TRUE(nv::builtin_chord_model().bias.empty()) << "weights built in without their file";
    return;
  }
  auto shipped = nv::json::read_text<nv::ChordModel>(*text);
  ASSERT_TRUE(shipped) << shipped.error().message;
  EXPECT_EQ(nv::builtin_chord_model(), *shipped);

  const auto rows = read_doubles(kData / "chord_model.rows.f64");
  const auto want = read_doubles(kData / "chord_model.log_probs.f64");
  ASSERT_FALSE(want.empty()) << "no parity data for the shipped chord model";
  ASSERT_EQ(rows.size() / 60, want.size() / 24);
  for (std::size_t r = 0; r * 60 < rows.size(); ++r) {
    nv::ChordFeatures x;
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(r * 60), 60, x.begin());
    const nv::ChordLogProbs got = nv::score_builtin_chord_model(x);
    for (std::size_t k = 0; k < 24; ++k)
      ASSERT_NEAR(got[k], want[r * 24 + k], 1e-9) << "row " << r << " entry " << k;
  }
}

template <class Row>
std::vector<Row> read_rows(const fs::path& path) {
  const auto v = read_floats(path);
  std::vector<Row> rows(v.size() / std::tuple_size_v<Row>);
  std::copy_n(v.begin(), rows.size() * std::tuple_size_v<Row>, rows.front().data());
  return rows;
}

float logistic_of(float x) {
  return 1.0f / (1.0f + std::exp(-x));
}

void expect_close(std::span<const float> got, std::span<const float> want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  ASSERT_FALSE(want.empty()) << what << ": no parity data for a shipped graph";
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4f) << what << " value " << i;
}

TEST(ModelsParity, BuiltInFrontendGraphMatchesTheTrainingOutputs) {
  if (nv::detail::embedded_frontend_net().empty()) return;  // not shipped: its fallback runs
  auto model = nv::load_frontend_net();
  ASSERT_TRUE(model) << model.error().message;
  const auto mel = read_floats(kData / "frontend_net.mel.f32");
  const auto want = read_floats(kData / "frontend_net.posteriors.f32");  // frame-major, 6 a frame
  auto rows = nv::run_frontend_net(*model, mel);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<float> got;
  for (const auto& r : *rows) got.insert(got.end(), r.begin(), r.end());
  expect_close(got, want, "posteriors");
}

// The beat graph through the beat network's chunk runner: one chunk of the
// program's own log-mel frames, the logits as the training library gave them.
TEST(ModelsParity, BuiltInBeatGraphMatchesTheTrainingOutputs) {
  if (nv::detail::embedded_beat_this().empty()) return;  // not shipped: the onset tracker runs
  auto embedded = nv::load_beat_this_embedded();
  ASSERT_TRUE(embedded) << embedded.error().message;
  const nv::BeatThisModel model{std::move(*embedded), nv::BeatThisParams{}};
  const auto spect = read_floats(kData / "beat_net.spect.f32");  // frame-major, 128 a frame
  auto beat = read_floats(kData / "beat_net.beat.f32");          // logits
  auto downbeat = read_floats(kData / "beat_net.downbeat.f32");
  ASSERT_EQ(spect.size(), model.params.chunk_frames * nv::kBeatThisBands);
  auto out = nv::run_beat_this_chunk(model, spect, 1);
  ASSERT_TRUE(out) << out.error().message;
  for (auto* v : {&beat, &downbeat, &out->beat, &out->downbeat})
    for (float& x : *v) x = logistic_of(x);
  expect_close(out->beat, beat, "beat");
  expect_close(out->downbeat, downbeat, "downbeat");
}

TEST(ModelsParity, BuiltInBoundaryV3GraphMatchesTheTrainingOutputs) {
  if (nv::detail::embedded_boundary_net_v3().empty()) return;  // not shipped: trees run instead
  auto model = nv::load_boundary_net_v3();
  ASSERT_TRUE(model) << model.error().message;
  const auto seq = read_rows<nv::BoundaryRow>(kData / "boundary_net_v3.seq.f32");
  const auto mel = read_rows<nv::FrontendMelRow>(kData / "boundary_net_v3.mel.f32");
  const auto post = read_rows<nv::PosteriorRow>(kData / "boundary_net_v3.post.f32");
  auto heat = read_floats(kData / "boundary_net_v3.heat.f32");  // logits
  const auto offset = read_floats(kData / "boundary_net_v3.offset.f32");
  for (float& h : heat) h = logistic_of(h);
  auto out = nv::run_boundary_net_v3(*model, seq, mel, post);
  ASSERT_TRUE(out) << out.error().message;
  expect_close(out->heat, heat, "heat");
  expect_close(out->offset, offset, "offset");
}

}  // namespace
