#pragma once
// The settings records of onset picking, beat and tempo tracking and the
// rhythm grid: `OnsetConfig` (the `onset` section of the detection settings),
// `TempoConfig` with its nested records (the `tempo` section) and
// `RhythmConfig` (the `rhythm` section). Plain values with their defaults;
// their JSON forms are in tempo_json.hpp, where the readers also refuse the
// values that would reach a size, a loop or an encoding unchecked.
//
// Thread safety: plain values.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nv {

// Picking onset events from a per-frame onset-strength curve.
struct OnsetConfig {
  double median_seconds = 0.1;    // half-width of the running-median window
  float k_at_0 = 4.0f;            // threshold multiplier of the median at sensitivity 0 %
  float k_at_100 = 1.2f;          // at sensitivity 100 %
  float floor_fraction = 0.06f;   // floor as a share of the largest strength
  double min_gap_seconds = 0.04;  // shortest distance between two events
  friend bool operator==(const OnsetConfig&, const OnsetConfig&) = default;
};

// The beat features: mel-band spectral flux, low-band flux and chroma.
struct BeatFeatureConfig {
  double hop_seconds = 0.0058;
  double window_seconds = 0.0464;  // before rounding up to a power of two
  std::uint64_t bands = 40;
  double min_hz = 30.0;
  double max_hz = 10000.0;  // limited to half the sample rate minus 1 Hz
  double compression = 100.0;
  std::uint64_t max_filter_bands = 2;
  double whiten_seconds = 1.0;
  double whiten_exponent = 1.0;  // 0 switches whitening off
  double whiten_floor = 0.2;
  double low_band_hz = 200.0;
  double chroma_min_hz = 65.0;
  double chroma_max_hz = 2000.0;
  friend bool operator==(const BeatFeatureConfig&, const BeatFeatureConfig&) = default;
};

struct DownbeatConfig {
  double onset_weight = 1.0;
  double low_weight = 1.0;
  double chroma_weight = 1.0;
  double window_seconds = 0.03;      // half-width of the maximum around each grid step
  double chroma_span = 1.0;          // in median beat intervals
  double start_bonus = 8.0;          // bonus of the bar phase that starts at the first beat
  std::uint64_t steps_per_beat = 4;  // 0 counts as 1
  friend bool operator==(const DownbeatConfig&, const DownbeatConfig&) = default;
};

// Refinement of network beats, and the grid-spread measure of onset beats.
struct RefineConfig {
  bool enabled = true;
  std::uint64_t min_beats = 6;
  double constant_residual_seconds = 0.05;
  double snap_window_seconds = 0.0;  // 0 or less: no snapping
  double snap_min_strength = 1.0;    // in units of the envelope's RMS
  double spread_window_seconds = 0.03;
  double min_peak_share = 0.9;
  friend bool operator==(const RefineConfig&, const RefineConfig&) = default;
};

// An upper tempo bound whose JSON null (and absence) means no bound.
struct OpenUpperBpm {
  double value = std::numeric_limits<double>::infinity();
  friend bool operator==(const OpenUpperBpm&, const OpenUpperBpm&) = default;
};

// A model file named in the settings; its JSON form is a string.
struct ModelFilePath {
  std::filesystem::path path;
  friend bool operator==(const ModelFilePath&, const ModelFilePath&) = default;
};

struct NeuralBeatConfig {
  bool enabled = true;
  std::uint64_t peak_radius = 3;  // frames on each side
  float threshold = 0.0f;         // activations are logits
  std::uint64_t merge_frames = 1;
  double offset_seconds = 0.0;
  double override_max_spread_seconds = 0.0016;
  double tempo_tolerance = 0.08;
  RefineConfig refine;
  std::optional<ModelFilePath> model_path;  // none: beside the executable, else compiled in
  double max_sounding_gap_intervals = 0.0;  // 0 or less: the gap check is off
  double sounding_db = 40.0;
  double min_bpm = 50.0;
  OpenUpperBpm max_bpm;  // +inf: no upper limit
  friend bool operator==(const NeuralBeatConfig&, const NeuralBeatConfig&) = default;
};

struct BeatLevelConfig {
  bool enabled = false;
  double min_bpm = 70.0;
  double max_bpm = 160.0;
  double center_bpm = 90.0;
  std::vector<std::uint64_t> thin_factors{2, 3, 4};
  friend bool operator==(const BeatLevelConfig&, const BeatLevelConfig&) = default;
};

BeatLevelConfig default_beat_level_config();

inline constexpr std::size_t kTempoFeatureCount = 13;

struct TempoConfig {
  double min_bpm = 50.0;
  double max_bpm = 220.0;
  double prior_bpm = 120.0;
  double prior_octaves = 1.0;
  double tightness = 1000.0;
  double steady_tightness = 10000.0;
  double steady_tolerance = 0.02;  // 0 or less: the steady test is off
  std::uint64_t beats_per_bar = 4;
  std::uint64_t min_onsets = 4;
  double mean_seconds = 0.25;
  std::array<double, 3> comb_weights{1.0, 0.5, 0.25};
  std::uint64_t candidates = 3;  // 0 counts as 1
  double beat_offset_seconds = 0.025;
  double anchor_bonus = 100.0;
  double anchor_fraction = 0.3;
  double refine_range = 0.04;  // 0 or less: candidates unrefined
  double refine_smooth_seconds = 0.02;
  std::vector<double> variant_ratios{0.5, 0.6666666666666666, 1.5, 2.0};
  double promote_ratio = 0.97;  // 0 or less: no promotion
  // Ranking weights, used only when exactly kTempoFeatureCount are given.
  std::vector<double> selection_weights{0.21864,  -5.79099, 21.25577, 3.68482,  16.69023,
                                        3.33759,  14.00093, -8.26421, 12.30623, 0.99329,
                                        -0.64829, -1.33956, -2.09098};
  BeatFeatureConfig features;
  DownbeatConfig downbeat;
  NeuralBeatConfig neural;
  BeatLevelConfig level;
  friend bool operator==(const TempoConfig&, const TempoConfig&) = default;
};

TempoConfig default_tempo_config();

// The rhythm grid of a source's notes and the low-band energy share.
struct RhythmConfig {
  double min_interval_seconds = 0.03;
  double accent_level = 1.0;
  double accent_length = 1.0;
  double accent_ioi = 1.0;
  double accent_ioi_min_seconds = 0.05;
  double accent_ioi_max_seconds = 2.0;
  double accent_length_floor_seconds = 0.001;
  double accent_level_floor = 1e-9;
  double accent_deviation_floor = 1e-9;
  double accent_clip = 1.5;
  std::uint64_t accent_classes = 5;
  double accent_strength = 0.5;
  double q_beat = 0.7;
  double q_half = 0.25;
  double q_quarter = 0.1;
  double q_third = 0.25;
  double q_cap = 0.99;
  double q_duplicate = 0.02;
  double triple_event_cost = 0.2;
  double max_bpm = 200.0;
  double min_bpm = 40.0;
  double tempo_step = 0.025;
  std::uint64_t phase_bins = 48;
  double timing_sigma = 0.03;
  double outlier_rate = 0.15;
  double tempo_prior_weight = 0.1;
  double tempo_prior_center_bpm = 90.0;
  double tempo_prior_sigma_octaves = 0.7;
  double tempo_walk_sigma = 0.02;
  double tempo_walk_min_seconds = 0.05;
  std::uint64_t phase_moves = 2;
  double phase_sigma = 0.01;
  double phase_walk = 0.01;
  double phrase_gap_seconds = 1.5;
  double reset_cost = 4.0;
  std::uint32_t grid_denominator = 12;
  double fit_sigma = 0.02;
  double curvature_kappa = 0.02;
  std::uint64_t fit_iterations = 3;
  double huber_seconds = 0.015;
  double huber_floor_seconds = 1e-6;
  double fit_ridge = 1e-9;
  double variable_spread = 0.03;
  double spread_low_percentile = 0.1;
  double spread_high_percentile = 0.9;
  double min_llr = 0.966;
  std::uint64_t min_events = 24;
  std::uint64_t tempo_min_events = 24;
  double beam_nats = 20.0;
  std::uint64_t backtrack_group_blocks = 4;
  std::uint64_t block_events = 256;
  bool agree_fallback = false;
  double agree_tolerance = 0.04;
  double mix_tracker_min_low_share = 0.0;
  double mix_tracker_low_hz = 120.0;
  std::uint64_t mix_tracker_frame = 4096;
  double mix_tracker_min_frame_energy = 0.01;
  double mix_tracker_min_hz = 20.0;
  double mix_tracker_note_semitones = 0.0;
  std::uint64_t mix_tracker_note_min_bins = 2;
  double mix_tracker_floor_quantile = 0.0;
  double mix_tracker_frame_median_floor = 0.0;
  double mix_tracker_min_beat_confidence = 0.0;
  friend bool operator==(const RhythmConfig&, const RhythmConfig&) = default;
};

// Memory the trace-back of the rhythm grid search may hold at once: one group
// of block traces (two bytes per state and event of a block, plus the best
// phase per tempo). With the defaults a group takes about 6.5 MB.
inline constexpr std::uint64_t kRhythmTraceBudgetBytes = std::uint64_t{512} << 20;

// Number of tempos of the rhythm search's tempo grid (0 when the range or the
// step gives none); saturates instead of overflowing.
std::uint64_t rhythm_tempo_count(const RhythmConfig& config);

// Why these settings cannot be searched, or none: zero `accent_classes`,
// `phase_bins` or `grid_denominator`, `phase_moves` above 63, `phase_bins`
// above 65536, a state space past 32 bits, crossed clamp bounds of the
// accent gap, a tempo grid of more than 100000 tempos, search tables or a
// group of block traces past kRhythmTraceBudgetBytes. The settings readers refuse such
// records; the rhythm entries answer them with the empty estimate.
std::optional<std::string> rhythm_config_problem(const RhythmConfig& config);

// Why these beat settings cannot run, or none: a hop or window that is not
// a positive number of seconds, a window past the largest FFT, or more than
// 4096 mel bands. Readers refuse them; the beat entries find no beats.
std::optional<std::string> beat_feature_config_problem(const BeatFeatureConfig& config);

}  // namespace nv
