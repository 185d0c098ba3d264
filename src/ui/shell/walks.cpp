/*
 * Implements the lazy walks as functions that move a caller-owned record forward and return one
 * item per call. Each call first steps past the item it is about to return, so repeated calls
 * resume right behind it, and rejected items are skipped inside the same call. The records hold
 * pointers, spans or iterators into data owned elsewhere, which must stay alive and unchanged
 * during the walk.
 */
#include "ui/shell/walks.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace nv::ui {

namespace {
// The built-in remainder takes the sign of `a`: -1 % 4 is -1, which becomes 3 here.
std::int64_t mod_floor(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + (m < 0 ? -m : m) : r;
}
// An explicit activation edit wins in both directions; the note's kind decides when there is none.
bool activated(const Note& n) {
  if (n.edits.assignment.activated) return *n.edits.assignment.activated;
  return n.kind == NoteKind::active;
}
}  // namespace

std::optional<GridStep> next_grid_index(GridLineWalk& w) {
  while (!w.done && w.next <= w.last) {
    const std::int64_t i = w.next;
    // The end is marked by `done` instead of stepping past `last`, so the counter cannot overflow
    // when `last` is the largest integer.
    if (i == w.last)
      w.done = true;
    else
      ++w.next;
    if (mod_floor(i, w.step) != 0) continue;
    const std::int64_t major = w.major >= 2 ? w.major : 1;
    return GridStep{w.span.x(tempo_map_beat_to_sample(*w.tempo, static_cast<double>(i))),
                    mod_floor(i, major) == 0};
  }
  w.done = true;
  return std::nullopt;
}

std::optional<std::pair<std::int32_t, float>> next_bar_line(BarLineWalk& w) {
  while (!w.done && w.next <= w.last) {
    const std::int32_t bar = w.next;
    if (bar == w.last)
      w.done = true;
    else
      ++w.next;
    bool change = false;
    for (const TimeSignature& sig : w.signatures->changes) change = change || sig.bar == bar;
    if (mod_floor(bar, w.step) != 0 && !change) continue;
    const double beat = time_signature_bar_to_beat(*w.signatures, bar);
    return std::pair{bar, w.span.x(tempo_map_beat_to_sample(*w.tempo, beat))};
  }
  w.done = true;
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, const Note*>> next_activated_selected_note(
    SelectedNoteWalk& w) {
  const auto& sel = w.doc->selection;
  while (w.source < w.doc->sources.size()) {
    const Source& source = w.doc->sources[w.source];
    while (w.note < source.notes.size()) {
      const Note& n = source.notes[w.note++];
      if (activated(n) && std::find(sel.begin(), sel.end(), n.id) != sel.end())
        return std::pair{source.id, &n};
    }
    ++w.source;
    w.note = 0;
  }
  return std::nullopt;
}

CurvePeakWalk curve_peak_walk(std::span<const float> values, std::int64_t hop, std::int64_t a,
                              std::int64_t b, float maximum) {
  CurvePeakWalk w;
  w.values = values;
  w.hop = hop;
  w.a = a;
  w.b = b;
  w.maximum = maximum;
  // The negated comparison also catches a NaN maximum. Leaving `next` above `last` makes the walk
  // empty, and returning here avoids the division by a zero hop.
  if (hop == 0 || !(maximum > 0) || values.empty()) {
    w.next = 1;
    w.last = 0;
    return w;
  }
  // With a = 1000 and hop = 256 the walk starts at frame 4. Starting no lower than 1 and stopping
  // before n - 1 keeps both neighbours of a frame in range.
  w.next = a / hop < 1 ? 1 : a / hop + 1;
  w.last = std::min(static_cast<std::int64_t>(values.size()) - 1, b / hop);
  return w;
}

std::optional<std::pair<std::int64_t, float>> next_curve_peak(CurvePeakWalk& w) {
  while (w.next < w.last) {
    const std::int64_t i = w.next++;
    const auto k = static_cast<std::size_t>(i);
    const float v = w.values[k];
    // The uneven comparisons report a flat top once, at its last frame: 1, 2, 2, 1 peaks at the
    // second 2.
    if (!(v > 0 && v >= w.values[k - 1] && v > w.values[k + 1])) continue;
    const std::int64_t sample = i * w.hop;
    if (sample < w.a || sample >= w.b) continue;
    return std::pair{sample, v / w.maximum};
  }
  return std::nullopt;
}

AudioFileWalk::AudioFileWalk(const std::filesystem::path& folder) {
  std::error_code ec;
  it = std::filesystem::directory_iterator(folder, ec);
  // A folder that cannot be opened leaves the end iterator, so the walk yields nothing.
  if (ec) it = {};
}

std::optional<std::pair<std::filesystem::path, bool>> next_audio_file(AudioFileWalk& w) {
  static constexpr const char* kTaken[] = {"wav", "aif", "aiff", "flac", "mp3", "caf"};
  std::error_code ec;
  for (; w.it != std::filesystem::directory_iterator(); w.it.increment(ec)) {
    if (ec) return std::nullopt;
    // This is a copy because the iterator moves on before the path is returned.
    const std::filesystem::path path = w.it->path();
    std::string ext = path.extension().string();
    if (ext.size() < 2) continue;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find_if(std::begin(kTaken), std::end(kTaken),
                     [&](const char* t) { return ext == t; }) == std::end(kTaken))
      continue;
    std::filesystem::path sidecar = path;
    sidecar += ".norvane-vantone-analysis";
    const bool exists = std::filesystem::is_regular_file(sidecar, ec);
    w.it.increment(ec);
    return std::pair{path, exists && !ec};
  }
  return std::nullopt;
}

std::optional<float> blob_position_lookup(std::span<const PaintedBlob> blobs, std::uint64_t note) {
  for (const PaintedBlob& b : blobs)
    if (b.note == note) return b.y;
  return std::nullopt;
}

}  // namespace nv::ui
