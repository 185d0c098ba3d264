#pragma once
// Step functions of the sequences several views walk lazily: grid lines of
// the canvas, bar lines of the tempo pane, the activated selected notes the
// macro panels aim at, the peaks of a curve the note-assignment overlay
// marks, the audio files of a folder, and the painted-blob lookup.
//
// Each walk is a small record holding where it stands; `next` answers the
// next item or nothing at the end. Pure reads; any thread that may read
// what the walk holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"

namespace nv::ui {

// A timeline sample t lies at left + (right - left) * (t - start) / length.
struct ScreenSpan {
  float left = 0;
  float right = 0;
  double start = 0;
  double length = 1;
  float x(double sample) const {
    return left + static_cast<float>(static_cast<double>(right - left) * (sample - start) / length);
  }
};

// Beats next..last (inclusive) that are multiples of `step`; major when the
// beat is a multiple of `major` (every beat when major < 2). step != 0.
struct GridLineWalk {
  ScreenSpan span;
  const TempoMap* tempo = nullptr;
  std::int64_t step = 1;
  std::int64_t major = 4;
  std::int64_t next = 0;
  std::int64_t last = 0;
  bool done = false;
};
struct GridStep {
  float x = 0;
  bool major = false;
};
std::optional<GridStep> next_grid_index(GridLineWalk& walk);

// Bars next..last (inclusive) that are multiples of `step` or where a time
// signature starts; answers (bar, x of its first beat). step != 0.
struct BarLineWalk {
  ScreenSpan span;
  const TempoMap* tempo = nullptr;
  const TimeSignatureMap* signatures = nullptr;
  std::int32_t step = 1;
  std::int32_t next = 0;
  std::int32_t last = 0;
  bool done = false;
};
std::optional<std::pair<std::int32_t, float>> next_bar_line(BarLineWalk& walk);

// The notes that count as activated and are selected, in document order.
struct SelectedNoteWalk {
  const Document* doc = nullptr;
  std::size_t source = 0;
  std::size_t note = 0;
};
std::optional<std::pair<std::uint32_t, const Note*>> next_activated_selected_note(
    SelectedNoteWalk& walk);

// Frames i in [first, last) with v[i] > 0, v[i] >= v[i-1] and v[i] > v[i+1]
// whose sample i * hop lies in [a, b); answers (sample, v[i] / maximum).
struct CurvePeakWalk {
  std::span<const float> values;
  std::int64_t hop = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
  float maximum = 1;
  std::int64_t next = 1;  // first frame
  std::int64_t last = 0;  // exclusive
};
// The frame range of a span: first = 1 when a / hop < 1, else a / hop + 1;
// last = min(n - 1, b / hop). No peaks when the maximum <= 0 or hop = 0.
CurvePeakWalk curve_peak_walk(std::span<const float> values, std::int64_t hop, std::int64_t a,
                              std::int64_t b, float maximum);
std::optional<std::pair<std::int64_t, float>> next_curve_peak(CurvePeakWalk& walk);

// The entries of one folder listing whose extension (any case) is wav, aif,
// aiff, flac, mp3 or caf; answers each with whether "<path>.norvane-vantone-
// analysis" exists as a regular file. The caller sorts them by path.
struct AudioFileWalk {
  explicit AudioFileWalk(const std::filesystem::path& folder);
  std::filesystem::directory_iterator it;
};
std::optional<std::pair<std::filesystem::path, bool>> next_audio_file(AudioFileWalk& walk);

// The first painted blob with the note id: its vertical position.
struct PaintedBlob {
  std::uint64_t note = 0;
  float y = 0;
};
std::optional<float> blob_position_lookup(std::span<const PaintedBlob> blobs, std::uint64_t note);

}  // namespace nv::ui
