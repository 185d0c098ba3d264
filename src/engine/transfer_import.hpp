#pragma once
// Transfer import: every finished take of host input becomes a WAV file in
// the transfer folder and a new source at the host position it was played
// at. A later take over the same host time replaces the earlier one there:
// the earlier source loses its replace ranges and the notes inside the
// overlap, or disappears when the new take covers it whole.
//
// Thread safety: `import_transfer_take` runs on the engine's worker. It takes
// the project lock for the bookkeeping and, through `run_locked_command`, for
// the whole of "source.import" (which decodes the file and detects its
// notes), and never while it writes the file. The channel name and the
// transfer folder are read under their own mutexes, never together with the
// project lock. Everything else here is pure or works on a `ProjectState`
// its caller holds exclusively.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

struct EngineShared;
struct Recording;
struct WorkerSettings;

// Imports one finished take; its blocks are freed as the file is made.
// Failures (the folder cannot be made, the file
// cannot be written, the import refuses it) print
// "norvane-vantone: transfer failed: <text>" on standard error and drop the
// take; the project is left as it was.
void import_transfer_take(EngineShared& shared, Recording& recording,
                          const WorkerSettings& settings);

// The replace ranges of a take's notes: each note's span from the smaller
// start to the larger end of its sample span and its edited span, sorted by
// start (stable), joined while a span starts at most `gap` samples after the
// end of the range before it.
std::vector<SampleSpan> merge_note_spans(std::span<const Note> notes, std::int64_t gap);

// `ranges` without [span.start, span.end): a range that overlaps the span
// keeps its parts before and after it; the others stay as they are, in order.
std::vector<SampleSpan> subtract_span(std::span<const SampleSpan> ranges, SampleSpan span);

// "transfer-<host start>-<process id>-<milliseconds since 1970>-<serial>.wav".
std::string transfer_take_file_name(std::int64_t host_start, std::uint64_t process_id,
                                    std::uint64_t unix_millis, std::uint64_t serial);

// A position or length at the engine's rate in project samples: rounded
// through project rate / engine rate when the two differ and the engine's is
// not 0, else unchanged.
std::int64_t engine_to_project_samples(std::int64_t samples, std::uint64_t engine_rate,
                                       std::uint32_t project_rate);

// The bookkeeping after "source.import" made source `source` of a take that
// spans [position, position + length) in project samples: the new source's
// transfer host start and replace ranges (its notes joined with a gap of
// `merge_gap_seconds`), the earlier transferred sources cut where the take
// overlaps them (or removed, with their audio, their clips and every track
// left without clips, when it covers them whole), and the new source's track
// named after the host's channel ("Transfer" when it gave none). The caller
// holds the project lock.
void settle_transfer_take(ProjectState& state, std::uint32_t source, std::int64_t position,
                          std::int64_t length, std::string_view channel_name,
                          double merge_gap_seconds);

}  // namespace nv
