#pragma once
// The JSON forms of the Note Editor's view state, its display options and the
// editing tools, as "view.get" answers them and "view.set_option" reads them
// back. Every key is optional: an absent key keeps the default of
// `default_view_state`.

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/view_state.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"

namespace nv {

constexpr auto json_enum(json::Tag<Tool>) {
  return json::enumeration_of<Tool>({.name = "Tool", .description = "A Note Editor tool."},
                                    tool_names);
}

// A tool by its name, or as an object whose one key is the name (holding null).
inline std::expected<Tool, json::JsonError> decode_tool(json::Value&& v) {
  return json::read<Tool>(std::move(v));
}

constexpr auto json_record(json::Tag<DisplayOptions>) {
  using D = DisplayOptions;
  return json::record<D>(
      {.name = "DisplayOptions",
       .description = "Display options kept for the other state of Note Assignment Mode."},
      json::field("blob_height_pct", &D::blob_height_pct),
      json::field("show_pitch_curve", &D::show_pitch_curve),
      json::field("show_separations", &D::show_separations),
      json::field("show_tails", &D::show_tails), json::field("show_sibilants", &D::show_sibilants),
      json::field("show_fades", &D::show_fades), json::field("show_blob_info", &D::show_blob_info),
      json::field("show_intended_notes", &D::show_intended_notes),
      json::field("highlight_playback", &D::highlight_playback),
      json::field("highlight_track_affiliation", &D::highlight_track_affiliation),
      json::field("spread_unison", &D::spread_unison));
}

namespace view_state_json_detail {
// A field of the view that lives in its display options base.
template <class M>
constexpr json::Field<ViewState, M> shown(std::string_view key, M DisplayOptions::*member) {
  return json::field<ViewState, M>(key, member);
}
}  // namespace view_state_json_detail

// The view is read and written in several places; view_state.cpp compiles its
// reading and writing once.
constexpr bool json_compiled_apart(json::Tag<ViewState>) {
  return true;
}

constexpr auto json_record(json::Tag<ViewState>) {
  using V = ViewState;
  using D = DisplayOptions;
  using view_state_json_detail::shown;
  return json::record<V>(
      {.name = "ViewState", .description = "The Note Editor's view of one project."},
      json::field("start", &V::start), json::field("length", &V::length),
      json::field("pitch_low", &V::pitch_low), json::field("pitch_range", &V::pitch_range),
      json::field("tool", &V::tool), shown("blob_height_pct", &D::blob_height_pct),
      shown("show_pitch_curve", &D::show_pitch_curve),
      shown("show_separations", &D::show_separations), shown("show_tails", &D::show_tails),
      shown("show_sibilants", &D::show_sibilants), shown("show_fades", &D::show_fades),
      shown("show_blob_info", &D::show_blob_info),
      json::field("follow_host_selection", &V::follow_host_selection),
      json::field("zoom_to_host_selection", &V::zoom_to_host_selection),
      json::field("clip_mode", &V::clip_mode), json::field("clip_source", &V::clip_source),
      shown("show_intended_notes", &D::show_intended_notes),
      shown("highlight_playback", &D::highlight_playback),
      shown("highlight_track_affiliation", &D::highlight_track_affiliation),
      shown("spread_unison", &D::spread_unison), json::field("auto_scroll", &V::auto_scroll),
      json::field("show_sound_editor", &V::show_sound_editor),
      json::field("show_tempo_editor", &V::show_tempo_editor),
      json::field("show_chords", &V::show_chords), json::field("show_keys", &V::show_keys),
      json::field("chord_slash", &V::chord_slash),
      json::field("chord_expanded", &V::chord_expanded),
      json::field("chord_less_thirds", &V::chord_less_thirds),
      json::field("show_info_pane", &V::show_info_pane),
      json::field("show_clip_borders", &V::show_clip_borders),
      json::field("pitch_labels_degrees", &V::pitch_labels_degrees),
      json::field("show_scale_ruler", &V::show_scale_ruler),
      json::field("show_mode_ruler", &V::show_mode_ruler),
      json::field("show_tuning_ruler", &V::show_tuning_ruler),
      json::field("show_ratio_ruler", &V::show_ratio_ruler),
      json::field("show_reference_ruler", &V::show_reference_ruler),
      json::field("interval_display", &V::interval_display),
      json::field("interval_monitoring", &V::interval_monitoring),
      json::field("ratio_all", &V::ratio_all),
      json::field("ruler_degree", &V::ruler_degree, {.usize = true}),
      json::field("pitch_background", &V::pitch_background),
      json::field("pitch_names", &V::pitch_names), json::field("info_pane", &V::info_pane),
      json::field("other_mode_options", &V::other_mode_options),
      json::field("start_parenthesis", &V::start_parenthesis,
                  {.minimum = 0, .maximum = 1, .out_of_range = json::OutOfRange::clamp}),
      json::field("start_ball", &V::start_ball,
                  {.minimum = 0, .maximum = 1, .out_of_range = json::OutOfRange::clamp}));
}

// The ball never stands after the parenthesis: every read clamps it there.
inline std::optional<std::string> json_check(json::Tag<ViewState>, ViewState& v) {
  v.start_ball = std::min(v.start_ball, v.start_parenthesis);
  return std::nullopt;
}

// The transport as "transport.set" answers it.
constexpr auto json_record(json::Tag<TransportState>) {
  using T = TransportState;
  return json::record<T>(
      {.name = "TransportState", .description = "The transport of one project."},
      json::field("punch", &T::punch, {.description = "Punch range of the next recording."}),
      json::field("position", &T::position, {.description = "Playhead, project samples."}),
      json::field("master_db", &T::master_db, {.description = "Master volume in dB."}),
      json::field("playing", &T::playing), json::field("recording", &T::recording),
      json::field("cycle", &T::cycle), json::field("metronome", &T::metronome),
      json::field("auto_stretch", &T::auto_stretch));
}

// Reading starts from the view defaults.
inline ViewState json_read_base(json::Tag<ViewState>) {
  return default_view_state();
}

// The named readers and writers of the view (compiled in view_state.cpp). A
// reader's failure carries the engine's message, which callers put in their
// own frame; the writers write every key, non-finite numbers as null, and
// answer an empty object only for text that is not UTF-8.
std::expected<ViewState, json::JsonError> decode_view_state(json::Value&& v);
json::Value encode_view_state(const ViewState& v);
std::expected<DisplayOptions, json::JsonError> decode_display_options(json::Value&& v);
json::Value encode_display_options(const DisplayOptions& d);

}  // namespace nv
