#pragma once
// The records inside a source's detection metadata: the beat analysis
// (`Beats`), the onsets found by the detection (`Event`) and the per-source
// parameters that steer detection and playback (`AlgorithmParams`), with
// their defaults. Their JSON forms live with the record engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/music/algorithm.hpp"

namespace nv {

struct Beats {
  std::vector<std::int64_t> beats;      // sample positions in the source's audio
  std::vector<std::int64_t> downbeats;  // the first beats of bars
  float confidence = 0.0f;              // 0 to 1
  std::string tracker;       // "onset", "beat_this", "onset_override"; empty when none is named
  std::string tracker_note;  // empty, or why the onset tracker's beats were kept

  friend bool operator==(const Beats&, const Beats&) = default;
};

struct Event {
  std::int64_t sample = 0;  // onset position in the source's audio
  float strength = 0.0f;    // as the onset detector measured it

  friend bool operator==(const Event&, const Event&) = default;
};

enum class PlaybackType : std::uint8_t { tonal = 0, tonal_high = 1, complex = 2 };
inline constexpr std::array<std::string_view, 3> playback_type_names{"tonal", "tonal_high",
                                                                     "complex"};

// `auto_` stands for the name "auto".
enum class RenderEngine : std::uint8_t { auto_ = 0, psola = 1, harmonic = 2, resample = 3 };
inline constexpr std::array<std::string_view, 4> render_engine_names{"auto", "psola", "harmonic",
                                                                     "resample"};

enum class PlaybackCharacter : std::uint8_t { smooth = 0, crisp = 1 };
inline constexpr std::array<std::string_view, 2> playback_character_names{"smooth", "crisp"};

enum class PreviewMode : std::uint8_t {
  off = 0,
  synth = 1,
  tempo = 2,
  pitch = 3,
  formants = 4,
  sibilance = 5,
};
inline constexpr std::array<std::string_view, 6> preview_mode_names{
    "off", "synth", "tempo", "pitch", "formants", "sibilance"};

// Percent values are plain numbers (50 means 50 %).
struct AlgorithmParams {
  PlaybackType playback_type = PlaybackType::tonal;
  RenderEngine engine = RenderEngine::auto_;
  PlaybackCharacter character = PlaybackCharacter::smooth;
  float transients_pct = 50.0f;  // onset sensitivity, 0 to 100
  float formant_correction_up_pct = 100.0f;
  float formant_correction_down_pct = 100.0f;
  float formant_character_pct = 0.0f;
  float formant_center_hz = 1000.0f;  // band split of complex material; 0 or less: no split
  bool sibilant_handling = true;
  bool robust_pitch_curve = false;
  bool separate_auto = true;
  PreviewMode preview = PreviewMode::off;
  float preview_sibilance_pct = 0.0f;
  float synth_volume_db = 0.0f;

  // All fourteen fields, floats by value: the incremental renderer re-renders
  // the whole source when this comparison fails.
  friend bool operator==(const AlgorithmParams&, const AlgorithmParams&) = default;
};

// The parameters a detection stores when it ran without any: the defaults,
// with the kind of material, the onset sensitivity, the sibilant search and
// the robust pitch settings chosen by the algorithm.
AlgorithmParams algorithm_default_params(Algorithm algorithm);

}  // namespace nv
