/*
 * Draws the info pane: a row of tabs over a scrolling body, where the chosen tab decides which
 * inspector or browser is drawn. The project is read only, and edits leave as commands appended to
 * `out`. What must outlast a frame lives either in InfoPaneState (tab, folder, file list, transfer
 * listing) or, for half-finished edits, in the toolkit's memory under a key for each control.
 * Labels are built in one text buffer shared by the thread, so a text must be used up before the
 * next one is begun.
 */
#include "ui/panels/info_pane.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "platform/unicode_text.hpp"
#include "ui/canvas/gestures.hpp"
#include "ui/panels/algorithm_inspector.hpp"
#include "ui/panels/note_inspector.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

constexpr Color kMissing = Color::hex(0xE65A50FF);  // RGB (230, 90, 80)
constexpr Color kUnused = Color::hex(0xA0A0A0FF);   // RGB (160, 160, 160)
constexpr double kTransferRereadSeconds = 2.0;
constexpr std::string_view kSidecarSuffix = ".norvane-vantone-analysis";
// Lower case and without the dot, as the comparison in list_audio_cache_files expects.
constexpr std::array<std::string_view, 6> kAudioExtensions{"wav",  "aif", "aiff",
                                                           "flac", "mp3", "caf"};

CommandCall track_set(std::uint32_t id, const char* key, json::Value v) {
  json::Value a = json::Value::object();
  a["track"] = id;
  a[key] = std::move(v);
  return {"track.set", std::move(a)};
}

// Folds only A to Z, so the result does not depend on the locale; all other bytes must be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Appends the text with every byte that starts no well-formed UTF-8
// sequence replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t taken = 0;
    // A UTF-8 sequence has one to four bytes, and the shortest valid piece is exactly one
    // character. Bytes 61 FF 62 come out as "a", U+FFFD, "b".
    for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n)
      if (is_valid_utf8(text.substr(i, n))) {
        taken = n;
        break;
      }
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a good character right after a bad byte is kept. A
      // three-byte character cut to two bytes gives two marks.
      ++i;
    } else {
      out.append(text.substr(i, taken));
      i += taken;
    }
  }
}

// The last component of a path as it is spelt (empty after a trailing
// separator), without making a path of it.
std::string_view last_component(const std::filesystem::path& path) {
  // The view refers to the path's own storage, so the result must not outlive `path`.
  const std::string_view v = path.native();
  // A backslash separates components only where it is the preferred separator; elsewhere it is an
  // ordinary character of a file name.
  const std::size_t cut =
      v.find_last_of(std::filesystem::path::preferred_separator == '/' ? std::string_view("/")
                                                                       : std::string_view("/\\"));
  return cut == std::string_view::npos ? v : v.substr(cut + 1);
}

// A text buffer of this thread, reused from frame to frame so that the
// labels made each frame allocate nothing once it has grown.
std::string& frame_text() {
  thread_local std::string text;
  // Each call empties the same string, so a reference got from an earlier call on this thread
  // loses its text.
  text.clear();
  return text;
}

// The file name shown for a path, in the frame's text buffer.
std::string& file_name_text(const std::filesystem::path& path) {
  std::string& text = frame_text();
  append_lossy_utf8(text, last_component(path));
  return text;
}

// A control whose edit is reported once per gesture: the running value is
// shown while held and answered when it is let go.
std::optional<float> gesture_slider(Ui& ui, std::string_view text, float value, float min,
                                    float max, const char* format) {
  const Id key = ui.id().with(text).with("running");
  Memory& mem = ui.context().memory();
  // There are two ways to have no running value: nothing stored yet (a null pointer) or an emptied
  // optional. Both show the project's value.
  const std::optional<float>* running = mem.get<std::optional<float>>(key);
  float v = running && *running ? **running : value;
  const Response r = ui.slider(text, v, min, max, format);
  // clamp would let a NaN through, so it is replaced by the project's value before it can be
  // stored or sent.
  v = std::isnan(v) ? value : std::clamp(v, min, max);
  if (r.changed) mem.put(key, std::optional<float>(v));
  if (r.drag_stopped) {
    mem.put(key, std::optional<float>());
    // Letting go without a change answers nothing, so no command is queued. Dragging a gain from 0
    // to -6 answers nothing while held and -6 once on release.
    if (v != value) return v;
    return std::nullopt;
  }
  // With the slider idle, a leftover running value is dropped, so the next frame shows the
  // project's value again.
  if (!r.pressed && !r.has_focus && !r.changed) mem.put(key, std::optional<float>());
  return std::nullopt;
}

const Track* find_track(const Document& doc, std::uint32_t id) {
  for (const Track& t : doc.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

// The track the inspector shows: the drawer's selection, else the track of
// the first selected note's source, else the first track.
const Track* inspected_track(const Document& doc, std::optional<std::uint32_t> selected) {
  // A selected id whose track is gone is not an error; the search goes on to the selected note.
  if (selected)
    if (const Track* t = find_track(doc, *selected)) return t;
  if (!doc.selection.empty())
    if (auto found = find_note_with_source(doc, doc.selection.front()))
      if (const Track* t = track_of_source(doc, found->source)) return t;
  return doc.tracks.empty() ? nullptr : &doc.tracks.front();
}

// FNV-1a over the texts that decide the transfer listing.
std::uint64_t transfer_inputs(const ProjectState& project) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The byte FF never occurs in UTF-8, so it marks where a text ends: "ab", "c" and "a", "bc"
    // hash differently.
    h = (h ^ 0xFFu) * 1099511628211ull;  // separator
  };
  const auto& path = project.document.prefs.transfer_path;
  // Tells an unset path from one set to an empty text.
  mix(path ? "1" : "0");
  if (path) mix(*path);
  for (const Source& s : project.document.sources)
    if (s.transfer_host_start) mix(s.path);
  return h;
}

}  // namespace

// Lists the folder itself, not its subfolders. A folder that cannot be opened gives an empty list,
// and an error on the way keeps the entries found so far.
std::vector<AudioFileEntry> list_audio_cache_files(const std::filesystem::path& folder) {
  std::vector<AudioFileEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& p = it->path();
    const std::string ext = p.extension().string();
    // Skips names with no extension or with a bare dot at the end, so the substr below leaves at
    // least one character.
    if (ext.size() < 2 || !is_valid_utf8(ext)) continue;
    const std::string_view bare = std::string_view(ext).substr(1);
    if (std::none_of(kAudioExtensions.begin(), kAudioExtensions.end(),
                     [&](std::string_view e) { return ascii_iequal(e, bare); }))
      continue;
    std::filesystem::path sidecar = p;
    // `+=` appends to the file name without a separator, keeping the audio extension. So
    // "take.wav" and "take.aif" each have a sidecar of their own.
    sidecar += kSidecarSuffix;
    // A separate error code: a failed check just counts as no sidecar and does not end the
    // listing.
    std::error_code sec;
    const bool has = std::filesystem::is_regular_file(sidecar, sec);
    out.push_back({p, has});
  }
  // path's operator< compares component by component.
  std::stable_sort(out.begin(), out.end(), [](const AudioFileEntry& a, const AudioFileEntry& b) {
    // Directory order is unspecified, so sorting is what gives the list the same order on each
    // refresh.
    return a.path < b.path;
  });
  return out;
}

void track_mute_solo(Ui& ui, const Track& track, std::vector<CommandCall>& out, std::uint32_t id) {
  // The checkbox flips this local copy, whose new value is sent; the track itself stays untouched.
  bool muted = track.muted;
  if (ui.checkbox(muted, "Mute").changed) out.push_back(track_set(id, "muted", muted));
  bool solo = track.solo;
  if (ui.checkbox(solo, "Solo").changed) out.push_back(track_set(id, "solo", solo));
}

void draw_track_inspector(Ui& ui, const ProjectState& project,
                          std::optional<std::uint32_t> drawer_selected,
                          std::vector<CommandCall>& out) {
  const Track* t = inspected_track(project.document, drawer_selected);
  if (t == nullptr) {
    ui.label("No track");
    return;
  }
  const std::uint32_t id = t->id;

  // The name field keeps what is typed while it has focus; leaving it with
  // a text other than the name renames the track (to the empty text too).
  ui.label("Track name");
  // The track's id is part of the key, so text typed for one track never appears in the field of
  // another.
  const Id key = ui.id().with("track name").with(static_cast<std::uint64_t>(id));
  Memory& mem = ui.context().memory();
  const std::optional<std::string>* typed = mem.get<std::optional<std::string>>(key);
  // This is the shared frame buffer, so nothing may call frame_text again until the rename below
  // has used the text.
  std::string& text = frame_text();
  text = typed && *typed ? **typed : t->name;
  // Must be read before the puts below, which change the stored value that `typed` points to.
  const bool was_editing = typed && typed->has_value();
  const Response field = ui.text_edit(text, ui.available_size().x);
  ui.describe(field, AccessRole::TextInput, "Track name");
  if (field.has_focus) {
    mem.put(key, std::optional<std::string>(text));
  } else if (was_editing) {
    // Emptied as soon as focus is lost, so a rename is queued once. Typing "Vox" over "Lead"
    // queues nothing while the field has focus and one rename on the first frame without it.
    mem.put(key, std::optional<std::string>());
    if (text != t->name) {
      json::Value a = json::Value::object();
      a["track"] = id;
      a["name"] = text;
      out.push_back({"track.rename", std::move(a)});
    }
  }

  // gesture_slider answers only on release, so a whole drag makes one command and not one for each
  // frame.
  if (auto v = gesture_slider(ui, "Volume dB", t->gain_db, -60, 12, "%.1f"))
    out.push_back(track_set(id, "gain_db", static_cast<double>(*v)));
  if (auto v = gesture_slider(ui, "Pan", t->pan, -1, 1, "%.2f"))
    out.push_back(track_set(id, "pan", static_cast<double>(*v)));
  ui.horizontal([&](Ui& row) { track_mute_solo(row, *t, out, id); });
  if (auto v = gesture_slider(ui, "Formants ct", t->formant_cents, -1200, 1200, "%.0f"))
    out.push_back(track_set(id, "formant_cents", static_cast<double>(*v)));
}

void project_source_row(Ui& ui, const Source& source, std::vector<CommandCall>& out) {
  std::string& text = frame_text();
  char numbers[64];
  // Even a 20-digit count and a 10-digit rate need only 45 bytes with the terminator, so the
  // buffer cannot cut the text.
  std::snprintf(numbers, sizeof numbers, " (%zu notes, %u Hz)", source.notes.size(),
                static_cast<unsigned>(source.sample_rate));
  text += source.name;
  text += numbers;
  // Without its audio the source is a plain label: the early return leaves out the link, so the
  // row cannot be clicked.
  if (source.audio_unavailable) {
    text += " missing";
    ui.label_colored(text, kMissing, FontId{13});
    return;
  }
  // A link: accent text, a pointing hand while hovered.
  const Painter& p = ui.painter();
  const FontId font{13};
  // Measured with the font it is drawn in, so the clickable width matches the text; the height is
  // raised to 20 if the text is lower.
  const Vec2 size = p.measure(TextJob{text, font, {}});
  const Response r = ui.allocate({size.x, std::max(size.y, 20.0f)}, Sense::click_only());
  const EditorPalette pal = current_palette(ui.context());
  p.text({r.rect.min.x, r.rect.center().y}, Align2::left_center(), text, font,
         pal[EditorPalette::accent]);
  if (r.hovered) {
    ui.context().set_cursor(CursorIcon::PointingHand);
    // Placed by the text's height and not the row's: a text 16 high in a row of 20 is underlined 8
    // below the centre, not at the row's bottom edge at 10.
    p.line({r.rect.min.x, r.rect.center().y + size.y * 0.5f},
           {r.rect.min.x + size.x, r.rect.center().y + size.y * 0.5f},
           Stroke{1, pal[EditorPalette::accent]});
  }
  ui.describe(r, AccessRole::Button, text);
  // Following the link selects every note of the source, with the ids joined into one argument.
  if (r.activated()) {
    std::vector<std::uint64_t> ids;
    ids.reserve(source.notes.size());
    for (const Note& n : source.notes) ids.push_back(n.id);
    json::Value a = json::Value::object();
    a["select"] = join_ids(ids);
    out.push_back({"selection.set", std::move(a)});
  }
}

void draw_project_browser(Ui& ui, const ProjectState& project, std::vector<CommandCall>& out) {
  const Document& doc = project.document;
  const EditorPalette pal = current_palette(ui.context());
  for (const Track& t : doc.tracks) {
    ui.label_colored(t.name, pal[EditorPalette::text_strong], FontId{13, FontFamily::SemiBold});
    // There is one row for each clip, so a source used by two clips is listed twice. A clip whose
    // source is not in the document is skipped.
    for (const Clip& c : t.clips) {
      const Source* s = find_source(doc, c.source);
      if (s == nullptr) continue;
      ui.horizontal([&](Ui& row) { project_source_row(row, *s, out); });
    }
  }
}

void transfer_path_buttons(Ui& ui, std::string& text, std::vector<CommandCall>& out) {
  if (ui.button("Set Path for Transfers").activated()) {
    const std::string_view trimmed = trim_unicode_space(text);
    // A blank field queues nothing; going back to the default folder takes the other button.
    if (!trimmed.empty()) {
      json::Value a = json::Value::object();
      a["path"] = std::string(trimmed);
      out.push_back({"options.set_transfer_path", std::move(a)});
    }
  }
  if (ui.button("Use Default Transfer Folder").activated()) {
    text.clear();
    // The command without a "path" stands for the default folder.
    out.push_back({"options.set_transfer_path", json::Value::object()});
  }
}

void draw_transfer_path(Ui& ui, const ProjectState& project, std::string& text,
                        std::vector<CommandCall>& out) {
  ui.separator();
  const auto& path = project.document.prefs.transfer_path;
  // An empty field is filled from the project's path, so while a path is set, clearing the field
  // by hand brings that path back on the next frame.
  if (text.empty() && path) text = *path;
  if (path)
    ui.label(frame_text().append("Transfers go to ").append(*path));
  else
    ui.label("Transfers go to the default folder (%LOCALAPPDATA%\\Norvane - Vantone\\Transfers)");
  ui.label("Path for Transfers");
  const Response field = ui.text_edit(text, ui.available_size().x);
  ui.describe(field, AccessRole::TextInput, "Path for Transfers");
  ui.horizontal([&](Ui& row) { transfer_path_buttons(row, text, out); });
}

void draw_transfer_files(Ui& ui, const ProjectState& project, TransferListing& listing) {
  const double now = ui.context().input().time;
  const std::uint64_t inputs = transfer_inputs(project);
  // Listed again when never read, when the hashed inputs changed, when two seconds have passed, or
  // when the clock reads earlier than the last listing, which would otherwise delay the next one.
  // A listing made at 10.0 is kept at 11.5 and renewed at 12.0.
  if (!listing.read_at || inputs != listing.inputs ||
      now - *listing.read_at >= kTransferRereadSeconds || now < *listing.read_at) {
    listing.files = list_transfer_files(project);
    listing.inputs = inputs;
    listing.read_at = now;
  }
  if (listing.files.empty()) return;
  const EditorPalette pal = current_palette(ui.context());
  ui.separator();
  ui.label_colored("Transfer Files", pal[EditorPalette::text_strong],
                   FontId{13, FontFamily::SemiBold});
  for (const TransferFile& f : listing.files) {
    // The shared buffer again: the suffixes below are appended in place, and the next file starts
    // it afresh.
    std::string& name = file_name_text(f.path);
    switch (f.state) {
      case TransferFileState::in_use:
        ui.label(name);
        break;
      case TransferFileState::unused:
        ui.label_colored(name.append(" (unused)"), kUnused, FontId{13});
        break;
      case TransferFileState::missing:
        ui.label_colored(name.append(" (missing)"), kMissing, FontId{13});
        break;
    }
  }
}

void file_browser_header(Ui& ui, InfoPaneState& state) {
  ui.horizontal([&](Ui& row) {
    row.label("Folder");
    // Leaves 80 points for the button but keeps the field at least 60 wide: a space of 300 gives
    // 220, and one of 100 gives 60.
    const float width = std::max(row.available_size().x - 80, 60.0f);
    const Response field = row.text_edit(state.folder, width);
    row.describe(field, AccessRole::TextInput, "Folder");
    // The folder is read only on this click; typing a path leaves the old list in place.
    if (row.button("Refresh").activated()) state.files = list_audio_cache_files(state.folder);
  });
}

void file_browser_row(Ui& ui, const AudioFileEntry& entry, std::vector<CommandCall>& out) {
  ui.label(entry.has_sidecar ? "*" : "-")
      .on_hover_text(entry.has_sidecar ? "Detection data exists" : "Not detected yet");
  ui.label(file_name_text(entry.path));
  if (ui.button("Import").activated()) {
    json::Value a = json::Value::object();
    a["path"] = entry.path.string();
    out.push_back({"source.import", std::move(a)});
  }
}

void draw_info_pane_tab(InfoPaneState& state, const ProjectState& project,
                        const InspectorMetrics& metrics, const EditorPalette& pal,
                        std::vector<CommandCall>& out, Ui& ui) {
  switch (state.tab) {
    case InfoTab::note:
      draw_note_inspector(ui, project, metrics, pal, out);
      break;
    case InfoTab::track:
      // Drawn before the inspector, which reads `state.tracks.selected` afterwards, so a selection
      // changed by the list shows in the same frame.
      draw_track_list(state.tracks, ui, project, pal, out);
      editing_mix_slider(ui, project, out);
      ui.separator();
      draw_track_inspector(ui, project, state.tracks.selected, out);
      break;
    case InfoTab::algorithm:
      draw_algorithm_inspector(ui, project, pal, out);
      break;
    case InfoTab::project:
      draw_project_browser(ui, project, out);
      draw_transfer_path(ui, project, state.transfer_path_text, out);
      draw_transfer_files(ui, project, state.transfer);
      break;
    case InfoTab::files:
      file_browser_header(ui, state);
      if (state.files.empty()) {
        ui.label("No audio files listed");
        break;
      }
      for (const AudioFileEntry& e : state.files)
        ui.horizontal([&](Ui& row) { file_browser_row(row, e, out); });
      break;
  }
}

void info_pane_tabs(InfoPaneState& state, Ui& ui, const ProjectState& project,
                    const InspectorMetrics& metrics, const EditorPalette& pal,
                    std::vector<CommandCall>& out) {
  // The position of each tab is cast to and from InfoTab, so this order must match that
  // enumeration.
  static constexpr std::array<SegmentItem, 5> kTabs{{{"Note", "Note Inspector"},
                                                     {"Track", "Track Inspector"},
                                                     {"Algorithm", "Algorithm Inspector"},
                                                     {"Project", "Project Browser"},
                                                     {"Files", "File Browser"}}};
  if (auto clicked = segmented_control(ui, kTabs, static_cast<std::size_t>(state.tab), true,
                                       ui.available_size().x, 26, pal))
    state.tab = static_cast<InfoTab>(*clicked);
  ui.add_space(10);
  // The body is drawn after the tab is updated, so a click shows the new tab in the same frame.
  // The tabs lie outside the scroll area and stay in place.
  ui.scroll_area("info pane", ScrollSpec{}, [&](Ui& inside) {
    draw_info_pane_tab(state, project, metrics, pal, out, inside);
  });
}

// For callers with no metrics of their own: the note inspector then gets default ones.
void info_pane_tabs(InfoPaneState& state, Ui& ui, const ProjectState& project,
                    const EditorPalette& pal, std::vector<CommandCall>& out) {
  info_pane_tabs(state, ui, project, InspectorMetrics{}, pal, out);
}

}  // namespace nv::ui
