// The scale commands that set the project scale as a whole and the pitch
// conventions around it; the degree, tonic, stretch and generator commands
// are in cmd_scale_degrees.cpp, the tuning-offset, detection and just-tuning
// commands in cmd_scale_analysis.cpp, the Scala file commands in
// cmd_scala.cpp.

#include "commands/families/scale/cmd_scale.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/scale/scale_lock.hpp"
#include "math/signal.hpp"
#include "model/music/note_name.hpp"
#include "model/music/scale_catalogue.hpp"

namespace nv::cmd_scale {

namespace {

// Answers the std::unexpected wrapper itself, so a handler can return it directly whatever its
// result type is.
std::unexpected<CommandError> invalid(std::string message) {
  return std::unexpected(CommandError::invalid_arguments(std::move(message)));
}

// Both ends count as in range. NaN fails both comparisons and is refused too.
bool reference_in_range(double hz) {
  return hz >= kMinReferenceHz && hz <= kMaxReferenceHz;
}

// The A4 the analysed note centres imply: 440 Hz moved by the weighted mean
// distance of the plausible notes from their nearest semitone.
double detected_reference_hz(const Document& doc) {
  // Two notes at 6930 and 7190 cents lie +30 and -10 cents from their nearest semitones. With
  // weights 3 and 1 the mean is (90 - 10) / 4 = 20, so A4 comes out 20 cents above 440 Hz.
  double sum = 0.0;
  double weights = 0.0;
  for (const Source& s : doc.sources) {
    for (const Note& n : s.notes) {
      // Written as a negated comparison so that a NaN plausibility is skipped along with zero and
      // negative ones.
      if (!(n.analysed.plausibility > 0.0f)) continue;
      const double centre = n.analysed.centre_cents;
      // Lies between -50 and 50. A centre halfway between semitones rounds away from zero: 6950
      // goes to 7000 and gives -50.
      const double d = centre - 100.0 * std::round(centre / 100.0);
      // Length in samples times energy, so long, loud notes move the estimate more than short,
      // quiet ones.
      const double w =
          static_cast<double>(n.span.end - n.span.start) * static_cast<double>(n.analysed.energy);
      sum += d * w;
      weights += w;
    }
  }
  // Without a plausible note the weights stay 0; the mean is then taken as 0 instead of dividing
  // by zero, and the answer is plain 440 Hz.
  const double mean = weights > 0.0 ? sum / weights : 0.0;
  return 440.0 * cents_to_ratio(mean);
}

CommandOutcome<KeyedResult<"snap", std::string>> handle_scale_set_snap(ProjectState& state,
                                                                       Snap args) {
  // The mode arrives as its text plus a value that is empty when the text named no mode; the text
  // is kept for this message and for the result.
  if (!args.mode.value) return invalid("bad snap mode " + args.mode.text);
  state.document.prefs.pitch_snap = *args.mode.value;
  return KeyedResult<"snap", std::string>{std::move(args.mode.text)};
}

CommandOutcome<KeyedResult<"naming", PitchNaming>> handle_scale_set_pitch_naming(
    ProjectState& state, SetPitchNaming args) {
  state.document.prefs.pitch_naming = args.naming;
  return KeyedResult<"naming", PitchNaming>{args.naming};
}

// An explicit hz wins over source when both are given. The typed, default and detected pitches
// meet at one range check below, and pitch and source are written together after it, so a refused
// request changes neither.
CommandOutcome<KeyedResult<"hz", double>> handle_scale_set_reference_pitch(ProjectState& state,
                                                                           Reference args) {
  Document& doc = state.document;
  double hz = 0.0;
  ReferenceSource source = ReferenceSource::typed;
  if (args.hz) {
    hz = *args.hz;
  } else if (!args.source || !args.source->value) {
    return invalid("give hz or source");
  } else {
    switch (*args.source->value) {
      case ReferenceChoice::concert:
        // Concert is a fixed pitch, so it writes both fields and returns here; the other two
        // choices only pick a value and go on to the range check.
        doc.reference_pitch = 440.0;
        doc.reference_source = ReferenceSource::concert;
        return KeyedResult<"hz", double>{440.0};
      case ReferenceChoice::default_:
        hz = state.default_reference_pitch;
        source = ReferenceSource::default_;
        break;
      case ReferenceChoice::detected:
        hz = detected_reference_hz(doc);
        source = ReferenceSource::detected;
        break;
    }
  }
  if (!reference_in_range(hz)) return invalid(kReferenceRangeMessage);
  doc.reference_pitch = hz;
  doc.reference_source = source;
  return KeyedResult<"hz", double>{hz};
}

CommandOutcome<KeyedResult<"hz", double>> handle_scale_set_default_reference_pitch(
    ProjectState& state, DefaultReference args) {
  // Without hz the project's current reference pitch becomes the default, and it must pass the
  // same range check as a given one.
  const double hz = args.hz.value_or(state.document.reference_pitch);
  if (!reference_in_range(hz)) return invalid(kReferenceRangeMessage);
  // Kept in the project state, outside the document: the project's own reference pitch stays as it
  // is until the reference pitch is set from source default.
  state.default_reference_pitch = hz;
  return KeyedResult<"hz", double>{hz};
}

// The new scale is built in a local and moved over the current one as the last step, so every
// error return leaves the project scale untouched. A name wins over cents when both are given.
CommandOutcome<ScaleResult> handle_scale_set(ProjectState& state, SetScale args) {
  Scale& current = state.document.scale;
  std::uint8_t tonic = current.tonic;
  // A null tonic keeps the current one, so changing the scale alone does not move its root. A bad
  // tonic fails here, before any scale is looked up.
  if (!args.tonic.is_null()) {
    auto t = parse_tonic_argument(args.tonic);
    if (!t) return std::unexpected(std::move(t.error()));
    tonic = *t;
  }
  Scale scale;
  if (args.name) {
    auto found = find_builtin_scale(*args.name);
    if (!found) return invalid("no scale " + *args.name);
    scale = std::move(*found);
  } else if (args.cents) {
    // The bound of every scale the system builds or reads: each per-note
    // search of the scale (snapping, the notes-reflect pass) walks its degrees.
    if (args.cents->size() > max_scale_steps)
      return invalid("give at most " + std::to_string(max_scale_steps) + " cents");
    // The tonic is a step of every scale: no project holds one without steps.
    if (args.cents->empty()) return invalid("give at least one cents step");
    scale = scale_from_cents("Custom", tonic, *args.cents);
  } else {
    return invalid("give name or cents");
  }
  // Needed for a library scale, which would otherwise keep the tonic it was found with; a scale
  // from cents was already built on this one.
  scale.tonic = tonic;
  current = std::move(scale);
  return ScaleResult{current.name, current.tonic};
}

CommandOutcome<std::vector<LibraryEntry>> handle_scale_library(ProjectState&) {
  std::vector<LibraryEntry> entries;
  // The names are moved out of the list being walked, so builtin_scales() has to hand over a list
  // of its own on each call, not a shared table.
  for (Scale& s : builtin_scales())
    entries.push_back({std::move(s.name), s.period_cents, s.steps.size()});
  return entries;
}

}  // namespace

// Answers a pitch class from 0 to 11. Null ends in the last error like any other unsupported type,
// so a caller for whom the tonic is optional must test for null first, as handle_scale_set does.
std::expected<std::uint8_t, CommandError> parse_tonic_argument(const json::Value& tonic) {
  // Any unsigned number is accepted and wrapped: 14 becomes 2. Negative and fractional numbers are
  // not unsigned and fall through to the last error.
  if (tonic.is_number_unsigned()) return static_cast<std::uint8_t>(tonic.get<std::uint64_t>() % 12);
  if (tonic.is_string()) {
    const std::string& text = tonic.get_ref<const std::string&>();
    // A bare letter reads as a note of octave 4.
    if (const auto midi = parse_note_name(text + "4"))
      return static_cast<std::uint8_t>(((*midi % 12) + 12) % 12);
    return invalid("bad tonic " + text);
  }
  return invalid("bad tonic");
}

namespace detail {

CommandRows scale_rows() {
  // The effect follows what a handler writes: the rows marked document change the document, while
  // the default reference pitch and the library listing leave it alone and are marked view.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_set_snap>("scale.set_snap",
                                           "Set the pitch snap mode: none, chromatic, key, chord.",
                                           Effect::document),
      make_command<&handle_scale_set_pitch_naming>(
          "scale.set_pitch_naming",
          "Set how note centres are named and corrected: `floor` (a centre 28 cents under a "
          "semitone still takes it), `nearest`, or `offset` (the nearest semitone after the "
          "tuning offset of the note's source is removed, round 7).",
          Effect::document),
      make_command<&handle_scale_set_reference_pitch>(
          "scale.set_reference_pitch",
          "Set the reference pitch: `hz`, or `source` concert (440), default (the preference), "
          "detected (from the notes).",
          Effect::document),
      make_command<&handle_scale_set_default_reference_pitch>(
          "scale.set_default_reference_pitch",
          "Reference Pitch Ruler Set as Default: the default A4 that source default sets "
          "(Preferences); `hz`, or the project's reference pitch.",
          Effect::view),
      make_command<&handle_scale_set>("scale.set",
                                      "Set the project scale from the library by name, or from "
                                      "cents steps, on a tonic (pitch class or name).",
                                      Effect::document),
      make_command<&handle_scale_library>(
          "scale.library", "List the built in scales and temperaments.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_scale
