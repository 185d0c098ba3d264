// Every command's published argument schema, judged by an outside draft-07
// validator (python3-jsonschema), and a set of argument objects on which that
// validator and our decoder must agree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/edit/cmd_edit.hpp"
#include "commands/families/sound/tone_source.hpp"
#include "commands/families/source/audio_fixture.hpp"
#include "commands/families/view/cmd_host_select.hpp"
#include "commands/families/view/cmd_view.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document_json.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/project_archive.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

// True when the decoder accepted the arguments: a decoding failure is the only
// refusal whose message starts with the command's name.
bool decoder_accepts(std::string_view command, const json::Value& args) {
  // Each case gets a project of its own, so the verdict depends on the arguments alone and not on
  // what an earlier case changed. The project has no sources or notes added to it, so well-formed
  // arguments may still be refused by the handler, and such a refusal counts as accepted here.
  ProjectState st = new_project_state(48000);
  const auto r = execute_command(st, command, args);
  if (r) return true;
  // Both tests are needed. The kind alone would also catch a handler that refuses a value with its
  // own message, as with levels 101 for options.set_undo_levels, where the table expects the
  // decoder to accept. A handler message that began with the command's name and a colon would be
  // mistaken for a decoding failure.
  return !(r.error().kind == CommandErrorKind::invalid_arguments &&
           r.error().message.starts_with(std::string(command) + ": "));
}

// Each row is judged twice, by the outside validator against the published schema and by
// execute_command through decoder_accepts, and both verdicts are compared with the row. A schema
// that drifts from its decoder in either direction therefore fails on the row that shows it.
TEST(CommandSchemas, AreValidDraft07AndJudgeArgumentsAsTheDecoderDoes) {
  // This comes before any work, so without the Python module the decoder's half of the table is
  // skipped as well. The test after this one needs no validator and still runs.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // The schema must answer valid, and the decoder must answer valid or handler_checks. A plain row
  // thus demands agreement, and a row with false, true says that the schema refuses what the
  // decoder lets through to the handler.
  struct Case {
    const char* command;
    // JSON text, parsed once for the validator and once more for the decoder. It must be
    // well-formed JSON even in rows meant to be refused, because the parse itself is not under
    // test.
    const char* args;
    bool valid;
    // The schema publishes a range the handler checks; the decoder takes any
    // value of the field's kind.
    bool handler_checks = false;
  };
  // Many rows stand at an edge. A required field may be null yet not absent: view.set_option takes
  // a null value but refuses an object without one. Integer widths show one past the limit: note
  // 18446744073709551616 is 2^64 and source 4294967296 is 2^32, both refused, while seed
  // 18446744073709551615 is the largest 64-bit value and is taken. Unknown keys depend on the
  // command: edit.undo takes one, tempo.rhythm does not. A new row belongs here whenever a field's
  // kind, range or nullability changes.
  const std::vector<Case> cases = {
      {"view.scroll", R"({"samples": -10, "cents": 5.5})", true},
      {"view.set_tool", R"({"tool": "zoom"})", true},
      {"view.set_tool", R"({"tool": "pen"})", false},
      {"view.set_option", R"({"name": "x", "value": null})", true},
      {"view.set_option", R"({"name": "x"})", false},
      {"view.zoom", R"({"time_factor": 2, "to_selection": false})", true},
      {"view.zoom", R"({"to_selection": 1})", false},
      {"transport.set", R"({"master_db": null, "metronome": true})", true},
      {"transport.set_cycle", R"({"start": -5, "end": 10})", true},
      {"transport.locate", R"({"position": 1.5})", false},
      {"transport.locate", "{}", false},
      // The schema publishes the handler's range; the decoder takes any count.
      {"options.set_undo_levels", R"({"levels": 0})", false, true},
      {"options.set_undo_levels", R"({"levels": 100})", true},
      {"options.set_undo_levels", R"({"levels": 101})", false, true},
      {"options.set_editing_mix", R"({"value": -1})", true},
      {"options.set_undo_levels", R"({"levels": -1})", false},
      {"options.set_assignment_mode", R"({"on": null})", false},
      {"options.set_editing_mix", R"({"value": "3"})", false},
      {"options.set_transfer_path", R"({"path": null})", true},
      {"host.select", R"({"ranges": [{"source": 1, "start_seconds": 0, "end_seconds": 1.5}]})",
       true},
      {"host.select", R"({"ranges": [{"source": 1, "start_seconds": 0}]})", false},
      {"host.select", R"({"ranges": "x"})", false},
      {"edit.restore", R"({"aspect": "pitch", "select": null})", true},
      {"edit.restore", R"({"select": "all"})", false},
      {"edit.paste", R"({"position": -100, "track": null})", true},
      {"edit.paste", R"({"position": "0"})", false},
      {"edit.undo", R"({"anything": 1})", true},
      {"edit.read_analysis", R"({"source": 3})", true},
      {"assign.activate", R"({"active": true, "potential": null})", true},
      {"assign.activate", R"({"select": "all"})", false},
      {"assign.force_pitch", R"({"note": -1})", false},
      {"assign.force_pitch", R"({"note": 18446744073709551616})", false},
      {"assign.set_starting_point", R"({"note": 7, "position": -5})", true},
      {"assign.set_starting_point", R"({"note": 7, "position": "5"})", false},
      {"assign.set_sibilant_ranges", R"({"note": 7, "ranges": [{"start": 0, "end": 10}]})", true},
      {"assign.set_sibilant_ranges", R"({"note": 7, "ranges": [{"start": 0}]})", false},
      {"assign.set_energy_share", R"({"pct": "50"})", false},
      {"assign.search_pitch", R"({"note": 7, "cents": 6000, "range_cents": -1})", true},
      {"assign.search_pitch", R"({"note": 7})", false},
      {"assign.copy_song_to_assignment", R"({"source": 4294967296})", false},
      {"chords.move_border", R"({"index": 0, "edge": "middle", "beat": 4})", false},
      {"keys.step_alternative", R"({"index": 0, "direction": 1.5})", false},
      {"chords.transpose", R"({"indices": [-1], "steps": 1})", false},
      {"sound_editor.set_bar", R"({"area": "lo", "index": 0, "db": -6})", true},
      {"sound_editor.set_bar", R"({"area": "lo", "index": -1, "db": -6})", false},
      {"sound_editor.shuffle", R"({"area": "eq", "seed": null, "from": null})", true},
      {"sound_editor.copy_spectrum", R"({"area": null})", false},
      {"sound_editor.set", R"({"settings": null})", true},
      {"sound_editor.set", R"({"sources": [1.5], "settings": {}})", false},
      {"chords.analyze", R"({"config": 3})", true},
      {"chords.analyze", R"({"select": 5})", false},
      {"keys.set", R"({"tonic": 256, "mode": "minor", "start_beat": 0, "end_beat": 1})", false},
      {"keys.set", R"({"tonic": 9, "mode": "Minor", "start_beat": 0, "end_beat": 1})", false},
      {"chords.use_alternative", R"({"index": -1, "alternative": 0})", false},
      {"macro.correct_pitch", R"({"intensity_pct": 80, "tuning": null})", true},
      {"macro.correct_pitch", R"({"intensity_pct": 50, "tuning": 440})", false},
      {"macro.correct_pitch", R"({"drift_pct": 20})", false},
      {"macro.quantize_time", R"({"reference": "auto", "intensity_pct": 80, "limit_ms": null})",
       true},
      {"macro.quantize_time", R"({"reference": "auto", "intensity_pct": 80, "track": -1})", false},
      {"macro.quantize_time", R"({"intensity_pct": 80})", false},
      {"macro.level", R"({"raise_quiet_pct": "50", "lower_loud_pct": 25})", false},
      {"macro.level", R"({"raise_quiet_pct": 50, "lower_loud_pct": 25, "select": null})", true},
      {"macro.random_deviations",
       R"({"kind": "pitch", "amount": "subtle", "seed": 18446744073709551615})", true},
      {"macro.random_deviations", R"({"kind": "pitch", "amount": "subtle", "seed": -1})", false},
      {"macro.random_deviations", R"({"kind": "pitch"})", false},
      {"tempo.learn", R"({"changes": [[96000, 120], [0, 100]]})", true},
      {"tempo.learn", R"({"changes": [[0, 120, 1]]})", false},
      {"tempo.learn", R"({"changes": [["0", 120]]})", false},
      {"tempo.rhythm", R"({"sources": [1], "other": 1})", false},
      {"tempo.detect", R"({"merge": null})", false},
      {"tempo.shape", R"({"shape": "bump", "start_beat": 0, "end_beat": 1, "delta_bpm": 1})",
       false},
      {"tempo.set_time_signature", R"({"bar": -1, "numerator": 3, "denominator": 6})", true},
      {"tempo.set_host_context", R"({"keys": [{"quarter": 0, "tonic": 300, "mode": "major"}]})",
       false},
      {"tempo.set_host_context", R"({"chords": [{"quarter": 8}]})", true},
      {"scale.set_pitch_naming", R"({"naming": "floor", "x": 1})", false},
      {"scale.tuning_offset", R"({"estimator": null})", true},
      {"scale.tuning_offset", R"({"verbose": true})", false},
      {"scale.set_tonic", R"({"tonic": [1], "offset_cents": 2})", true},
      {"scale.set_tonic", R"({"tonic": 2, "offset_cents": null})", false},
      {"scale.set", R"({"cents": [0, "x"]})", false},
      {"scale.set_degree", R"({"index": 3, "kind": null})", true},
      {"scale.set_degree", R"({"index": 3, "kind": "major"})", false},
      {"scale.create_cyclic", R"({"generator_cents": 700, "count": 12, "period_cents": null})",
       false},
      {"scale.detect", R"({"sensitivity": null})", false},
      {"scale.stretch_curve", R"({"points": [{"pitch_cents": 1}]})", false},
      {"scale.set_degree_names", R"({"names": ["a", 1]})", false},
      {"scale.apply_preset", R"({"mode": null})", false},
      {"scale.apply_preset", R"({"tonic": "F#", "pitch": 300})", true},
      {"scale.save_file", R"({"path": "x.mts", "relevant": null})", false},
      {"scale.list_files", R"({"dir": null})", false},
      // The schema publishes the names and the range the handlers check with
      // their own messages; the decoder takes any text or number.
      {"scale.set_snap", R"({"mode": "key"})", true},
      {"scale.set_snap", R"({"mode": "Key"})", false, true},
      {"scale.set_reference_pitch", R"({"source": "typed"})", false, true},
      {"note.set_separation_type", R"({"kind": "Hard"})", false, true},
      {"tempo.smooth", R"({"mode": "between"})", true},
      {"tempo.smooth", R"({"mode": "bar"})", false, true},
      {"tempo.set_constant", R"({"bpm": 999})", true},
      {"tempo.set_constant", R"({"bpm": 5})", false, true},
      {"edit.restore", R"({"aspect": "pitches"})", false, true},
      {"sound_editor.clear", R"({"area": "all"})", true},
      {"sound_editor.clear", R"({"area": "mid"})", false, true},
  };

  // The schemas are keyed by command name, the same name that each instance carries, which is how
  // an instance finds its schema. Commands without a row in the table are included too, so their
  // schemas are still checked for being valid draft-07.
  json::Value schemas = json::Value::object();
  for (const CommandSpec& c : all_commands()) schemas[std::string(c.name)] = c.args_schema();
  // A list of pairs and not an object keyed by name, because a command may have several rows. The
  // list also keeps the order of the cases, which the loop below needs to match verdict i with
  // case i.
  std::vector<std::pair<std::string, json::Value>> instances;
  for (const Case& c : cases) instances.emplace_back(c.command, json::Value::parse(c.args));
  const test::SchemaJudgement out = test::judge_schemas(schemas, instances);
  // Stops here when the validator could not be run, since the verdicts read below would then say
  // nothing about the schemas.
  ASSERT_TRUE(out.ran) << out.failure;

  // An empty object means that no schema was reported as malformed. On failure the comparison
  // prints the whole object, so the errors can be read straight from the test output.
  EXPECT_EQ(out.schema_errors, json::Value::object());
  // This must be fatal: the loop indexes out.valid by case number, and a shorter list would be
  // read past its end.
  ASSERT_EQ(out.valid.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Puts the command and its arguments into any failure below, as the table rows have no names
    // of their own.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(out.valid[i], c.valid) << "judged by jsonschema";
    // For levels 101 valid is false and handler_checks is true, so the decoder must accept. For
    // levels -1 both are false, so it must refuse. The arguments are parsed afresh from the row's
    // text, independent of the copy given to the validator.
    EXPECT_EQ(decoder_accepts(c.command, json::Value::parse(c.args)), c.valid || c.handler_checks)
        << "by our decoder";
  }
}

// Each schema lists as required exactly the fields that an empty object lacks.
TEST(CommandSchemas, RequiredFieldsAreTheOnesAnEmptyObjectMisses) {
  // Runs over the registered commands themselves, so a new command is covered without an entry
  // here.
  for (const CommandSpec& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    const json::Value schema = c.args_schema();
    // Checked without Python, so a schema that fails to name its draft is caught even where the
    // two validator tests are skipped.
    EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
    ProjectState st = new_project_state(48000);
    // An empty object has the right shape but no fields, so decoding can only stumble over a
    // required one. A fresh project for each command keeps the commands from affecting one
    // another.
    const auto r = execute_command(st, c.name, json::Value::object());
    const std::string prefix = std::string(c.name) + ": missing field `";
    // The decoder's message names one missing field, and that name is compared with the first
    // entry of the schema's list, so the order of the list matters as well as its content. For
    // transport.locate, whose one required field is position, the message must be
    // "transport.locate: missing field `position`".
    if (schema.contains("required")) {
      // Fatal, because the next line reads the error, which a successful result does not have.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, prefix + schema.at("required")[0].get<std::string>() + "`");
    } else {
      // A command without required fields may succeed, or fail for a reason of its own such as
      // having nothing to work on. The one answer ruled out is a complaint about a missing field,
      // which would mean that the schema forgot to list it.
      EXPECT_TRUE(r || !r.error().message.starts_with(prefix)) << r.error().message;
    }
  }
}

// Every command's published result schema is valid draft-07 and takes the
// replies the command really gives. A command that lands adds its calls here:
// the test fails for a command no call reaches.
TEST(CommandSchemas, ResultSchemasTakeRealReplies) {
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // One project serves the whole list of calls, and each call sees what the earlier ones left
  // behind. The setup below therefore has to supply all that the calls need but do not create
  // themselves.
  ProjectState st = new_project_state(48000);
  // Two notes that meet at sample 24000 and fill one second at 48000 Hz. Their ids, 1 and 2, are
  // written out in later calls such as "ids:1" and "ids:2", so changing them here means changing
  // those calls too.
  const std::uint32_t source =
      test::add_source(st, {{.id = 1, .start = 0, .end = 24000},
                            {.id = 2, .start = 24000, .end = 48000, .centre_cents = 6100.0f}});
  // A reference to an element of the document's source list. Adding a source can invalidate it, so
  // each write through src has to come before add_tone_source is called; after that the source is
  // looked up again.
  Source& src = st.document.sources.front();
  // The detection record is created by hand, as no detection has run. The hop and the beats set
  // further down are written into it and would otherwise go through a null pointer.
  src.detection = std::make_shared<DetectionData>();
  // JSON has no NaN, so a schema that promised a plain number for this field would be caught by
  // any reply that carries this note.
  src.notes[1].analysed.centre_cents = std::numeric_limits<float>::quiet_NaN();  // written null
  src.notes[1].analysed.sibilants = {SampleSpan{30000, 31000}};
  // Gives the later edit.restore call with aspect "fades" a fade to take away, which in turn
  // leaves an edit for edit.undo and edit.redo.
  src.notes[1].edits.fade_in = Fade{0.25f, 0.5f};
  src.notes[0].analysed.energy = 0.5f;  // a level for the level macro
  // Note 1 starts out selected, so early calls that lean on the selection, such as view.zoom with
  // to_selection, have something to refer to.
  st.document.selection = {1};
  // The id as text, ready to be spliced into the JSON strings of the calls, so that the calls do
  // not depend on which id add_source hands out.
  const std::string in_source = std::to_string(source);
  {  // a 220 Hz tone for the pitch search
    // One channel of 48000 samples, the same length as the source's two notes together. The pitch
    // matters: 220 Hz lies an octave below 440 Hz, so with 440 Hz at 6900 cents it is at 5700
    // cents, the value that the assign.search_pitch call asks for.
    auto tone = std::make_shared<AudioBuffer>();
    tone->sample_rate = 48000;
    tone->channels.assign(1, std::vector<float>(48000));
    for (std::size_t i = 0; i < tone->channels[0].size(); ++i)
      tone->channels[0][i] =
          static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 220.0 * i / 48000.0));
    // The audio is filed under the source's id, apart from the document, so it has to use the id
    // returned by add_source above.
    st.source_audio[source] = tone;
  }
  src.algorithm = Algorithm::melodic;  // attack speed is refused with universal
  src.detection->hop = 256;
  // Spans the whole source, so that selection.between_locators has a range with notes in it.
  st.document.locators = SampleSpan{0, 48000};
  // The Chord Track, the Key Track and a source the Sound Editor can measure.
  st.document.chords = {ChordSpan{0, 4, Chord{}, {Chord{9, ChordQuality::minor, {}}}},
                        ChordSpan{4, 8, Chord{7, ChordQuality::major, {}}, {}}};
  // One key over beats 0 to 8, the same stretch as the two chords. The calls use it as index 0,
  // and the D dorian entered at beats 8 to 12 meets it at beat 8, which is the change that
  // keys.remove_change later removes.
  st.document.keys = {KeySpan{0, 8, 0, KeyMode::major}};
  // Adds a second source for the Sound Editor calls and keeps its id as text. From here on src
  // must not be used, since the source list has grown.
  const std::string tone = std::to_string(test::add_tone_source(st, 1000));
  // The process id in the folder name keeps two runs of this test at the same time from writing to
  // each other's files.
  const std::filesystem::path scale_dir =
      std::filesystem::temp_directory_path() / ("nv-scale-replies-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scale_dir);
  // Builds a one-field argument object around a path in the scale folder, for example {"path":
  // "/tmp/nv-scale-replies-123/major.scl"}. The path goes through dump, which adds the quotes and
  // escapes characters that would break the JSON.
  auto in_scale_dir = [&](const char* key, const char* name) {
    return std::string(R"({")") + key + R"(": )" + json::Value((scale_dir / name).string()).dump() +
           "}";
  };
  // Written below through a temporary stream that is closed at the end of its statement, so the
  // content is on disk before settings.load reads it.
  const std::string settings_file = ::testing::TempDir() + "nv-schema-settings.json";
  // A prefix for file names and not a folder: the render call appends render.wav to it and writes
  // nv-schema-render.wav in the test's temporary directory.
  const std::string scratch = ::testing::TempDir() + "nv-schema-";
  { std::ofstream(settings_file) << R"({"macros": {"level_dead_zone_db": 1.0}})"; }

  // Beats for the tempo commands, a MIDI file and another project to import.
  find_source(st.document, source)->detection->beats =
      BeatsCell(std::optional<Beats>(Beats{{0, 24000, 48000, 72000}, {24000}, 0.9f, "onset", ""}));
  const std::filesystem::path tempo_files =
      std::filesystem::temp_directory_path() / ("nv-schema-tempo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tempo_files);
  // The bytes are written with an explicit length of 34 because the literal contains zero bytes.
  // Built from the bare pointer, the string would end at the first of them, right after "MThd".
  // Anyone who changes the bytes must change the length as well.
  const std::string midi_file = (tempo_files / "song.mid").string();
  const std::string project_file = (tempo_files / "other.nvp").string();
  std::ofstream(midi_file, std::ios::binary) << std::string(
      "MThd\0\0\0\x06\0\x01\0\x01\x01\xe0MTrk\0\0\0\x0c"
      "\x83\x60\xff\x51\x03\x07\xa1\x20\0\xff\x2f\0",
      34);
  // The imported project is made at 44100 Hz while the state under test runs at 48000 Hz, so
  // tempo.import_project meets a file with a different sample rate. The temporary stream is closed
  // at the end of the statement, before any call reads the file.
  std::ofstream(project_file, std::ios::binary) << write_project(new_document(44100)).value();
  // Holds take.wav, which the import and relink calls of both projects read, and the path where
  // the file commands save their project.
  test::TempFolder files;
  const std::string take = test::write_phrase(files / "take.wav", 22050);
  const std::string project = files / "project.norvane-vantone";
  // The sidecar and relink calls work on this file (`src` went with the tone
  // source's arrival).
  st.document.sources.front().path = take;
  // The path and the hash are set together from the same file, so a comparison of the recorded
  // hash with the file at that path finds them equal.
  st.document.sources.front().sha256 = *sha256_file_hex(take);

  // In order: later calls rely on what earlier ones did (a copy before the
  // paste, an edit before the undo).
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"view.get", "{}"},
      {"view.zoom", R"({"time_factor": 2})"},
      {"view.zoom", R"({"to_selection": true})"},
      {"view.scroll", R"({"samples": 10, "cents": -20})"},
      {"view.set_tool", R"({"tool": "pitch_drift"})"},
      {"view.set_option", R"({"name": "show_tails", "value": false})"},
      {"view.set_time_grid", R"({"grid": "1/8T"})"},
      {"transport.play", "{}"},
      {"transport.stop", "{}"},
      {"transport.locate", R"({"position": 480})"},
      {"transport.set_cycle", R"({"on": true})"},
      {"transport.set_cycle", R"({"start": 0, "end": 4800})"},
      {"transport.record", R"({"punch_start": 10, "punch_end": 20})"},
      {"transport.set", R"({"master_db": -6})"},
      {"options.set_assignment_mode", R"({"on": true})"},
      {"options.compare", R"({"on": false})"},
      {"options.set_monitor", R"({"on": true})"},
      {"options.set_replace_ranges", R"({"on": true})"},
      {"options.set_editing_mix", R"({"value": 0.25})"},
      {"options.set_transfer_path", R"({"path": null})"},
      {"options.set_undo_levels", R"({"levels": 20})"},
      {"host.select", R"({"ranges": [{"source": 99, "start_seconds": 0, "end_seconds": 1}]})"},
      {"host.select",
       R"({"ranges": [{"source": )" + in_source + R"(, "start_seconds": 0, "end_seconds": 1}]})"},
      {"edit.read_notes", R"({"select": "all"})"},
      {"edit.read_analysis", "{}"},
      {"edit.restore", R"({"aspect": "fades", "select": "all"})"},
      {"edit.history", "{}"},
      {"edit.undo", "{}"},
      {"edit.redo", "{}"},
      {"edit.copy", R"({"select": "all"})"},
      {"edit.paste", R"({"position": 96000})"},
      {"assign.activate", R"({"active": true, "select": "all"})"},
      {"assign.force_pitch", R"({"note": 1, "cents": 6900})"},
      {"assign.set_starting_point", R"({"note": 1, "position": 100})"},
      {"assign.set_sibilant_ranges", R"({"note": 1, "ranges": [[0, 100]]})"},
      {"assign.set_energy_share", R"({"select": "all", "pct": 50})"},
      {"assign.search_pitch", R"({"note": 1, "cents": 5700})"},
      {"assign.copy_song_to_assignment", "{}"},
      {"assign.copy_assignment_to_song", "{}"},
      {"chords.move_border", R"({"index": 0, "edge": "end", "beat": 3})"},
      {"chords.remove_change", R"({"beat": 3})"},
      {"chords.transpose", R"({"indices": [0, 0], "steps": 2, "diatonic": true})"},
      {"keys.enter", R"({"text": "D dorian", "start_beat": 8, "end_beat": 12})"},
      {"keys.alternatives", R"({"index": 0})"},
      {"keys.step_alternative", R"({"index": 0, "direction": 1})"},
      {"keys.transpose", R"({"index": 0, "semitones": 3})"},
      {"keys.move_border", R"({"index": 0, "edge": "end", "beat": 8})"},
      {"keys.remove_change", R"({"beat": 8})"},
      {"keys.delete", R"({"start_beat": 2, "end_beat": 3})"},
      {"sound_editor.set", R"({"settings": {"gain_db": -3, "macros": {"comb_pct": 20}}})"},
      {"sound_editor.get", R"({"source": )" + tone + "}"},
      {"sound_editor.copy", R"({"source": )" + tone + "}"},
      {"sound_editor.paste", "{}"},
      {"sound_editor.set_bar", R"({"area": "harmonics", "index": 3, "db": 6})"},
      {"sound_editor.clear", R"({"area": "eq"})"},
      {"sound_editor.set_range",
       R"({"area": "lo", "from": 4, "to": 1, "from_db": -6, "to_db": 2})"},
      {"sound_editor.shuffle", R"({"area": "hi", "seed": 5})"},
      {"sound_editor.copy_spectrum", R"({"source": )" + tone + R"(, "notes": [1001]})"},
      {"sound_editor.set_formant_band", R"({"band": 2, "cents": 150})"},
      {"sound_editor.reset", R"({"sources": [)" + tone + "]}"},
      {"chords.analyze", R"({"select": "all", "config": {"alternatives": 2}})"},
      {"chords.use_alternative", R"({"index": 0, "alternative": 0})"},
      {"chords.set", R"({"symbol": "Am7", "start_beat": 0, "end_beat": 2})"},
      {"chords.delete", R"({"start_beat": 1, "end_beat": 1})"},
      {"chords.list", "{}"},
      {"chords.fit_notes", R"({"select": "all"})"},
      {"keys.analyze", R"({"church_modes": true})"},
      {"keys.set", R"({"tonic": 9, "mode": "minor", "start_beat": 0, "end_beat": 16})"},
      {"keys.list", "{}"},
      {"macro.correct_pitch", R"({"intensity_pct": 100, "select": "all"})"},
      {"macro.quantize_time", R"({"reference": "auto", "intensity_pct": 100, "select": "all"})"},
      {"macro.level", R"({"raise_quiet_pct": 50, "lower_loud_pct": 50, "select": "all"})"},
      {"macro.random_deviations", R"({"kind": "timing", "amount": "subtle", "select": "all"})"},
      {"selection.set", R"({"select": "all"})"},
      {"selection.remove", R"({"select": "ids:2"})"},
      {"selection.add", R"({"select": "ids:2"})"},
      {"selection.clear", "{}"},
      {"selection.all", "{}"},
      {"selection.invert", "{}"},
      {"selection.restore_last", "{}"},
      {"selection.following", "{}"},
      {"selection.same_note", "{}"},
      {"selection.same_note_all_octaves", "{}"},
      {"selection.same_beat_all_bars", "{}"},
      {"selection.rotate_hidden", "{}"},
      {"selection.fifth_all_octaves", "{}"},
      {"selection.between_locators", "{}"},
      {"selection.lasso", R"({"start": 0, "end": 48000, "pitch_low": 5000, "pitch_high": 7000})"},
      {"note.set_pitch", R"({"select": "ids:1", "semitones": 1})"},
      {"note.quantize_pitch", R"({"select": "ids:1", "keep_offset": true})"},
      {"note.set_pitch_curve_scale", R"({"select": "ids:1", "modulation_pct": 50})"},
      {"note.set_pitch_transition", R"({"select": "ids:1", "steepness_pct": 20})"},
      {"note.set_formant", R"({"select": "ids:1", "value": 100})"},
      {"note.set_formant_transition", R"({"select": "ids:1", "steepness_pct": -20})"},
      {"note.set_gain", R"({"select": "ids:1", "value": -3})"},
      {"note.mute", R"({"select": "ids:1"})"},
      {"note.set_amplitude_transition", R"({"select": "ids:1", "steepness_pct": 30})"},
      {"note.fade", R"({"select": "ids:1", "fade_out": {"length": 0.1, "curve": 0}})"},
      {"note.set_sibilant_balance", R"({"select": "ids:1", "value": 10})"},
      {"note.set_separation_type", R"({"select": "ids:2", "kind": "soft"})"},
      {"note.move", R"({"select": "ids:1", "samples": 100})"},
      {"note.stretch", R"({"select": "ids:1", "edge": "end", "factor": 1.5})"},
      {"note.move_handle", R"({"select": "ids:1", "samples": -50})"},
      {"note.add_time_handle", R"({"note": 1, "position": 100, "samples": 10})"},
      {"note.remove_time_handles", R"({"select": "ids:1"})"},
      {"note.set_attack_speed", R"({"select": "ids:1", "value": 20})"},
      {"note.quantize_time", R"({"select": "ids:1", "intensity_pct": 50})"},
      {"note.separate", R"({"note": 1, "position": 12000})"},
      {"note.separate_as_trills", R"({"select": "ids:1"})"},
      {"note.merge", "{\"select\": \"source:" + in_source + "\"}"},
      {"note.delete", R"({"select": "ids:2"})"},
      {"scale.set_snap", R"({"mode": "key"})"},
      {"scale.tuning_offset", "{}"},
      {"scale.set_pitch_naming", R"({"naming": "nearest"})"},
      {"scale.set_reference_pitch", R"({"hz": 442})"},
      {"scale.set_default_reference_pitch", "{}"},
      {"scale.set", R"({"name": "major", "tonic": "D"})"},
      {"scale.library", "{}"},
      {"scale.save_scl", in_scale_dir("path", "major.scl")},
      {"scale.load_scl", in_scale_dir("path", "major.scl")},
      {"scale.save_kbm", in_scale_dir("path", "major.kbm")},
      {"scale.load_kbm", in_scale_dir("path", "major.kbm")},
      {"scale.set_degree", R"({"index": 1, "name": "Re"})"},
      {"scale.set_tonic", R"({"tonic": 2, "offset_cents": 3})"},
      {"scale.stretch", R"({"cents_per_octave": 1})"},
      {"scale.create_cyclic", R"({"generator_cents": 700, "count": 12})"},
      {"scale.create_equal", R"({"steps": 19})"},
      {"scale.detect", R"({"select": "all"})"},
      {"scale.dynamic_just_tuning", R"({"select": "all"})"},
      {"scale.insert_interval", R"({"after": 0})"},
      {"scale.remove_interval", R"({"index": 1})"},
      {"scale.insert_chromatic", "{}"},
      {"scale.remove_non_scale", "{}"},
      {"scale.set_tonic_degree", R"({"index": 1})"},
      {"scale.set_degree_names", R"({"preset": "number"})"},
      {"scale.round_to_equal_temperament", "{}"},
      {"scale.create_based_on", R"({"name": "Mine"})"},
      {"scale.set_lock", R"({"on": false})"},
      {"scale.set_notes_reflect", R"({"mode": "tuning"})"},
      {"scale.related", "{}"},
      {"scale.stretch_curve", R"({"points": [[6000, 5]]})"},
      {"scale.stretch_standard", "{}"},
      {"scale.stretch_reset", "{}"},
      {"scale.save_file", in_scale_dir("path", "mine.mts")},
      {"scale.load_file", in_scale_dir("path", "mine.mts")},
      {"scale.apply_preset", in_scale_dir("path", "mine.mts")},
      {"scale.list_files", in_scale_dir("dir", "")},
      {"scale.list_scala", in_scale_dir("dir", "")},
      {"tempo.detect", R"({"sources": [)" + in_source + "]}"},
      {"tempo.rhythm", "{}"},
      {"tempo.learn", R"({"changes": [[0, 120]], "stretch": true})"},
      {"tempo.auto_stretch", R"({"source": )" + in_source + "}"},
      {"tempo.set_constant", R"({"bpm": 100})"},
      {"tempo.set_beat", R"({"beat": 2, "sample": 50000})"},
      {"tempo.smooth", R"({"mode": "beats"})"},
      {"tempo.linear", R"({"start_beat": 0, "end_beat": 4})"},
      {"tempo.make_constant", R"({"source": )" + in_source + "}"},
      {"tempo.set_bar_one", "{}"},
      {"tempo.free", R"({"on": true})"},
      {"tempo.free", R"({"on": true, "source": )" + in_source + "}"},
      {"tempo.finalize_free", R"({"source": )" + in_source + "}"},
      {"tempo.import_midi", R"({"path": ")" + midi_file + "\"}"},
      {"tempo.shape", R"({"shape": "hill", "start_beat": 0, "end_beat": 4, "delta_bpm": 10})"},
      {"tempo.copy", R"({"start_beat": 0, "end_beat": 2})"},
      {"tempo.paste", R"({"beat": 4})"},
      {"tempo.insert_beat", R"({"sample": 30000})"},
      {"tempo.remove_beat", R"({"sample": 30000})"},
      {"tempo.shift_beats", R"({"beats": -1})"},
      {"tempo.import_project", R"({"path": ")" + project_file + "\"}"},
      {"tempo.set_time_signature", R"({"bar": 1, "numerator": 3, "denominator": 4})"},
      {"tempo.remove_time_signature", R"({"bar": 1})"},
      {"tempo.move_bar_line", R"({"bar": 3, "beats": 1})"},
      {"tempo.keep_time_signature", R"({"bar": 3})"},
      {"tempo.region", R"({"source": )" + in_source + R"(, "action": "add", "sample": 100})"},
      {"tempo.copy_song_to_file", R"({"source": )" + in_source + "}"},
      {"tempo.apply_file_to_project", R"({"source": )" + in_source + "}"},
      {"tempo.ara_option", R"({"source": )" + in_source + R"(, "option": "apply_constant"})"},
      {"tempo.set_host_context",
       R"({"tempo_entries": [[0, 0], [1, 2], [2, 3]], "bar_signatures": [[0, 3, 4]],
           "chords": [{"quarter": 0, "chord": {"root": 2, "quality": "minor"}}],
           "keys": [{"quarter": 0, "tonic": 2, "mode": "dorian"}]})"},
      {"settings.dump", "{}"},
      {"settings.set", R"({"path": "detect.segment.boundary.threshold", "value": 0.45})"},
      {"settings.diff", "{}"},
      {"settings.reset", "{}"},
      {"settings.load", R"({"path": ")" + settings_file + R"("})"},
      {"render", R"({"out": ")" + scratch + R"(render.wav"})"},
      {"export.audio", R"({"out": ")" + scratch + R"(mix.wav", "bits": 16})"},
      {"export.midi", R"({"out": ")" + scratch + R"(notes.mid"})"},
      {"export.tempo_map", R"({"out": ")" + scratch + R"(tempo.mid"})"},
      {"export.lead_sheet", R"({"out": ")" + scratch + R"(sheet.txt"})"},
      {"export.curves", R"({"out": ")" + scratch + R"(curves.json"})"},
      {"export.notes", R"({"out": ")" + scratch + R"(notes.json"})"},
      {"track.list", "{}"},
      {"track.new", R"({"name": "Lead"})"},
      {"track.rename", R"({"track": 1, "name": "Vocals"})"},
      {"track.set", R"({"track": 1, "pan": 0.5})"},
      {"track.edit", R"({"track": 1})"},
      {"track.duplicate", R"({"track": 1})"},
      {"track.split_by_source", R"({"track": 1})"},
      {"track.split_by_selection", "{}"},
      {"track.reorder", R"({"track": 1, "index": 5})"},
      {"track.merge", R"({"tracks": [1, 2]})"},
      {"track.delete", R"({"track": 1})"},
      {"source.import", R"({"algorithm": "melodic", "path": ")" + take + R"("})"},
      {"source.import", R"({"no_detect": true, "path": ")" + take + R"("})"},
      {"source.detect", "{}"},
      {"source.set_algorithm", R"({"algorithm": "universal"})"},
      {"source.set_default_algorithm", R"({"algorithm": "automatic"})"},
      {"source.set_traced_shift", R"({"traced_shift": [[0, 10]]})"},
      {"source.set_params", R"({"params": {"formant_center_hz": 900}})"},
      {"source.set_params", R"({"params": {"transients_pct": 60}})"},
      {"source.save_assignment", "{}"},
      {"source.load_assignment", "{}"},
      {"source.remove_assignment", "{}"},
      {"source.relink", R"({"source": 1, "path": ")" + take + R"("})"},
      {"file.upgrade_rules", "{}"},
  };

  // The same scheme as in the arguments test, but with result schemas, and with real replies in
  // place of handwritten instances.
  json::Value schemas = json::Value::object();
  for (const CommandSpec& c : all_commands()) schemas[std::string(c.name)] = c.result_schema();
  std::vector<std::pair<std::string, json::Value>> replies;
  // The transparent comparator lets contains take a command's name as it is, without first
  // building a std::string from it.
  std::set<std::string, std::less<>> reached;
  for (const auto& [command, args] : calls) {
    auto r = test::run(st, command, args);
    // A refused call ends the test at once. It has no reply to judge, and the calls after it may
    // rely on what it should have changed. Each entry in the list must therefore succeed in the
    // state that the entries before it leave.
    ASSERT_TRUE(r) << command << " " << args << ": " << test::error_text(r);
    replies.emplace_back(command, std::move(*r));
    reached.insert(command);
  }
  // With an error code remove_all reports a failure instead of throwing, so a folder that cannot
  // be removed does not fail the test. The tempo imports have already run by now, so nothing needs
  // these files any more.
  std::error_code removed;
  std::filesystem::remove_all(tempo_files, removed);
  // The project file commands on a project of their own (they replace the
  // whole project state): one imported source, saved, reverted, opened.
  {
    // A separate project, because file.open and file.new would discard the state built above. The
    // order counts here too: the import supplies a source, file.save creates the file that
    // file.revert and file.open read back, and file.new comes last because it drops everything.
    ProjectState own = new_project_state(48000);
    const std::vector<std::pair<const char*, std::string>> file_calls = {
        {"source.import", R"({"no_detect": true, "path": ")" + take + R"("})"},
        {"file.replace_audio", "{}"},
        {"file.save", R"({"path": ")" + project + R"("})"},
        {"file.revert", "{}"},
        {"file.open", R"({"path": ")" + project + R"("})"},
        {"file.new", "{}"},
    };
    for (const auto& [command, args] : file_calls) {
      auto r = test::run(own, command, args);
      ASSERT_TRUE(r) << command << " " << args << ": " << test::error_text(r);
      // These replies join the same list as the earlier ones, so a single run of the validator
      // judges them all and the coverage check below sees both groups.
      replies.emplace_back(command, std::move(*r));
      reached.insert(command);
    }
  }
  // Goes from the registry to the calls, so a newly registered command fails here by name until it
  // gets a call. The check is not fatal, so one run lists all the commands that lack one.
  for (const CommandSpec& c : all_commands())
    EXPECT_TRUE(reached.contains(c.name)) << c.name << " has no call in this test";
  // Removed only after the calls have run, as the scale commands save files here and load them
  // again in later calls.
  std::filesystem::remove_all(scale_dir);

  const test::SchemaJudgement out = test::judge_schemas(schemas, replies);
  ASSERT_TRUE(out.ran) << out.failure;
  EXPECT_EQ(out.schema_errors, json::Value::object());
  // Fatal for the same reason as in the arguments test: the loop below reads one verdict for each
  // reply by index.
  ASSERT_EQ(out.valid.size(), replies.size());
  for (std::size_t i = 0; i < replies.size(); ++i)
    EXPECT_TRUE(out.valid[i]) << replies[i].first << " answered " << replies[i].second.dump();
}

// Every described record of the document and of the commands: its default
// written and read back is the same text, its published schema is valid
// draft-07 and takes that text, and an unknown key is skipped or refused as
// the record's description says.
template <class T>
class DescribedRecord : public ::testing::Test {};

using DescribedRecords = ::testing::Types<
    SampleSpan, Fade, NoteEdits, NoteAnalysis, Note, NotesFile, TempoMap, TimeSignatureMap, Scale,
    Chord, ChordSpan, KeySpan, Beats, AlgorithmParams, Clip, Track, DocumentPrefs,
    SoundEditorSettings, Source, Document, DisplayOptions, ViewState, NoArgs, cmd_view::Zoom,
    cmd_view::SetOption, cmd_view::TransportSet, cmd_view::HostSelect, cmd_view::UndoLevels,
    cmd_edit::Restore, cmd_edit::Paste, cmd_edit::NoteRow, cmd_edit::AnalysisSummary,
    cmd_view::HostSelectResult, cmd_view::CycleResult, cmd_view::ToolResult>;
// Instantiates the test below once for each type in the list, so a record is covered only when it
// is named there.
TYPED_TEST_SUITE(DescribedRecord, DescribedRecords);

TYPED_TEST(DescribedRecord, RoundTripsIsJudgedByItsSchemaAndHandlesUnknownKeys) {
  using T = TypeParam;
  // The chain is default value, text, value, text, and the two texts are compared rather than the
  // values. That way T needs no equality operator, and a NaN field, which never equals itself,
  // cannot break the comparison. Each step is asserted because the next one dereferences its
  // result.
  const auto first = json::write_text(json::read_base<T>());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const auto read = json::read_text<T>(*first);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const auto second = json::write_text(*read);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(*second, *first);

  json::Value tree = json::Value::parse(*first);
  // A key can only be added to an object, so a record that is written as an array or a bare value
  // has to stop here. This also means that types with such a form do not belong in the list above.
  ASSERT_TRUE(tree.is_object());
  tree["zz_not_a_field"] = 1;
  const auto with_unknown = json::read<T>(json::Value(tree));
  // The record's own description decides which behaviour is expected, so changing its unknown_keys
  // option switches the branch without an edit here.
  if (json::record_desc<T>.options.unknown_keys == json::UnknownKeys::refuse) {
    ASSERT_FALSE(with_unknown.has_value());
    EXPECT_EQ(with_unknown.error().kind, json::JsonErrorKind::unknown_field);
  } else {
    ASSERT_TRUE(with_unknown.has_value()) << with_unknown.error().text();
    // The record is written again and must give the original text, which shows that the extra key
    // was neither kept nor allowed to disturb another field. A failed write turns into an empty
    // string, which cannot equal the text of an object, so it shows up as an ordinary mismatch.
    EXPECT_EQ(json::write_text(*with_unknown).value_or(""), *first);
  }

  // Placed after the checks that need no validator, so the round trip and the unknown-key rule are
  // still tested without the Python module, although the test is then reported as skipped.
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  const std::string name(json::record_desc<T>.options.name);
  // A single schema and a single instance, tied together by the record's published name. The
  // instance is the default's text without the extra key, since the tree with that key would be
  // refused by a strict schema.
  const test::SchemaJudgement j =
      test::judge_schemas({{name, json::root_schema<T>()}}, {{name, json::Value::parse(*first)}});
  ASSERT_TRUE(j.ran) << j.failure;
  EXPECT_EQ(j.schema_errors, json::Value::object());
  // Comparing with a one-element list checks two things at once: that there is exactly one verdict
  // and that it is positive.
  EXPECT_EQ(j.valid, std::vector<bool>{true});
}

}  // namespace
}  // namespace nv
