/*
 * Resolves which tempo map a command or the editor works on, and carries out the commands that
 * edit a source's file tempo or copy tempo between file and project. Reads go through
 * file_tempo_or_default, which builds a default without storing it; changes go through
 * source_file_tempo_mut, which stores the default in the source first and returns a pointer into
 * the project state. Maps are moved by the source's timeline offset when they cross over: plus the
 * offset towards the project, minus the offset towards the file.
 */
#include "commands/families/tempo/tempo_assign.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "commands/runtime/command_util.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv {

std::optional<double> finite_or_none(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> tempo_map_average_bpm(const TempoMap& map) {
  if (map.points.size() >= 2) {
    const TempoPoint& a = map.points.front();
    const TempoPoint& b = map.points.back();
    // Two points at one sample would divide by zero, so such a map falls back to its bpm. At 48000
    // Hz, 8 beats over 192000 samples give 48000 * 8 * 60 / 192000 = 120.
    if (b.sample > a.sample)
      return finite_or_none(static_cast<double>(map.sample_rate) * (b.beat - a.beat) * 60.0 /
                            (b.sample - a.sample));
  }
  return finite_or_none(map.bpm);
}

namespace {

// The default file tempo of a source that has none: its analysed beats when
// there are two or more, else 120 bpm. `wait` says whether a beat analysis
// still running may be waited for.
FileTempo default_file_tempo(const Document& doc, const Source& source, bool wait) {
  const std::uint32_t rate = doc.sample_rate;
  if (source.detection) {
    // Without waiting, beats that are not ready count as none, and the 120 bpm map below is used
    // for now.
    const Beats* beats =
        wait ? detection_beats(*source.detection) : detection_beats_ready(*source.detection);
    if (beats && beats->beats.size() >= 2) {
      auto map = tempo_map_from_beats(beats->beats, rate, 0.0);
      if (map) return file_tempo_from_map(std::move(*map));
    }
  }
  return file_tempo_from_map(tempo_map_constant(120.0, rate));
}

std::optional<FileTempo> file_tempo_or_default(const ProjectState& state, std::uint32_t id,
                                               bool wait) {
  const Source* source = find_source(state.document, id);
  if (!source) return std::nullopt;
  // A stored file tempo is returned whatever wait says; the flag matters just for a default.
  if (source->file_tempo) return *source->file_tempo;
  return default_file_tempo(state.document, *source, wait);
}

}  // namespace

std::optional<FileTempo> source_file_tempo_or_default(const ProjectState& state,
                                                      std::uint32_t source) {
  return file_tempo_or_default(state, source, true);
}

std::expected<FileTempo*, CommandError> source_file_tempo_mut(ProjectState& state,
                                                              std::uint32_t id) {
  auto source = require_source(state, id);
  if (!source) return std::unexpected(std::move(source.error()));
  Source& s = **source;
  // The default is stored, so later calls edit the same file tempo instead of building a new one
  // from the beats. The pointer returned points into the source and holds while that source stays
  // in place.
  if (!s.file_tempo) s.file_tempo = default_file_tempo(state.document, s, true);
  return &*s.file_tempo;
}

std::optional<std::uint32_t> current_source_id(const ProjectState& state) {
  const Document& doc = state.document;
  // Just the first selected note counts; if no source holds it, the first source is taken, as when
  // nothing is selected.
  if (!doc.selection.empty())
    if (auto held = find_note_with_source(doc, doc.selection.front())) return held->source;
  if (doc.sources.empty()) return std::nullopt;
  return doc.sources.front().id;
}

TempoMap view_tempo_map(const ProjectState& state, bool use_file_tempo) {
  // A step that finds nothing ends at the project map, so the caller gets a map in every case.
  if (use_file_tempo)
    if (auto id = current_source_id(state))
      if (auto file = file_tempo_or_default(state, *id, false))
        return tempo_map_offset_samples(
            file->map, static_cast<double>(source_timeline_offset(state.document, *id)));
  return state.document.tempo;
}

std::expected<TempoTarget, CommandError> tempo_target(ProjectState& state,
                                                      std::optional<std::uint32_t> source) {
  if (!source) return TempoTarget{&state.document.tempo, nullptr, 0.0};
  // A sample in the returned file map is the project sample minus this offset: with 48000, project
  // sample 60000 is file sample 12000.
  const double offset = static_cast<double>(source_timeline_offset(state.document, *source));
  auto file = source_file_tempo_mut(state, *source);
  if (!file) return std::unexpected(std::move(file.error()));
  return TempoTarget{&(*file)->map, *file, offset};
}

}  // namespace nv

namespace nv::cmd_tempo_assign {

namespace {

using RegionsResult = KeyedResult<"regions", std::uint64_t>;
using FinalizedResult = KeyedResult<"finalized", std::uint64_t>;
using FileBpmResult = KeyedResult<"file_bpm", std::optional<double>>;
using SongBpmResult = KeyedResult<"song_bpm", std::optional<double>>;

double offset_of(const ProjectState& state, std::uint32_t source) {
  return static_cast<double>(source_timeline_offset(state.document, source));
}

CommandOutcome<RegionsResult> handle_tempo_region(ProjectState& state, Region args) {
  const double x = args.sample - offset_of(state, args.source);
  auto file = source_file_tempo_mut(state, args.source);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<TempoRegion>& regions = (*file)->regions;
  // The region holding x: the last one starting at or before it, else the first.
  auto holding = [&]() -> TempoRegion* {
    // Searched from the back because regions are sorted by start; of regions with an equal start
    // the last one holds.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
      if (it->start <= x) return &*it;
    return regions.empty() ? nullptr : &regions.front();
  };
  if (!args.action.value)
    return std::unexpected(
        CommandError::invalid_arguments("bad region action " + args.action.text));
  switch (*args.action.value) {
    case RegionAction::subdivision: {
      const std::uint32_t n = args.subdivision.value_or(1);
      if (n < 1 || n > 32)
        return std::unexpected(
            CommandError::invalid_arguments("a subdivision is 1 to 32 sub beats per quarter note"));
      // A stored file tempo without regions gets the region every file tempo
      // starts with, so there is one to set.
      if (regions.empty()) regions.push_back(TempoRegion{0.0, 1});
      // There is a region by now, so holding() is not null. It is called after the push, which may
      // have moved the regions.
      holding()->subdivision = n;
      break;
    }
    case RegionAction::remove: {
      if (regions.size() < 2)
        return std::unexpected(CommandError::failed("there is no region boundary to remove"));
      // Region 0 has no boundary before it, so the search starts at 1. With starts 0, 1000 and
      // 3000 and x at 1900, the distances are 900 and 1100, so the region at 1000 goes and its
      // span falls to region 0. A tie removes the earlier one.
      std::size_t best = 1;
      for (std::size_t i = 2; i < regions.size(); ++i)
        if (std::abs(regions[i].start - x) < std::abs(regions[best].start - x)) best = i;
      regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(best));
      break;
    }
    case RegionAction::add: {
      // The new region takes over the subdivision of the one it splits, so adding a boundary
      // changes no sub beats by itself. It is 1 when no region starts at or before x.
      std::uint32_t sub = 1;
      for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (it->start <= x) {
          sub = it->subdivision;
          break;
        }
      regions.push_back(TempoRegion{x > 0.0 ? x : 0.0, sub});
      // Restores the order by start that the searches above rely on; being stable, it puts the new
      // region after one with the same start.
      std::stable_sort(
          regions.begin(), regions.end(),
          [](const TempoRegion& a, const TempoRegion& b) { return a.start < b.start; });
      break;
    }
  }
  return RegionsResult{regions.size()};
}

CommandOutcome<FinalizedResult> handle_tempo_finalize_free(ProjectState& state, SourceArg args) {
  auto file = source_file_tempo_mut(state, args.source);
  if (!file) return std::unexpected(std::move(file.error()));
  FileTempo& f = **file;
  // The list is taken out and left empty, so a second call finalizes nothing and answers 0.
  const std::vector<FreeBeatRange> ranges = std::exchange(f.free, {});
  // Stands in for a missing end, so a range without a first or second value is open on that side.
  constexpr double most = std::numeric_limits<double>::max();
  for (const FreeBeatRange& r : ranges)
    tempo_map_finalize_free(f.map, r.first.value_or(-most), r.second.value_or(most));
  f.map.free = false;
  return FinalizedResult{ranges.size()};
}

std::expected<void, CommandError> copy_song_to_file(ProjectState& state, std::uint32_t source) {
  // Minus the offset: with a source at 48000, a song point at 96000 becomes file sample 48000.
  TempoMap copy = tempo_map_offset_samples(state.document.tempo, -offset_of(state, source));
  auto file = source_file_tempo_mut(state, source);
  if (!file) return std::unexpected(std::move(file.error()));
  (*file)->map = std::move(copy);
  (*file)->confirmed = true;
  return {};
}

// Creates the file tempo if there is none, so the project then gets the source's default. The
// confirmed mark is left to the caller.
std::expected<void, CommandError> apply_file_to_project(ProjectState& state, std::uint32_t source) {
  auto file = source_file_tempo_mut(state, source);
  if (!file) return std::unexpected(std::move(file.error()));
  state.document.tempo = tempo_map_offset_samples((*file)->map, offset_of(state, source));
  return {};
}

CommandOutcome<FileBpmResult> handle_tempo_copy_song_to_file(ProjectState& state, SourceArg args) {
  if (auto done = copy_song_to_file(state, args.source); !done)
    return std::unexpected(std::move(done.error()));
  // The copy succeeded, so the source exists and has a file tempo.
  return FileBpmResult{
      tempo_map_average_bpm(find_source(state.document, args.source)->file_tempo->map)};
}

CommandOutcome<SongBpmResult> handle_tempo_apply_file_to_project(ProjectState& state,
                                                                 SourceArg args) {
  if (auto done = apply_file_to_project(state, args.source); !done)
    return std::unexpected(std::move(done.error()));
  return SongBpmResult{tempo_map_average_bpm(state.document.tempo)};
}

CommandOutcome<AraOptionResult> handle_tempo_ara_option(ProjectState& state, AraOption args) {
  auto file = source_file_tempo_mut(state, args.source);
  if (!file) return std::unexpected(std::move(file.error()));
  // Starts as success, which is what confirm_file leaves it at.
  std::expected<void, CommandError> done;
  if (!args.option.value)
    return std::unexpected(
        CommandError::invalid_arguments("bad ARA tempo option " + args.option.text));
  switch (*args.option.value) {
    case AraTempoOption::confirm_file:
      (*file)->confirmed = true;
      break;
    case AraTempoOption::assign_file:
      (*file)->confirmed = true;
      done = apply_file_to_project(state, args.source);
      break;
    case AraTempoOption::apply_project:
      // Here the song tempo goes into the file, the other way round from assign_file, and the
      // project map stays as it is.
      done = copy_song_to_file(state, args.source);
      break;
    case AraTempoOption::apply_constant:
      // Changes the file's own map first, so that the project then receives the constant one.
      if (auto made = tempo_map_make_constant((*file)->map); !made)
        return std::unexpected(CommandError::failed(made.error().message));
      (*file)->confirmed = true;
      done = apply_file_to_project(state, args.source);
      break;
  }
  if (!done) return std::unexpected(std::move(done.error()));
  // Read after the switch, so both averages show the tempos as the option left them.
  const FileTempo& f = *find_source(state.document, args.source)->file_tempo;
  return AraOptionResult{tempo_map_average_bpm(state.document.tempo), tempo_map_average_bpm(f.map)};
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_region>(
          "tempo.region",
          "Tempo regions of a file tempo: add a region boundary, remove one (double click its "
          "handle), or set how many sub beats make a quarter note in a region.",
          Effect::document),
      make_command<&handle_tempo_finalize_free>(
          "tempo.finalize_free",
          "Finalize Free Tempo Assignment: the freely assigned beats become consecutive whole "
          "beats on the grid.",
          Effect::document),
      make_command<&handle_tempo_copy_song_to_file>(
          "tempo.copy_song_to_file",
          "Copy Song Tempo to File (Apply Project Tempo Assignment to File Tempo Assignment).",
          Effect::document),
      make_command<&handle_tempo_apply_file_to_project>(
          "tempo.apply_file_to_project",
          "Apply File Tempo to Project: the project follows the tempo assigned to the file.",
          Effect::document),
      make_command<&handle_tempo_ara_option>(
          "tempo.ara_option",
          "The four ARA tempo options of the Tempo window: confirm_file, assign_file, "
          "apply_project or apply_constant.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_tempo_assign
