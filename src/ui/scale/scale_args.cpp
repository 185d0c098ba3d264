/*
 * Turns scales, typed text and window choices into frequencies, ratios and command calls, keeping
 * no state between calls. Pitches are in cents at 100 per semitone, with C4 at 6000 and A4 at
 * 6900, and hz_of converts them against a given A4. The two frequency functions ask for the
 * scale's pitches in a range that starts just under its tonic. The command builders only fill in
 * arguments; running the command is left to the receiver of the call.
 */
#include "ui/scale/scale_args.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "math/signal.hpp"
#include "model/music/scale_catalogue.hpp"
#include "platform/unicode_text.hpp"

namespace nv::ui {
namespace {

constexpr std::array<std::string_view, 12> pitch_class_names{"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};

double hz_of(double cents, double reference_hz) {
  return reference_hz * cents_to_ratio(cents - 6900.0);
}

// Why a typed folder component cannot be used, or empty when it can.
std::string component_fault(std::string_view what, std::string_view text) {
  // Separators are refused because the text is appended as one path component, and a separator
  // would split it into several.
  if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) {
    return std::string(what) + " must not hold a path separator";
  }
  if (text == "." || text == "..") {
    return std::string(what) + " must not be \".\" or \"..\"";
  }
  // The colon test catches drive prefixes such as "C:" on systems where std::filesystem treats
  // them as ordinary names. Appending an absolute path would replace the folder instead of
  // extending it.
  if (std::filesystem::path(std::string(text)).has_root_path() ||
      (text.size() >= 2 && text[1] == ':')) {
    return std::string(what) + " must not be an absolute path";
  }
  return {};
}

}  // namespace

std::string_view sharp_pitch_class_name(std::uint32_t pitch_class) {
  return pitch_class_names[pitch_class % 12];
}

std::vector<double> scale_audition_frequencies(const Scale& scale, double reference_hz) {
  // One cent of margin at both ends keeps rounding from losing the tonic or its repeat a period
  // higher. For tonic 2, no offset and a period of 1200, the range is 6199 to 7401, so both 6200
  // and 7400 fit.
  const double low = scale.tonic * 100.0 + 6000.0 + scale.tonic_offset_cents - 1.0;
  const double high = low + scale.period_cents + 2.0;
  std::vector<double> out;
  auto pitches = scale_pitches_in_range(scale, low, high);
  if (!pitches) return out;
  std::optional<double> last;
  for (const ScalePitch& p : *pitches) {
    if (p.kind == DegreeKind::non_scale) continue;
    // The comparison is with the last pitch kept, not the last one seen: of 6200.0, 6200.3 and
    // 6200.6, the second is dropped and the third stays.
    if (last && std::abs(p.pitch_cents - *last) < 0.5) continue;
    last = p.pitch_cents;
    out.push_back(hz_of(p.pitch_cents, reference_hz));
  }
  return out;
}

json::Value stretch_points_to_json(std::span<const StretchPoint> points) {
  json::Value arr = json::Value::array();
  for (const StretchPoint& p : points) {
    json::Value o = json::Value::object();
    o["pitch_cents"] = p.pitch_cents;
    o["stretch_cents"] = p.stretch_cents;
    arr.push_back(std::move(o));
  }
  return arr;
}

std::vector<std::pair<std::size_t, double>> degree_frequencies(const Scale& scale,
                                                               double reference_hz) {
  std::vector<std::pair<std::size_t, double>> out;
  const double low = 100.0 * scale.tonic + 6000.0 + scale.tonic_offset_cents - 1.0;
  // Unlike the audition range, this one ends below the tonic's repeat: 6199 to 7398.5 for tonic 2,
  // no offset and a period of 1200. The max keeps the upper end above the lower one even for a
  // period of 0.
  const double high = low + std::max(scale.period_cents, 1.0) - 0.5;
  auto pitches = scale_pitches_in_range(scale, low, high);
  if (!pitches) return out;
  for (std::size_t d = 0; d < scale.steps.size(); ++d) {
    auto it = std::find_if(pitches->begin(), pitches->end(),
                           [&](const ScalePitch& p) { return p.degree == d; });
    if (it != pitches->end()) out.emplace_back(d, hz_of(it->pitch_cents, reference_hz));
  }
  return out;
}

std::vector<RatioCandidate> ratio_candidates(std::uint32_t limit) {
  std::vector<RatioCandidate> out;
  for (std::uint32_t c = 1; c <= limit; ++c) {
    for (std::uint32_t e = c; e <= 2 * c; ++e) {
      // Only reduced ratios pass, so an interval appears once: 4:2 is skipped because 2:1 is
      // already there. A limit of 3 gives 1:1, 4:3, 3:2, 5:3 and 2:1 after sorting, and a limit of
      // 0 gives an empty list.
      if (std::gcd(c, e) != 1) continue;
      out.push_back({c, e, 1200.0 * std::log2(static_cast<double>(e) / c)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const RatioCandidate& a, const RatioCandidate& b) {
    return a.cents < b.cents;
  });
  return out;
}

void queue_scale_from_cents(const Scale& scale, CommandList& out, std::vector<double> cents) {
  json::Value a = json::Value::object();
  // The array is created before the loop, so an empty list is still sent as an empty array.
  a["cents"] = json::Value::array();
  for (double c : cents) a["cents"].push_back(c);
  a["tonic"] = static_cast<std::uint64_t>(scale.tonic);
  out.push_back({"scale.set", std::move(a)});
}

double reference_drag_hz(double committed_hz, double pointer_pitch, double grabbed_pitch,
                         double min_hz, double max_hz) {
  // The sum is done in cents relative to 440 Hz, because equal pointer travel means equal ratios,
  // not equal hertz. From 440 Hz, a drag from 6900 to 6950 gives 50 cents and 452.89 Hz if the
  // limits allow it. All three frequencies must be positive, and min_hz must not exceed max_hz.
  const double r0 = 1200.0 * std::log2(committed_hz / 440.0);
  const double rmin = 1200.0 * std::log2(min_hz / 440.0);
  const double rmax = 1200.0 * std::log2(max_hz / 440.0);
  const double rn = std::clamp(r0 + pointer_pitch - grabbed_pitch, rmin, rmax);
  return std::round(440.0 * cents_to_ratio(rn) * 100.0) / 100.0;
}

ScaleWindowState default_scale_window_state() {
  return ScaleWindowState{};
}

std::vector<std::string> scale_category_list(const ScaleWindowState& state) {
  std::vector<std::string> out{"Current"};
  std::vector<std::string> groups;
  for (const Scale& s : builtin_scales()) groups.emplace_back(builtin_scale_group(s.name));
  // unique removes only neighbouring duplicates, so the sort has to come first. Groups and file
  // categories are handled separately, so a title found in both is listed twice.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  out.insert(out.end(), groups.begin(), groups.end());
  std::vector<std::string> files;
  for (const auto& e : state.user_files) files.push_back(e.category);
  for (const auto& e : state.external_files) files.push_back(e.category);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  out.insert(out.end(), files.begin(), files.end());
  return out;
}

std::expected<CommandCall, std::string> save_scale_command(const ScaleWindowState& state) {
  const std::string folder(trim_unicode_space(state.user_folder));
  const std::string category(trim_unicode_space(state.save_category));
  const std::string name(trim_unicode_space(state.save_name));
  if (folder.empty()) return std::unexpected("choose a scales folder first");
  if (name.empty()) return std::unexpected("name the scale to save");
  // The checks see the trimmed text, the same text that goes into the path. An empty category
  // passes and places the file directly in the scales folder.
  if (std::string why = component_fault("the category", category); !why.empty()) {
    return std::unexpected(why);
  }
  if (std::string why = component_fault("the scale name", name); !why.empty()) {
    return std::unexpected(why);
  }
  std::filesystem::path path(folder);
  if (!category.empty()) path /= category;
  path /= name + ".mts";
  json::Value a = json::Value::object();
  a["path"] = path.string();
  a["name"] = name;
  a["category"] = category;
  a["comment"] = state.save_comment;
  json::Value rel = json::Value::object();
  rel["tonic"] = state.relevant_tonic;
  rel["mode"] = state.relevant_mode;
  rel["tuning"] = state.relevant_tuning;
  rel["pitch"] = state.relevant_pitch;
  rel["stretch"] = state.relevant_stretch;
  a["relevant"] = std::move(rel);
  return CommandCall{"scale.save_file", std::move(a)};
}

std::optional<CommandCall> apply_preset_command(const ScaleWindowState& state) {
  if (!state.selected_preset) return std::nullopt;
  json::Value a = json::Value::object();
  if (const auto* b = std::get_if<BuiltinPreset>(&*state.selected_preset)) {
    a["name"] = b->name;
  } else {
    a["path"] = std::get<FilePreset>(*state.selected_preset).path;
  }
  if (state.tonic) a["tonic"] = static_cast<std::uint64_t>(*state.tonic);
  a["mode"] = state.apply_mode;
  a["tuning"] = state.apply_tuning;
  a["stretch"] = state.apply_stretch;
  // KeepPitch adds neither key, so the command carries no pitch request at all.
  if (std::holds_alternative<PresetPitch>(state.pitch_choice)) {
    a["preset_pitch"] = true;
  } else if (const auto* hz = std::get_if<PitchHz>(&state.pitch_choice)) {
    a["pitch"] = hz->hz;
  }
  return CommandCall{"scale.apply_preset", std::move(a)};
}

std::optional<Scale> preset_scale(const PresetSource& source, bool tonic_chosen,
                                  std::uint8_t chosen_tonic, std::uint8_t project_tonic) {
  const std::uint8_t tonic = tonic_chosen ? chosen_tonic : project_tonic;
  std::optional<Scale> scale;
  if (const auto* b = std::get_if<BuiltinPreset>(&source)) {
    scale = find_builtin_scale(b->name);
  } else {
    // A file that fails to open leaves the scale empty, and the reason is dropped.
    auto opened = cmd_scale_file::open_scale_file(std::get<FilePreset>(source).path, tonic,
                                                  FileAccess::unconfined());
    if (opened) scale = std::move(opened->scale);
  }
  // The tonic is set here for both kinds of preset, on the local scale that is returned.
  if (scale) scale->tonic = tonic;
  return scale;
}

}  // namespace nv::ui
