// Writes, for one audio file, the exact feature rows each trained model of
// note and sibilant detection reads, computed by the detection's own code, so
// training and use cannot drift apart. Used by the training scripts.
//
//   feature_dump_tool <audio file> <output folder>
//   feature_dump_tool --score <table.nvte> <rows.npy> <margins.npy>
//
// The first form writes into the folder (created if needed), NumPy .npy
// files (little-endian, C order):
//   frame_times.npy      f8 (n)      seconds of each analysis frame
//   boundary.npy         f4 (n, 29)  boundary tree features
//   sequence.npy         f4 (n, 35)  boundary_net rows (26 boundary + 9 sequence)
//   sibilant_frame.npy   f4 (n, 15)  sibilant frame model features
//   classifier.npy       f4 (n, 37)  sibilant classifier features (needs the front end)
//   edge_times.npy       f8 (e)      seconds of each sibilant edge frame
//   edge.npy             f4 (e, 2)   edge ratio and 4-10 kHz level (dB)
//   frontend_times.npy   f8 (T)      seconds of each front-end frame
//   mel.npy              f4 (T, 64)  front-end log-mel frames ("mel")
//   posteriors.npy       f4 (T, 6)   frontend_net posteriors ("post")
//   v3_seq.npy           f4 (T, 35)  boundary_net_v3 "seq" rows
//   pitch.npy            f4 (n, 2)   pitch_hz (NaN unvoiced) and confidence
// and header.json describing them. Without frontend_net in the build the
// front-end files are still written from the mel spectrogram alone where
// they can be (mel.npy, frontend_times.npy), the rest are left out and the
// header says why.
//
// The second form scores every row of a (rows, width) f4 array with a table
// file and writes the raw scores (sum * scale + offset) as f4 (rows): the
// margins a parity check compares with the training library's.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/frontend/mel.hpp"
#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/notes/boundary/boundary_v3.hpp"
#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/sibilants/classifier.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "analysis/sibilants/trained_tables.hpp"
#include "math/analysis_pool.hpp"
#include "model/json/json.hpp"
#include "model/storage/audio_file.hpp"
#include "npy.hpp"

namespace {

struct DumpHeader {
  std::string audio;
  std::uint32_t sample_rate = 0;
  std::uint32_t hop = 0;
  std::uint64_t frames = 0;
  std::uint64_t frontend_frames = 0;
  double frontend_frame_seconds = 0.0;
  std::uint64_t edge_frames = 0;
  double edge_hop_seconds = 0.0;
  std::string tracker;
  std::vector<std::string> files;
  std::string frontend_error;  // empty when the front end ran
};

constexpr auto json_record(nv::json::Tag<DumpHeader>) {
  namespace json = nv::json;
  return json::record<DumpHeader>(
      {.name = "DumpHeader"}, json::field("audio", &DumpHeader::audio),
      json::field("sample_rate", &DumpHeader::sample_rate), json::field("hop", &DumpHeader::hop),
      json::field("frames", &DumpHeader::frames),
      json::field("frontend_frames", &DumpHeader::frontend_frames),
      json::field("frontend_frame_seconds", &DumpHeader::frontend_frame_seconds),
      json::field("edge_frames", &DumpHeader::edge_frames),
      json::field("edge_hop_seconds", &DumpHeader::edge_hop_seconds),
      json::field("tracker", &DumpHeader::tracker), json::field("files", &DumpHeader::files),
      json::field("frontend_error", &DumpHeader::frontend_error));
}

std::vector<float> mono_of(const nv::AudioBuffer& audio) {
  const std::size_t n = nv::audio_frames(audio);
  std::vector<float> out(n, 0.0f);
  if (audio.channels.empty()) return out;
  for (const auto& ch : audio.channels)
    for (std::size_t i = 0; i < n; ++i) out[i] += ch[i];
  const float scale = 1.0f / static_cast<float>(audio.channels.size());
  for (float& v : out) v *= scale;
  return out;
}

template <std::size_t W>
std::vector<float> flatten(const std::vector<std::array<float, W>>& rows) {
  std::vector<float> out;
  out.reserve(rows.size() * W);
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::vector<double> times(std::size_t count, double step) {
  std::vector<double> t(count);
  for (std::size_t i = 0; i < count; ++i) t[i] = static_cast<double>(i) * step;
  return t;
}

class Writer {
 public:
  Writer(std::filesystem::path folder, DumpHeader& header)
      : folder_(std::move(folder)), header_(header) {}
  template <class T>
  bool put(const std::string& name, const std::vector<T>& values, std::size_t cols) {
    const std::size_t rows = cols == 0 ? values.size() : values.size() / cols;
    if (!nv::bench::write_npy((folder_ / name).string(), values.data(), rows, cols)) {
      std::fprintf(stderr, "cannot write %s\n", (folder_ / name).string().c_str());
      return false;
    }
    header_.files.push_back(name);
    return true;
  }

 private:
  std::filesystem::path folder_;
  DumpHeader& header_;
};

int score_mode(const char* table_path, const char* rows_path, const char* out_path) {
  std::ifstream in(table_path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const auto rows = nv::bench::read_npy_f32(rows_path);
  if (!rows || rows->cols == 0) {
    std::fprintf(stderr, "%s: not a two-dimensional f4 array\n", rows_path);
    return 1;
  }
  const std::string stem = std::filesystem::path(table_path).stem().string();
  const nv::TreeTableShape* shape = nullptr;
  for (const auto& s : nv::kTrainedTableShapes)
    if (s.name == stem) shape = &s;
  if (!shape) {
    std::fprintf(stderr, "%s: not the name of a built-in table\n", table_path);
    return 1;
  }
  if (rows->cols != shape->row_width) {
    std::fprintf(stderr, "%s: %zu columns, the table reads %zu\n", rows_path, rows->cols,
                 shape->row_width);
    return 1;
  }
  auto table = nv::parse_tree_table(bytes, *shape);
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().message.c_str());
    return 1;
  }
  const auto scores = nv::score_rows(*table, rows->values, rows->cols, false);
  return nv::bench::write_npy(out_path, scores.data(), scores.size(), 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--score") return score_mode(argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s <audio file> <output folder>\n"
                 "       %s --score <table.nvte> <rows.npy> <margins.npy>\n",
                 argv[0], argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path folder = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::vector<float> samples = mono_of(*audio);
  const std::uint32_t sr = audio->sample_rate;

  // The pitch track as detection makes it with the default settings.
  auto frames = nv::analyze_frames(samples, sr, nv::FrameConfig{}, {});
  if (!frames || !*frames) {
    std::fprintf(stderr, "frame analysis failed: %s\n",
                 frames ? "stopped" : frames.error().message.c_str());
    return 1;
  }
  auto track = nv::detect_pitch_track(std::move(**frames), samples, sr, nv::Algorithm::universal,
                                      nullptr, nv::PitchStageConfig{}, {});
  if (!track) {
    std::fprintf(stderr, "pitch stage stopped\n");
    return 1;
  }

  DumpHeader header;
  header.audio = argv[1];
  header.sample_rate = sr;
  header.hop = track->hop;
  header.frames = track->pitch_hz.size();
  header.tracker = std::string(track->tracker);
  Writer out(folder, header);
  bool ok = true;
  const double hop_s = static_cast<double>(track->hop) / sr;
  ok &= out.put("frame_times.npy", times(track->pitch_hz.size(), hop_s), 0);
  std::vector<float> pitch;
  for (std::size_t i = 0; i < track->pitch_hz.size(); ++i) {
    pitch.push_back(track->pitch_hz[i]);
    pitch.push_back(track->confidence[i]);
  }
  ok &= out.put("pitch.npy", pitch, 2);

  const nv::BoundaryConfig boundary = nv::default_boundary_config();
  ok &= out.put("boundary.npy", flatten(nv::boundary_features(*track, boundary)),
                nv::kBoundaryFeatureCount);
  ok &= out.put("sequence.npy", flatten(nv::boundary_net_rows(*track, boundary, boundary.seq)),
                nv::kBoundaryFeatures);
  nv::SibilantConfig sibilant = nv::default_sibilant_config();
  ok &= out.put("sibilant_frame.npy", flatten(nv::sibilant_frame_features(*track, sibilant)),
                nv::kSibilantFrameFeatureCount);
  const nv::SibilantEdgeFeatures edges = nv::sibilant_edge_features(samples, sr, sibilant);
  header.edge_frames = edges.ratio.size();
  header.edge_hop_seconds = sibilant.edge_hop_s;
  ok &= out.put("edge_times.npy", times(edges.ratio.size(), sibilant.edge_hop_s), 0);
  std::vector<float> edge;
  for (std::size_t i = 0; i < edges.ratio.size(); ++i) {
    edge.push_back(edges.ratio[i]);
    edge.push_back(edges.level_db[i]);
  }
  ok &= out.put("edge.npy", edge, 2);

  // The front end: mel frames always, posteriors and what reads them only
  // with frontend_net.
  const nv::MelFrontEnd mel_front = nv::MelFrontEnd::create(nv::MelConfig{});
  auto features = nv::compute_frontend_mel(nv::MelConfig{});
  std::expected<nv::FrontendOutput, nv::Error> frontend =
      features ? nv::frontend_posteriors(*features, samples, sr)
               : std::expected<nv::FrontendOutput, nv::Error>(std::unexpected(features.error()));
  if (frontend) {
    header.frontend_frames = frontend->posteriors.size();
    header.frontend_frame_seconds = frontend->frame_seconds;
    ok &= out.put("mel.npy", frontend->mel, nv::kFrontendMelBands);
    ok &= out.put("frontend_times.npy",
                  times(frontend->mel.size() / nv::kFrontendMelBands, frontend->frame_seconds), 0);
    ok &= out.put("posteriors.npy", flatten(frontend->posteriors), nv::kFrontendClasses);
    const nv::V3Inputs v3 = nv::boundary_v3_inputs(*frontend, *track, boundary);
    ok &= out.put("v3_seq.npy", flatten(v3.seq), nv::kBoundaryFeatures);
    ok &= out.put("classifier.npy",
                  flatten(nv::sibilant_classifier_rows_with(*track, edges, *frontend, sibilant)),
                  nv::kClassifierFeatureCount);
  } else {
    header.frontend_error = frontend.error().message;
    const std::vector<float> mel = nv::compute_mel_spectrogram(mel_front, samples, sr);
    const double step = static_cast<double>(mel_front.config.hop) / mel_front.config.sample_rate;
    header.frontend_frame_seconds = step;
    ok &= out.put("mel.npy", mel, nv::kFrontendMelBands);
    ok &= out.put("frontend_times.npy", times(mel.size() / nv::kFrontendMelBands, step), 0);
  }

  auto text = nv::json::write_text(header);
  if (!text) {
    std::fprintf(stderr, "header: %s\n", text.error().message.c_str());
    return 1;
  }
  std::ofstream(folder / "header.json") << *text << "\n";
  return ok ? 0 : 1;
}
