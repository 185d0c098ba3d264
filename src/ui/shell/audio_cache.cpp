/*
 * Finds the sidecar file of each audio source, adds up those that exist and builds the commands to
 * remove them. The entries from audio_cache_entries feed both the summary and the clearing
 * commands, and both rely on sidecar_size to decide whether a sidecar exists. AudioCacheView keeps
 * the last summary so that most calls need not touch the disk.
 */
#include "ui/shell/audio_cache.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "model/storage/analysis_sidecar.hpp"

namespace nv::ui {

namespace {

// The sidecar's size when its metadata can be read, else none.
std::optional<std::uint64_t> sidecar_size(const std::filesystem::path& p) {
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  // Something that exists but is not a regular file, such as a directory, counts as present with
  // size 0.
  if (!std::filesystem::is_regular_file(status)) return std::uint64_t{0};
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

}  // namespace

std::vector<AudioCacheEntry> audio_cache_entries(const std::vector<SourcePath>& sources) {
  std::vector<AudioCacheEntry> out;
  out.reserve(sources.size());
  for (const SourcePath& s : sources) out.push_back({sidecar_path(s.path), s.source});
  return out;
}

AudioCacheSummary audio_cache_summary(const std::vector<AudioCacheEntry>& entries) {
  AudioCacheSummary summary;
  for (const AudioCacheEntry& e : entries) {
    auto size = sidecar_size(e.sidecar);
    if (!size) continue;
    ++summary.files;
    summary.bytes += *size;
    std::filesystem::path folder = e.sidecar.parent_path();
    if (std::find(summary.folders.begin(), summary.folders.end(), folder) == summary.folders.end())
      summary.folders.push_back(std::move(folder));
  }
  return summary;
}

CommandList clear_audio_cache_commands(const std::vector<AudioCacheEntry>& entries) {
  CommandList out;
  // Looks at the disk again instead of using a kept summary, so the commands match the files
  // present now.
  for (const AudioCacheEntry& e : entries)
    if (sidecar_size(e.sidecar))
      out.push_back(command_call("source.remove_assignment", {{"source", e.source}}));
  return out;
}

// For example, 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB"; larger sizes stay in GiB.
std::string cache_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double x = static_cast<double>(bytes) / 1024.0;
  const char* unit = "KiB";
  if (x >= 1024.0) {
    x /= 1024.0;
    unit = "MiB";
  }
  if (x >= 1024.0) {
    x /= 1024.0;
    unit = "GiB";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", x, unit);
  return buf;
}

std::string cache_count_text(const AudioCacheSummary& summary) {
  return "Audio cache of the open project: " + std::to_string(summary.files) +
         (summary.files == 1 ? " file, " : " files, ") + cache_size_text(summary.bytes);
}

const AudioCacheSummary& AudioCacheView::summary(const std::vector<AudioCacheEntry>& entries,
                                                 double now) {
  // A time earlier than the last reading also forces a refresh, because the age would otherwise be
  // negative and keep the old summary in place.
  if (!valid_ || entries != entries_ || now - taken_at_ >= kAudioCacheRefreshSeconds ||
      now < taken_at_) {
    entries_ = entries;
    summary_ = audio_cache_summary(entries);
    taken_at_ = now;
    valid_ = true;
    ++refreshes_;
  }
  return summary_;
}

}  // namespace nv::ui
