/*
 * Computes the chord classifier's inputs and turns them into log probabilities for the 12 major
 * and 12 minor chords. chroma_per_step builds 60 values per frame from smoothed chroma and bass,
 * and score_chord_model expands them and applies one linear model at each of the twelve roots. The
 * built-in weights and a configured model go through that same scoring code. The feature dump uses
 * chroma_per_step too, so written features match those scored here; a change to the feature order
 * or smoothing therefore also calls for new weights.
 */
#include "analysis/harmony/chord_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "model/json/json.hpp"
#include "model/storage/file_access.hpp"

namespace nv {

namespace {

// The trained weights of the built-in model, written by training/chords.py
// from models/chord_model.json.
// clang-format off
// BEGIN TRAINED CHORD MODEL
constexpr float kBuiltinBias[2] = {0.326760381f, -0.326750666f};
// Row 0 scores major and row 1 minor, as builtin_chord_model assigns them. The columns follow phi
// in score_chord_model: 60 chroma values in five groups of 12, their 60 square roots, then 66 pair
// products, 186 in all. Within a group of 12 the first column belongs to the root being tested.
// Reordering phi without retraining would pair weights with the wrong inputs.
constexpr float kBuiltinWeights[2][kChordFeatures] = {
    {
        1.92248368f, -0.0326995477f, -0.0921627656f, -2.2751801f, 0.601429522f, -0.2483778f,
        0.621652901f, 1.19178712f, -0.25567621f, -2.46452594f, 0.804268181f, 0.260242254f,
        0.371028662f, 0.444038004f, 0.0658490956f, -0.494393021f, 0.222145513f, -1.02558708f,
        0.0223957878f, -0.331500381f, -0.118047088f, -0.17044428f, 0.0483286418f, 0.999435544f,
        3.1085813f, -0.232709482f, -0.352665991f, -1.87907445f, 0.646739423f, -0.523334086f,
        0.136751011f, 1.09942019f, -0.851781428f, -1.79987931f, 0.419052541f, 0.265614659f,
        1.00127482f, 0.101547688f, 0.260604918f, 0.251033306f, -0.467673004f, -1.2592001f,
        0.0380666517f, -0.74917084f, 0.16871503f, 0.0743256137f, -0.476537496f, 1.0937202f,
        0.122968838f, -0.380147547f, 0.205393434f, 0.403217554f, -0.218327418f, -0.0413198024f,
        0.135152668f, -0.64981395f, 0.018743623f, -0.350837827f, 0.443528086f, 0.338086635f,
        3.79543686f, -1.03205764f, -0.629734099f, -3.7096355f, 2.57712221f, -0.0243127402f,
        0.226758674f, 2.33620334f, -0.308675647f, -2.91513276f, -0.555112779f, -0.940199077f,
        -0.456695378f, -0.524430573f, -1.18942368f, -0.226615906f, 0.952965558f, 1.01893175f,
        0.0430305637f, 0.812406242f, -0.475333542f, 0.509706974f, 0.360504389f, -0.487441927f,
        5.58306503f, -0.888425708f, -1.12048304f, -3.0769031f, 3.20727968f, -0.37049228f,
        -0.332072526f, 2.46969271f, -1.59621167f, -2.6250205f, -0.943270504f, -1.17349935f,
        1.03662705f, -0.598260522f, -0.514503837f, 1.43919683f, -0.502952874f, 0.282551378f,
        0.379675716f, 0.301463306f, 0.294488877f, 0.435337394f, -0.736302555f, -0.811262012f,
        0.411526054f, -0.740688384f, -0.0353873633f, 0.210598722f, -0.0292887054f, -0.0505129807f,
        0.416553587f, -1.02881777f, 0.107402019f, -0.477223754f, 0.638184249f, -0.120202459f,
        -0.200654417f, -0.106068224f, -0.989633083f, 1.50305641f, -0.211555302f, 0.157030568f,
        1.68627989f, -0.220636785f, -0.469924867f, 0.222408876f, 0.650638282f, 0.0279248878f,
        0.109911539f, -0.126061171f, 0.0215591937f, 0.0900353193f, -0.0892952979f, -0.0630458593f,
        -0.0724982619f, -0.0175720267f, 0.0418166146f, -0.274510145f, 0.173153087f, 0.161323443f,
        -0.0423182659f, -0.048615545f, 0.12011233f, -0.0581039377f, -0.0266607553f, 0.0475055836f,
        -0.155532375f, -0.0984391198f, 0.172811434f, -0.437226057f, -0.086599499f, -0.0919148177f,
        -0.292019248f, 0.140843019f, 0.037236888f, -0.234408438f, 0.559435904f, 0.0766130239f,
        -0.795853198f, 0.374589473f, -0.395569414f, -0.02426029f, 0.221318349f, -0.275044054f,
        -0.122409083f, 0.078182742f, -0.147329167f, -0.138397649f, -0.0612690598f, 0.151725024f,
        0.11822319f, 0.173139691f, 0.183935314f, -0.383485019f, -0.117665708f, -0.482710928f,
        -0.0433121361f, -0.0965184122f, 0.138291821f, -0.0271265395f, -0.0485550091f, -0.0127902795f,
    },
    {
        1.02320099f, 0.622638464f, -0.435042769f, 0.699208796f, -0.293549925f, -0.128178626f,
        -0.321251154f, 0.978283644f, -1.87857461f, -0.320021093f, 0.160812438f, -0.140761808f,
        0.330054164f, 0.401493281f, 0.628290653f, -0.59021914f, 0.615939438f, -0.447462022f,
        -0.0313345492f, -0.802422464f, -0.635294855f, 0.426503688f, 0.0777352229f, -0.00651575997f,
        2.03762174f, 0.733168006f, -0.633181393f, 0.831175089f, -0.118906066f, -0.340662628f,
        -0.640614629f, 0.28433454f, -1.12872863f, -0.439544052f, -0.0605492108f, -0.560814142f,
        0.402026743f, 0.791445434f, 0.815590203f, -1.12176633f, 0.890262961f, -0.392530769f,
        0.330327779f, -1.10299981f, -0.185104534f, -0.064585343f, -0.203264862f, -0.196097404f,
        -0.450203329f, -0.180153489f, -0.0565338433f, -0.402287334f, 0.150904641f, 0.0783637315f,
        -0.135908857f, -0.319205284f, 0.208727434f, 0.808182478f, 0.254065901f, 0.0174057614f,
        3.53855181f, -1.37146401f, 0.639942288f, 3.93126369f, -1.31685627f, -0.403164625f,
        -1.7232033f, 2.49223423f, -2.54977107f, -1.52517712f, -0.257355779f, -0.27565223f,
        0.743816197f, -1.75229049f, -1.2971822f, 1.08869326f, -1.34197962f, 0.509965241f,
        0.157617062f, 1.34958482f, 0.340630502f, 0.289035201f, -0.592186511f, 0.166706443f,
        4.51935625f, 0.141529977f, -0.369060338f, 4.26336861f, -1.60611367f, -0.692733288f,
        -2.22736526f, 1.76680291f, -1.6519078f, -1.61901522f, -0.998637199f, -0.659888327f,
        0.809155464f, -0.0363195911f, -0.302977145f, 0.225044504f, -0.826057911f, 0.260812461f,
        0.516894996f, 0.525826275f, 0.324225873f, -0.473141164f, -1.74847901f, -0.281034231f,
        -0.651117086f, -0.121047005f, 0.00726772472f, -0.0833562762f, -0.033131402f, 0.132983878f,
        -0.0303950943f, -0.325817108f, 0.190322742f, 0.750885069f, 0.339415133f, 0.521860063f,
        0.181598678f, 0.221755147f, 1.66129494f, -1.06983531f, -0.0213812515f, -0.119143628f,
        0.491901547f, -0.546506822f, -0.181277886f, 0.781987309f, -0.245171025f, -0.0726085231f,
        -0.403925121f, 0.237714365f, 0.0895398632f, 0.0582365729f, -0.158348441f, 0.199094921f,
        0.200506896f, -0.0906115845f, -0.0601483062f, -0.120876007f, 0.223693535f, -0.111293323f,
        -0.00810742285f, -0.0103119398f, -0.148287088f, -0.00681652827f, -0.0838134065f, -0.163338035f,
        0.444531411f, -0.0553495996f, -0.439888775f, 1.2329824f, -0.534964919f, -0.210320517f,
        -0.33368066f, 0.0364887379f, -0.0489965156f, -0.0646768585f, -0.361301094f, -0.0371250808f,
        0.0185056552f, 0.332422286f, 0.137605667f, -0.0418848991f, 0.0849096775f, -0.142060995f,
        -0.161138251f, 0.0448897704f, -0.019022109f, -0.0020964311f, -0.0346451588f, 0.263049036f,
        -0.0947305709f, -0.118177846f, 0.0256918743f, -0.224354059f, -0.031259127f, -0.0127823027f,
        -0.123769015f, -0.285799026f, 0.125048146f, -0.0308092423f, 0.0774902701f, 0.0118838092f,
    },
};
// END TRAINED CHORD MODEL
// clang-format on

}  // namespace

// Centred mean over up to 2k + 1 frames. At the ends the window is cut and the divisor shrinks
// with it, so edge frames are not pulled towards zero: with 5 frames and k = 2, frame 0 averages
// frames 0 to 2, frame 2 all five and frame 4 frames 2 to 4.
std::vector<ChromaVector> smooth_chroma_frames(std::span<const ChromaVector> x, std::uint64_t k) {
  const std::size_t n = x.size();
  std::vector<ChromaVector> out(n);
  if (k == 0) {
    std::copy(x.begin(), x.end(), out.begin());
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Both bounds compare before they add or subtract, as the indices are unsigned: i - k would
    // wrap below zero, and i + k could overflow for a very large k.
    const std::size_t lo = i >= k ? i - k : 0;
    const std::size_t hi = (n - 1 - i) >= k ? i + k : n - 1;
    ChromaVector sum{};
    for (std::size_t j = lo; j <= hi; ++j)
      for (std::size_t c = 0; c < 12; ++c) sum[c] += x[j][c];
    const double count = static_cast<double>(hi - lo + 1);
    for (std::size_t c = 0; c < 12; ++c) out[i][c] = sum[c] / count;
  }
  return out;
}

// Lays out five groups of 12 per frame: smoothed evidence, smoothed bass, both again with the
// wider context, and one average for the whole input. The result has one row per evidence frame.
// The group order must stay as it is, because the weights are tied to it by position.
std::vector<ChordFeatures> chroma_per_step(std::span<const ChromaVector> evidence,
                                           const ChromaFrames& chroma,
                                           const HarmonyConfig& config) {
  const std::vector<ChromaVector> a = smooth_chroma_frames(evidence, config.smoothing_frames);
  const std::vector<ChromaVector> b =
      smooth_chroma_frames(normalize_chroma_frames(chroma.bass_chroma), config.smoothing_frames);
  // The context smoothing runs on the already smoothed frames, so its reach adds up: with 2 and 8
  // frames, a value draws on up to 10 frames to each side.
  const std::vector<ChromaVector> c = smooth_chroma_frames(a, config.model_context_frames);
  const std::vector<ChromaVector> d = smooth_chroma_frames(b, config.model_context_frames);

  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  ChromaVector g{};
  std::size_t loud = 0;
  for (std::size_t i = 0; i < std::min(a.size(), chroma.energy.size()); ++i) {
    // Only loud frames enter the average, so long quiet stretches do not blur it. In an input
    // whose energies are all 0 the threshold is 0 too, and each frame passes.
    if (!(chroma.energy[i] >= peak * config.min_energy_share)) continue;
    for (std::size_t k = 0; k < 12; ++k) g[k] += a[i][k];
    ++loud;
  }
  // With no loud frame g stays all zeros, and the division by zero is avoided.
  if (loud > 0)
    for (double& v : g) v /= static_cast<double>(loud);

  std::vector<ChordFeatures> out(evidence.size());
  for (std::size_t j = 0; j < evidence.size(); ++j) {
    const ChromaVector zero{};
    // Bass frames can be fewer than evidence frames, in which case zeros stand in for the missing
    // ones. The groups from a and c need no such check, as smoothing keeps the length of the
    // evidence.
    const ChromaVector* groups[5] = {&a[j], j < b.size() ? &b[j] : &zero, &c[j],
                                     j < d.size() ? &d[j] : &zero, &g};
    for (std::size_t m = 0; m < 5; ++m)
      for (std::size_t k = 0; k < 12; ++k) out[j][12 * m + k] = (*groups[m])[k];
  }
  return out;
}

// Scores every class at all twelve roots and normalises over the whole set, so the probabilities
// of all chords together sum to 1. Several classes may be of the same kind; their probabilities
// are added into the one entry for that root and kind. Without classes all entries are minus
// infinity, and a kind that no class covers stays there.
ChordLogProbs score_chord_model(const ChordFeatures& x, std::span<const std::vector<float>> weights,
                                std::span<const float> bias,
                                const std::vector<bool>& kind_is_minor) {
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  ChordLogProbs out;
  out.fill(kNegInf);
  const std::size_t classes = std::min({bias.size(), weights.size(), kind_is_minor.size()});
  if (classes == 0) return out;

  std::vector<double> s(12 * classes);
  std::array<double, kChordFeatures> phi;
  for (std::size_t g = 0; g < 12; ++g) {
    // Rotates each group so that the tested root g comes first, which lets one set of weights
    // serve all roots. For g = 7 the pitch classes 11 and 2, the third and fifth of G major, land
    // at positions 4 and 7, just where 4 and 7 land for C major at g = 0.
    for (std::size_t m = 0; m < 5; ++m)
      for (std::size_t k = 0; k < 12; ++k) phi[12 * m + k] = x[12 * m + (g + k) % 12];
    // The clamp keeps a slightly negative input from giving NaN, which would spread to the scores
    // of the root.
    for (std::size_t i = 0; i < 60; ++i) phi[60 + i] = std::sqrt(std::max(phi[i], 0.0));
    // The products take each pair of different pitch classes from the first group once, 12 * 11 /
    // 2 = 66 of them, and fill phi from 120 to 185. kChordFeatures has to match this end.
    std::size_t at = 120;
    for (std::size_t i = 0; i < 12; ++i)
      for (std::size_t j = i + 1; j < 12; ++j) phi[at++] = phi[i] * phi[j];
    for (std::size_t c = 0; c < classes; ++c) {
      double v = static_cast<double>(bias[c]);
      // A row shorter than phi counts as zero for the missing weights, and surplus weights are
      // ignored.
      const std::size_t n = std::min(kChordFeatures, weights[c].size());
      for (std::size_t k = 0; k < n; ++k) v += static_cast<double>(weights[c][k]) * phi[k];
      s[g * classes + c] = v;
    }
  }
  // Subtracting the largest score before exp keeps the sum finite: exp(800) overflows a double,
  // while the largest term here becomes exp(0) = 1. Adding m back to the logarithm restores the
  // true normaliser.
  double m = kNegInf;
  for (double v : s) m = std::max(m, v);
  double sum = 0.0;
  for (double v : s) sum += std::exp(v - m);
  const double norm = m + std::log(sum);
  for (std::size_t g = 0; g < 12; ++g)
    for (std::size_t c = 0; c < classes; ++c) {
      const double v = s[g * classes + c] - norm;
      // Each root has two neighbouring entries, major then minor, and decode_chords_with_key reads
      // them by the same rule.
      double& e = out[g * 2 + (kind_is_minor[c] ? 1 : 0)];
      const double hi = std::max(e, v);
      const double lo = std::min(e, v);
      // Adds two probabilities given as logarithms. Two classes at 0.1 each, -2.303 as logarithms,
      // give -2.303 + ln 2 = -1.609, which is ln 0.2. The first class finds minus infinity in the
      // entry and simply replaces it; the test also avoids NaN from subtracting one infinity from
      // another.
      e = std::isfinite(lo) ? hi + std::log(1.0 + std::exp(lo - hi)) : hi;
    }
  return out;
}

// The tables are copied into a ChordModel once, on the first call; C++ makes the initialisation of
// a local static safe across threads. The reference stays valid until the program ends, so callers
// need not copy the model.
const ChordModel& builtin_chord_model() {
  static const ChordModel model = [] {
    ChordModel m;
    for (std::size_t c = 0; c < 2; ++c) {
      m.weights.emplace_back(std::begin(kBuiltinWeights[c]), std::end(kBuiltinWeights[c]));
      m.bias.push_back(kBuiltinBias[c]);
      m.kind_is_minor.push_back(c == 1);
    }
    return m;
  }();
  return model;
}

ChordLogProbs score_builtin_chord_model(const ChordFeatures& features) {
  return score_configured_chord_model(features, builtin_chord_model());
}

ChordLogProbs score_configured_chord_model(const ChordFeatures& features, const ChordModel& model) {
  return score_chord_model(features, model.weights, model.bias, model.kind_is_minor);
}

// Keys in sorted order, as the file has always been read.
constexpr auto json_record(json::Tag<ChordFeatureDump>) {
  using D = ChordFeatureDump;
  // The key for the member `times` is "time". Readers of the file depend on the keys given here,
  // not on the member names.
  return json::record<D>({.name = "ChordFeatureDump"}, json::field("features", &D::features),
                         json::field("quiet", &D::quiet), json::field("time", &D::times));
}

// Times and quiet flags have one entry per chroma position, while features have one per evidence
// frame, so the lists line up only when both inputs have the same length. The quiet test uses the
// same threshold as the loud frames in chroma_per_step; a position without an energy value is
// marked as not quiet.
ChordFeatureDump chord_feature_dump(const ChromaFrames& chroma,
                                    std::span<const ChromaVector> evidence,
                                    std::uint32_t sample_rate, const HarmonyConfig& config) {
  ChordFeatureDump dump;
  double peak = 0.0;
  for (double e : chroma.energy)
    if (e > peak) peak = e;
  // Position 24000 at 48000 Hz becomes 0.5 seconds. With a rate of 0 the divisor is 1, and the
  // times are then plain sample positions.
  const double rate = sample_rate > 0 ? static_cast<double>(sample_rate) : 1.0;
  for (std::size_t i = 0; i < chroma.positions.size(); ++i) {
    dump.times.push_back(static_cast<double>(chroma.positions[i]) / rate);
    dump.quiet.push_back(i < chroma.energy.size() &&
                         chroma.energy[i] < peak * config.min_energy_share);
  }
  dump.features = chroma_per_step(evidence, chroma, config);
  return dump;
}

// The whole text is built before the file is touched, so a dump that cannot be written as JSON
// leaves an existing file as it was. Of either error only the message is passed on.
std::expected<void, std::string> write_chord_features(const std::string& path,
                                                      const ChordFeatureDump& dump,
                                                      const FileAccess& access) {
  auto text = json::write_text(dump, {.pretty = false});
  if (!text) return std::unexpected(text.error().message);
  if (auto written = write_named_file(path, *text, access); !written)
    return std::unexpected(written.error().message);
  return {};
}

}  // namespace nv
