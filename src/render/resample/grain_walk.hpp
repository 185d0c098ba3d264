#pragma once
// The grain walk of the resampling engine: it builds the intermediate signal
// of a region in read positions by walking the source's pitch marks and
// overlap-adding one grain per step. Voiced grains are two periods long and
// follow each other at the source's own mark spacing, so that the final
// resampling by the ratio shifts their pitch; repeated or skipped periods
// ("events") keep the source position near the time map. Unvoiced stretches
// are filled with short grains taken at the time-mapped source position. The
// walk only accumulates; the region render divides by the weights.
//
// Thread safety: the walk is sequential; grain samples and searches run on
// the analysis pool when the caller runs inside it. Additions into the
// accumulator happen on the walking thread in position order, so the result
// does not depend on the pool. The channels of a region meet in one
// `SharedGrainLog`: the placing channel's walk appends to it while the others
// read it.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "render/common/channel_share.hpp"
#include "render/common/resample_config.hpp"
#include "render/common/resample_signal.hpp"

namespace nv::render {

// What the walk reads; everything is borrowed for the walk's duration.
struct WalkInput {
  SourceView view;
  std::span<const PitchMark> marks;     // ascending positions
  std::span<const double> periodicity;  // one per mark
  const RegionMaps* maps = nullptr;
  std::span<const SampleSpan> protected_ranges;
  const SincWindowTable* table = nullptr;
  const ResampleConfig* config = nullptr;
  std::span<const double> origins;  // first marks of runs extended backwards
  double grain = 1.0;               // G: half length of an unvoiced grain, samples
  double rate = 48000.0;
  std::int64_t event_search = 3;  // E: marks an event may be deferred
};

struct GrainAccumulator {
  std::vector<double> sum;
  std::vector<double> weight;
  std::vector<double> correction;  // empty until a substitution or a hold move needs it
  std::int64_t start = 0;          // read sample of entry 0

  bool contains(std::int64_t n) const {
    return n >= start && n - start < static_cast<std::int64_t>(sum.size());
  }
};

// One grain a walk added, as another channel adds it from its own samples:
// a voiced grain (`width` its period) or an unvoiced one (its fades), or the
// correction of a grain read from `source` rather than from `kept`.
struct GrainRecord {
  enum class Kind : std::uint8_t { voiced, voiced_moved, unvoiced, unvoiced_moved };
  Kind kind = Kind::voiced;
  std::int64_t offset = 0;  // an unvoiced grain's alignment, added to `source`
  double centre = 0.0;
  double width = 0.0;
  double source = 0.0;
  double kept = 0.0;
  double fade_in_start = 0.0;
  double fade_out_end = 0.0;
  double fade_out_length = 0.0;
  double fade_in_length = 0.0;
};

// The grains of one region as the channel that places them walked them: the
// repeats and skips of periods, the unvoiced grains' alignment and the holds
// and their release are decided on that channel's samples and what its own
// grains built, and every other channel adds the same grains from its own
// samples, so the channels' grains sit at the same places. The placing walk
// appends in batches and finishes the log on any way out; the others read
// behind it, side by side.
using SharedGrainLog = SharedLog<GrainRecord>;

// A channel's part in its region's grain log; a mono render has none.
struct ChannelGrains {
  SharedGrainLog* shared = nullptr;
  bool places = false;  // the channel whose walk decides and appends
};

// The accumulated grains over read positions [first, last], the correction
// merged into the sums. With a log, the placing channel walks and appends
// every grain it adds; any other channel adds the log's grains from its own
// view instead of walking.
GrainAccumulator resample_grain_walk(const WalkInput& in, double first_read, double last_read,
                                     ChannelGrains grains = {});

// Adds one recorded grain (or correction) from the input's view.
void add_recorded_grain(const WalkInput& in, GrainAccumulator& acc, const GrainRecord& grain);

// A two-period Hann grain of source position `source` centred at read
// position `centre`.
void add_voiced_grain(const WalkInput& in, GrainAccumulator& acc, double centre, double period,
                      double source);

// An unvoiced grain of half length G between the fades; returns the
// alignment offset used (0 unaligned).
std::int64_t add_unvoiced_grain(const WalkInput& in, double source, double centre, bool align,
                                double fade_in_start, double fade_out_end, double fade_out_length,
                                double fade_in_length, GrainAccumulator& acc);

// The offset within ±radius whose source stretch best continues what the
// accumulator holds over read positions [span_start, span_end]; 0 when no
// offset correlates positively.
std::int64_t best_alignment_offset(const WalkInput& in, double source, double centre,
                                   std::int64_t span_start, std::int64_t span_end,
                                   std::int64_t radius, const GrainAccumulator& acc);

double output_source_correlation(const SourceView& view, std::int64_t source_index, double centre,
                                 std::int64_t span_start, std::int64_t span_end,
                                 const GrainAccumulator& acc);

// True when the source around `a` is louder than around `b` by more than
// `hold_release_louder_db` somewhere within the search reach.
bool hold_release_louder(const WalkInput& in, double a, double b, double period);

// The local release of a louder hold: (released, moved position).
std::pair<bool, double> hold_release_keep(const WalkInput& in, double held, double natural,
                                          double centre, double period, double lower, double upper,
                                          const GrainAccumulator& acc);

}  // namespace nv::render
