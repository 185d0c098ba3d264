#pragma once
// The "Audio Cache" tab of the Preferences window: the analysis sidecars of
// the open project's audio files (how many exist, their size, their
// folders) and the commands that delete them.
//
// Examining the files costs one metadata call per source. The editor asks
// for the summary while it holds the project lock, so `AudioCacheView`
// keeps the last summary and examines the files again only when the entry
// list changed, when the commands it answered were handed out, or when
// `kAudioCacheRefreshSeconds` have passed; never on every frame.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/shell/command_call.hpp"

namespace nv::ui {

struct SourcePath {
  std::uint32_t source = 0;
  std::string path;  // the audio file
};

struct AudioCacheEntry {
  std::filesystem::path sidecar;
  std::uint32_t source = 0;
  friend bool operator==(const AudioCacheEntry&, const AudioCacheEntry&) = default;
};

struct AudioCacheSummary {
  std::vector<std::filesystem::path> folders;  // distinct, in the order first met
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

std::vector<AudioCacheEntry> audio_cache_entries(const std::vector<SourcePath>& sources);
AudioCacheSummary audio_cache_summary(const std::vector<AudioCacheEntry>& entries);
// One "source.remove_assignment" {"source": id} per entry whose sidecar exists.
CommandList clear_audio_cache_commands(const std::vector<AudioCacheEntry>& entries);

// "{} bytes" below 1 KiB, else "{:.1} KiB", "MiB" or "GiB".
std::string cache_size_text(std::uint64_t bytes);
// "Audio cache of the open project: 1 file, 1023 bytes".
std::string cache_count_text(const AudioCacheSummary& summary);

inline constexpr double kAudioCacheRefreshSeconds = 2.0;

// The summary as the tab shows it, refreshed on change or on the timer.
class AudioCacheView {
 public:
  // `now` in seconds on any steady clock.
  const AudioCacheSummary& summary(const std::vector<AudioCacheEntry>& entries, double now);
  // The next call examines the files again (after the clear commands ran).
  void invalidate() { valid_ = false; }
  std::uint64_t refreshes() const { return refreshes_; }

 private:
  std::vector<AudioCacheEntry> entries_;
  AudioCacheSummary summary_;
  double taken_at_ = 0;
  bool valid_ = false;
  std::uint64_t refreshes_ = 0;
};

class Ui;

// The tab's contents, top to bottom: the "Detect audio after transfer" check
// box bound to the switch, a separator, the explanation, the count and size
// line, one "Folder: {}" line per folder, and "Clear Audio Cache" (enabled
// while any sidecar exists). Answers the clearing commands in the frame the
// button was clicked, else nothing; the summary comes from `view`.
CommandList audio_cache_preferences(Ui& ui, bool& detect_after_transfer,
                                    const std::vector<AudioCacheEntry>& entries,
                                    AudioCacheView& view);

}  // namespace nv::ui
