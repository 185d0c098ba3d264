/*
 * Plain structs carry the arguments and results of the scale commands, and a constexpr json_record
 * overload picked by json::Tag<T> ties every struct's members to their JSON names. A request is
 * decoded into an argument record, which the handler takes by value; the handler works on the
 * ProjectState and answers with a result or a CommandError. The records describe shape only:
 * limits that depend on the project, such as a degree index or a locked scale, are tested in the
 * handlers. A tonic stays raw JSON until parse_tonic_argument turns it into a pitch class.
 */
#pragma once
// The scale commands (the family table `cmd_scale::commands`): the snap
// mode, the pitch naming, the reference pitch and its default, the project
// scale from the library, from cents, cyclic or equal, one degree, the
// tonic, the stretch per octave; the tuning offset, scale detection and
// dynamic just tuning; Scala scale and keyboard-mapping files. The argument
// and result records are here, each described once for the decoder and the
// published schema.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "analysis/harmony/harmony_json.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/note_naming.hpp"
#include "model/document/document_json.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_scale {

// A tonic given as a pitch class (a non-negative integer, taken modulo 12)
// or a note name ("D", "F#", "Bb"); `InvalidArguments` "bad tonic <text>" for
// a text that names no note, "bad tonic" for any other value.
std::expected<std::uint8_t, CommandError> parse_tonic_argument(const json::Value& tonic);

// The reference pitch range of the commands that set it, in Hz.
inline constexpr double kMinReferenceHz = 380.0;
// 1200 * log2(380 / 440) is about -254 and 1200 * log2(500 / 440) about +221, so a reference
// inside the bounds shifts the grid by no more than that many cents from A4 = 440 Hz.
inline constexpr double kMaxReferenceHz = 500.0;
// The numbers are written out by hand, so a change to either bound needs the same change in this
// text.
inline constexpr const char* kReferenceRangeMessage = "reference pitch must be 380 to 500 Hz";

struct Snap {
  json::Named<PitchSnap> mode;
};
// The initialiser matters only to a record built in code: the JSON field is required, so a request
// cannot fall back on `floor` by leaving it out.
struct SetPitchNaming {
  PitchNaming naming = PitchNaming::floor;
};
// The reference pitch sources a user may ask for (a typed one comes as `hz`).
enum class ReferenceChoice : std::uint8_t { concert, default_, detected };
// The strings are the spellings used in JSON. `default` is a C++ keyword, hence the enumerator
// `default_`; the string has no underscore.
constexpr auto json_enum(json::Tag<ReferenceChoice>) {
  return json::enumeration<ReferenceChoice>({.name = "ReferenceChoice"},
                                            json::variant("concert", ReferenceChoice::concert),
                                            json::variant("default", ReferenceChoice::default_),
                                            json::variant("detected", ReferenceChoice::detected));
}
// Neither field is marked required, so the record can hold a frequency, a source, both or none,
// and the handler has to settle which one counts.
struct Reference {
  std::optional<double> hz;
  std::optional<json::Named<ReferenceChoice>> source;
};
// The optional keeps "not given" apart from a number; a plain double would need some frequency set
// aside to mean absent.
struct DefaultReference {
  std::optional<double> hz;
};
struct SetScale {
  std::optional<std::string> name;
  std::optional<std::vector<double>> cents;
  // Held as raw JSON because it may be a number or a text, which no single C++ member type here
  // would cover; it has to pass through parse_tonic_argument before it can be stored as a pitch
  // class.
  json::Value tonic;  // null: the current tonic
};
struct Degree {
  // Counted from 0 and compared with the current scale's step count in handle_scale_set_degree:
  // with 12 steps, 0 to 11 are accepted and 12 is refused.
  std::uint64_t index = 0;
  // An empty optional leaves that property of the degree as it is. Giving `cents` or `kind` makes
  // the command subject to the scale lock; giving only `name` does not.
  std::optional<double> cents;
  std::optional<DegreeKind> kind;
  std::optional<std::string> name;
};
struct Tonic {
  json::Value tonic;
  // Not a "keep the old value" default: handle_scale_set_tonic stores it every time. With a tonic
  // offset of 15 cents in the project, a request that names only a new tonic sets the offset back
  // to 0.
  double offset_cents = 0.0;
};
struct Stretch {
  double cents_per_octave = 0.0;
};
struct Cyclic {
  double generator_cents = 0.0;
  // The handler clamps this to 1..max_scale_steps, so 0 or a huge count is adjusted, not refused.
  std::uint64_t count = 0;
  double period_cents = 1200.0;
};
struct Equal {
  // Clamped like Cyclic::count. Over the default period of 1200 cents, 12 steps lie 100 cents
  // apart and 19 steps about 63.16.
  std::uint64_t steps = 0;
  double period_cents = 1200.0;
};
struct TuningArgs {
  // Kept as text and converted in handle_scale_tuning_offset, which puts "estimator: " before the
  // message for an unknown name. When absent, the estimator from effective_tuning_config stands.
  std::optional<std::string> estimator;
};
struct Detect {
  // When absent, the handler uses the current selection, and if that is empty, all notes.
  // Just::select follows the same order through command_notes.
  std::optional<std::string> select;
  double sensitivity = 50.0;
  // False returns the detected scale without storing it; true also replaces the document's whole
  // scale with it.
  bool apply = false;
  bool keep_tonic = false;
  // Makes the handler pass a period of 1,000,000 cents in place of 1200, and is copied into the
  // detected scale, so `apply` stores the flag along with the steps.
  bool non_cyclic = false;
};
struct Just {
  std::optional<std::string> select;
};
struct PathArg {
  std::string path;
};

constexpr auto json_record(json::Tag<Snap>) {
  return json::record<Snap>({.name = "Snap", .null_as_empty = true},
                            json::field("mode", &Snap::mode, {.presence = json::required}));
}
// With `refuse`, a misspelt key is an error instead of a setting that is silently lost. Of the
// argument records, only this one and TuningArgs ask for it.
constexpr auto json_record(json::Tag<SetPitchNaming>) {
  return json::record<SetPitchNaming>(
      {.name = "SetPitchNaming", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true},
      json::field("naming", &SetPitchNaming::naming,
                  {.presence = json::required, .description = "`floor`, `nearest` or `offset`."}));
}
constexpr auto json_record(json::Tag<Reference>) {
  return json::record<Reference>({.name = "Reference", .null_as_empty = true},
                                 json::field("hz", &Reference::hz),
                                 json::field("source", &Reference::source));
}
constexpr auto json_record(json::Tag<DefaultReference>) {
  return json::record<DefaultReference>(
      {.name = "DefaultReference", .null_as_empty = true},
      json::field("hz", &DefaultReference::hz,
                  {.description = "The new default A4 in Hz; the project's current reference "
                                  "pitch when absent."}));
}
constexpr auto json_record(json::Tag<SetScale>) {
  return json::record<SetScale>(
      {.name = "SetScale", .null_as_empty = true}, json::field("name", &SetScale::name),
      json::field("cents", &SetScale::cents),
      json::field("tonic", &SetScale::tonic,
                  {.description = "Pitch class 0 to 11 or a name like \"D\" or \"F#\"."}));
}
// `usize` marks the argument fields that the handlers turn into a container index or a size: this
// index, Cyclic::count and Equal::steps.
constexpr auto json_record(json::Tag<Degree>) {
  return json::record<Degree>(
      {.name = "Degree", .null_as_empty = true},
      json::field("index", &Degree::index, {.presence = json::required, .usize = true}),
      json::field("cents", &Degree::cents), json::field("kind", &Degree::kind),
      json::field("name", &Degree::name,
                  {.description = "The degree's name (Tuning Ruler Assigned Note Name)."}));
}
// `offset_cents` is not required, so leaving it out gives the struct's 0.0.
constexpr auto json_record(json::Tag<Tonic>) {
  return json::record<Tonic>({.name = "Tonic", .null_as_empty = true},
                             json::field("tonic", &Tonic::tonic, {.presence = json::required}),
                             json::field("offset_cents", &Tonic::offset_cents));
}
constexpr auto json_record(json::Tag<Stretch>) {
  return json::record<Stretch>(
      {.name = "Stretch", .null_as_empty = true},
      json::field("cents_per_octave", &Stretch::cents_per_octave, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<Cyclic>) {
  return json::record<Cyclic>(
      {.name = "Cyclic", .null_as_empty = true},
      json::field("generator_cents", &Cyclic::generator_cents, {.presence = json::required}),
      json::field("count", &Cyclic::count, {.presence = json::required, .usize = true}),
      json::field("period_cents", &Cyclic::period_cents));
}
constexpr auto json_record(json::Tag<Equal>) {
  return json::record<Equal>(
      {.name = "Equal", .null_as_empty = true},
      json::field("steps", &Equal::steps, {.presence = json::required, .usize = true}),
      json::field("period_cents", &Equal::period_cents));
}
constexpr auto json_record(json::Tag<TuningArgs>) {
  return json::record<TuningArgs>(
      {.name = "TuningArgs", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true},
      json::field("estimator", &TuningArgs::estimator,
                  {.description = "`circular_mean`, `frame_circular_mean`, `center_histogram`, "
                                  "`scale_fit`, `class_peaks` or `none`; the setting "
                                  "`detect.tuning.estimator` when omitted."}));
}
constexpr auto json_record(json::Tag<Detect>) {
  return json::record<Detect>(
      {.name = "Detect", .null_as_empty = true}, json::field("select", &Detect::select),
      json::field("sensitivity", &Detect::sensitivity), json::field("apply", &Detect::apply),
      json::field("keep_tonic", &Detect::keep_tonic),
      json::field("non_cyclic", &Detect::non_cyclic,
                  {.description = "Non cyclic: treat the whole range as one scale (no octave "
                                  "repetition)."}));
}
constexpr auto json_record(json::Tag<Just>) {
  return json::record<Just>({.name = "Just", .null_as_empty = true},
                            json::field("select", &Just::select));
}
constexpr auto json_record(json::Tag<PathArg>) {
  return json::record<PathArg>({.name = "PathArg", .null_as_empty = true},
                               json::field("path", &PathArg::path, {.presence = json::required}));
}

// --- results ----------------------------------------------------------------------

// "scale.set": the new scale's name and tonic.
struct ScaleResult {
  std::string scale;
  std::uint8_t tonic = 0;
};
// One entry of "scale.library".
struct LibraryEntry {
  std::string name;
  double period = 0.0;
  std::uint64_t steps = 0;
};
// "scale.tuning_offset".
struct TuningOffsetResult {
  // The estimator that was really used, after any override, so a caller who named none can see
  // what the settings chose. The handler fills this struct by position, so the order of the
  // members matters.
  TuningEstimator estimator = TuningEstimator::circular_mean;
  std::vector<TuningRow> sources;
};
// "scale.detect": the detected scale.
struct DetectResult {
  std::vector<double> steps;
  // Read together with `tonic_offset`, in the same form as the document's tonic: the position in
  // cents is tonic * 100 + offset, so 2 and 15.0 mean 215 cents. handle_scale_detect fills the
  // struct by position, so keep the member order.
  std::uint8_t tonic = 0;
  double tonic_offset = 0.0;
};
// "scale.dynamic_just_tuning".
struct JustResult {
  // Ids in the order of retuning, not of the request: first the notes inside chords, chord by
  // chord, then the notes outside them. A note is listed even if its new pitch equals the old one.
  std::vector<std::uint64_t> changed;
  // The negated midpoint between the lowest and highest chord correction. It is added to the notes
  // inside chords only, and is 0 when none of the notes lies in a chord.
  double global_shift_cents = 0.0;
};
// "scale.load_scl".
struct LoadSclResult {
  std::string scale;
  std::uint64_t steps = 0;
};
// "scale.load_kbm".
struct LoadKbmResult {
  double reference_pitch = 0.0;
  std::uint8_t tonic = 0;
};

// In the result records every field is required and null_as_empty is not set, so the schema
// promises callers the full set of fields. Removing or renaming one breaks that promise.
constexpr auto json_record(json::Tag<ScaleResult>) {
  return json::record<ScaleResult>(
      {.name = "ScaleResult"},
      json::field("scale", &ScaleResult::scale, {.presence = json::required}),
      json::field("tonic", &ScaleResult::tonic, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<LibraryEntry>) {
  return json::record<LibraryEntry>(
      {.name = "LibraryEntry"},
      json::field("name", &LibraryEntry::name, {.presence = json::required}),
      json::field("period", &LibraryEntry::period,
                  {.presence = json::required, .description = "The period in cents."}),
      json::field("steps", &LibraryEntry::steps,
                  {.presence = json::required, .description = "The number of degrees."}));
}
constexpr auto json_record(json::Tag<TuningOffsetResult>) {
  return json::record<TuningOffsetResult>(
      {.name = "TuningOffsetResult"},
      json::field("estimator", &TuningOffsetResult::estimator, {.presence = json::required}),
      json::field("sources", &TuningOffsetResult::sources, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<DetectResult>) {
  return json::record<DetectResult>(
      {.name = "DetectResult"},
      json::field("steps", &DetectResult::steps,
                  {.presence = json::required,
                   .description = "Cents of each degree above the tonic, in degree order."}),
      json::field("tonic", &DetectResult::tonic, {.presence = json::required}),
      json::field("tonic_offset", &DetectResult::tonic_offset, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<JustResult>) {
  return json::record<JustResult>(
      {.name = "JustResult"},
      json::field("changed", &JustResult::changed, {.presence = json::required}),
      json::field("global_shift_cents", &JustResult::global_shift_cents,
                  {.presence = json::required}));
}
constexpr auto json_record(json::Tag<LoadSclResult>) {
  return json::record<LoadSclResult>(
      {.name = "LoadSclResult"},
      json::field("scale", &LoadSclResult::scale, {.presence = json::required}),
      json::field("steps", &LoadSclResult::steps, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<LoadKbmResult>) {
  return json::record<LoadKbmResult>(
      {.name = "LoadKbmResult"},
      json::field("reference_pitch", &LoadKbmResult::reference_pitch, {.presence = json::required}),
      json::field("tonic", &LoadKbmResult::tonic, {.presence = json::required}));
}

namespace detail {
// The rows of each unit of the family, for the registry's table.
CommandRows scale_rows();          // set_snap, set_pitch_naming ... library (cmd_scale.cpp)
// Defined beside analysis_rows in cmd_scale_analysis.cpp but kept as its own table; its command is
// registered as Effect::view, while those of analysis_rows are Effect::document.
CommandRows tuning_offset_rows();  // tuning_offset
CommandRows scala_rows();          // load_scl ... save_kbm
CommandRows degree_rows();         // set_degree ... create_equal (cmd_scale_degrees.cpp)
// scale.detect counts as Effect::document even when `apply` is false, because the effect is fixed
// per command and not per call.
CommandRows analysis_rows();       // detect, dynamic_just_tuning
}  // namespace detail

}  // namespace nv::cmd_scale
