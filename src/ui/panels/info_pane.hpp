#pragma once
// The info pane: a tab bar over five tabs (Note, Track, Algorithm, Project,
// Files) and the selected tab's content. The Track tab holds the track list
// and the track inspector, the Project tab the sources of every track, the
// transfer folder and its files, the Files tab the audio files of a folder
// with an "Import" button each. Every edit is one CommandCall; the
// inspector's sliders send theirs once, when the gesture ends.
//
// Thread safety: the editor window's thread, with the project locked;
// `list_audio_cache_files` reads the file system and may run anywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/server/transfer_folder.hpp"
#include "ui/panels/track_drawer.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
struct Source;
struct Track;
}  // namespace nv

namespace nv::ui {

struct InspectorMetrics;

enum class InfoTab : std::uint8_t { note = 0, track = 1, algorithm = 2, project = 3, files = 4 };

// One listed audio file and whether its analysis sidecar
// ("<path>.norvane-vantone-analysis", a file) exists beside it.
struct AudioFileEntry {
  std::filesystem::path path;
  bool has_sidecar = false;
  friend bool operator==(const AudioFileEntry&, const AudioFileEntry&) = default;
};

// The transfer folder's listing, read again when the project's transfer path
// or its transferred sources change, and otherwise at most every 2 s (never
// every frame under the lock).
struct TransferListing {
  std::vector<TransferFile> files;
  std::uint64_t inputs = 0;  // hash of the transfer path and the sources' paths
  std::optional<double> read_at;
};

struct InfoPaneState {
  std::string folder;                 // Files tab
  std::vector<AudioFileEntry> files;  // replaced by "Refresh"
  std::string transfer_path_text;     // Project tab
  TrackDrawerState tracks;            // shared with the track drawer
  InfoTab tab = InfoTab::note;
  TransferListing transfer;
};

// The audio files of a folder (wav, aif, aiff, flac, mp3, caf, any case),
// sorted by path component by component; nothing for an unreadable folder.
std::vector<AudioFileEntry> list_audio_cache_files(const std::filesystem::path& folder);

// Track tab pieces.
void track_mute_solo(Ui& ui, const Track& track, std::vector<CommandCall>& out, std::uint32_t id);
void draw_track_inspector(Ui& ui, const ProjectState& project,
                          std::optional<std::uint32_t> drawer_selected,
                          std::vector<CommandCall>& out);

// Project tab pieces.
void project_source_row(Ui& ui, const Source& source, std::vector<CommandCall>& out);
void draw_project_browser(Ui& ui, const ProjectState& project, std::vector<CommandCall>& out);
void transfer_path_buttons(Ui& ui, std::string& text, std::vector<CommandCall>& out);
void draw_transfer_path(Ui& ui, const ProjectState& project, std::string& text,
                        std::vector<CommandCall>& out);
void draw_transfer_files(Ui& ui, const ProjectState& project, TransferListing& listing);

// Files tab pieces.
void file_browser_header(Ui& ui, InfoPaneState& state);
void file_browser_row(Ui& ui, const AudioFileEntry& entry, std::vector<CommandCall>& out);

void draw_info_pane_tab(InfoPaneState& state, const ProjectState& project,
                        const InspectorMetrics& metrics, const EditorPalette& pal,
                        std::vector<CommandCall>& out, Ui& ui);
void info_pane_tabs(InfoPaneState& state, Ui& ui, const ProjectState& project,
                    const InspectorMetrics& metrics, const EditorPalette& pal,
                    std::vector<CommandCall>& out);
// The same with the note inspector's default metrics.
void info_pane_tabs(InfoPaneState& state, Ui& ui, const ProjectState& project,
                    const EditorPalette& pal, std::vector<CommandCall>& out);

}  // namespace nv::ui
