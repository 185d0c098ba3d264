// The argument records of the source, file, settings, export and track
// commands: which fields are required, which take null, the order of the
// array form, which records refuse keys they do not know, and the texts of
// their refusals. Each case reads the arguments into the record and, when
// they are accepted, writes the record back, so a field in the wrong place,
// a default that is not the record's, or a raw value changed on the way is
// seen in the written form.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/families/export/cmd_export.hpp"
#include "commands/families/file/cmd_file.hpp"
#include "commands/families/settings/cmd_settings.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/track/cmd_track.hpp"

namespace nv {
namespace {

// The record read from `args` and written back as compact JSON, or the
// reader's message.
template <class T>
std::string read_back(const std::string& args) {
  auto read = json::read<T>(json::Value::parse(args));
  if (!read) return "error: " + read.error().message;
  auto written = json::write_value(*read);
  return written ? written->dump() : "error writing: " + written.error().message;
}

struct Case {
  const char* record;
  std::function<std::string(const std::string&)> read;
  std::string args;
  std::string expected;  // the record written back, or "error: " and the message
};

template <class T>
Case on(const char* record, std::string args, std::string expected) {
  return Case{record, &read_back<T>, std::move(args), std::move(expected)};
}

TEST(ArgumentRecords, SourceRecords) {
  using namespace cmd_source;
  const std::string import_defaults =
      R"({"algorithm":null,"no_detect":false,"path":"a.wav","position":0,"track":null})";
  const std::vector<Case> cases = {
      on<Import>("Import", R"({"path": "a.wav"})", import_defaults),
      on<Import>("Import", R"(["a.wav"])", import_defaults),
      on<Import>("Import", R"(["a.wav", 3, -48000, "melodic", true])",
                 R"({"algorithm":"melodic","no_detect":true,"path":"a.wav","position":-48000,)"
                 R"("track":3})"),
      on<Import>("Import", R"({"path": "a.wav", "position": -48000, "extra": 1})",
                 R"({"algorithm":null,"no_detect":false,"path":"a.wav","position":-48000,)"
                 R"("track":null})"),
      on<Import>("Import", R"({"path": "a.wav", "position": null})",
                 "error: invalid type: unit value, expected i64"),
      on<Import>("Import", R"({"path": "a.wav", "no_detect": null})",
                 "error: invalid type: unit value, expected a boolean"),
      on<Import>("Import", R"({"path": "a.wav", "track": 4294967296})",
                 "error: invalid value: integer `4294967296`, expected u32"),
      on<Import>("Import", R"({"track": 1})", "error: missing field `path`"),
      on<Import>("Import", "[]", "error: invalid length 0, expected struct Import with 5 elements"),
      on<Import>("Import", R"(["a", null, 0, null, false, 1])",
                 "error: invalid length 6, expected fewer elements in array"),
      on<Import>("Import", R"("a.wav")",
                 R"(error: invalid type: string "a.wav", expected struct Import)"),

      on<SetAlgorithm>("SetAlgorithm", R"({"algorithm": "automatic"})",
                       R"({"algorithm":"automatic","source":null})"),
      on<SetAlgorithm>("SetAlgorithm", R"(["automatic"])",
                       R"(error: invalid type: string "automatic", expected u32)"),
      on<SetAlgorithm>("SetAlgorithm", "[null]",
                       "error: invalid length 1, expected struct SetAlgorithm with 2 elements"),
      on<SetAlgorithm>("SetAlgorithm", "{}", "error: missing field `algorithm`"),
      on<SetDefaultAlgorithm>("SetDefaultAlgorithm", R"({"algorithm": 3})",
                              "error: invalid type: integer `3`, expected a string"),
      on<SetDefaultAlgorithm>(
          "SetDefaultAlgorithm", "[]",
          "error: invalid length 0, expected struct SetDefaultAlgorithm with 1 element"),

      on<SourceArg>("SourceArg", "null", R"({"path":null,"source":null})"),
      on<SourceArg>("SourceArg", "[]", R"({"path":null,"source":null})"),
      on<SourceArg>("SourceArg", R"([2, "x.analysis"])", R"({"path":"x.analysis","source":2})"),
      on<SourceArg>("SourceArg", R"([2, "x", 3])",
                    "error: invalid length 3, expected fewer elements in array"),

      on<SetParams>("SetParams", R"({"params": {"transients_pct": 40, "not_a_field": [1]}})",
                    R"({"params":{"not_a_field":[1],"transients_pct":40},"source":null})"),
      on<SetParams>("SetParams", R"({"params": null})", R"({"params":null,"source":null})"),
      on<SetParams>("SetParams", R"({"source": 2})", "error: missing field `params`"),
      on<SetParams>("SetParams", "[2]",
                    "error: invalid length 1, expected struct SetParams with 2 elements"),

      on<SetTracedShift>("SetTracedShift", "null",
                         R"({"clear":false,"mask":null,"path":null,"source":null,)"
                         R"("traced_shift":[]})"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": [[0, 10], [1.5, -20]]})",
                         R"({"clear":false,"mask":null,"path":null,"source":null,)"
                         R"("traced_shift":[[0.0,10.0],[1.5,-20.0]]})"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": [[0, 10, 5]]})",
                         "error: invalid length 3, expected fewer elements in array"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": [[0]]})",
                         "error: invalid length 1, expected an array of length 2"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": [5]})",
                         "error: invalid type: integer `5`, expected an array of length 2"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": [[0, "a"]]})",
                         R"(error: invalid type: string "a", expected f64)"),
      on<SetTracedShift>("SetTracedShift", R"({"traced_shift": null})",
                         "error: invalid type: unit value, expected a sequence"),
      on<SetTracedShift>("SetTracedShift", R"({"clear": null})",
                         "error: invalid type: unit value, expected a boolean"),
      on<SetTracedShift>("SetTracedShift", R"({"path": 4})",
                         "error: invalid type: integer `4`, expected a string"),
      on<SetTracedShift>("SetTracedShift", "[null, [], null, null, true]",
                         R"({"clear":true,"mask":null,"path":null,"source":null,)"
                         R"("traced_shift":[]})"),
      on<SetTracedShift>("SetTracedShift", "[1, [], null, null, false, 0]",
                         "error: invalid length 6, expected fewer elements in array"),

      on<Relink>("Relink", R"([2, "b.wav"])", R"({"path":"b.wav","source":2})"),
      on<Relink>("Relink", R"({"path": "b.wav"})", "error: missing field `source`"),
      on<Relink>("Relink", R"({"source": 2})", "error: missing field `path`"),
      on<Relink>("Relink", R"({"source": null, "path": "b.wav"})",
                 "error: invalid type: unit value, expected u32"),
      on<Relink>("Relink", "[2]",
                 "error: invalid length 1, expected struct Relink with 2 elements"),

      on<Detect>("Detect", "[null, null]", R"({"algorithm":null,"source":null})"),
      on<Detect>("Detect", R"({"algorithm": "Melodic"})",
                 R"({"algorithm":"Melodic","source":null})"),
      on<Detect>("Detect", R"({"algorithm": 3})",
                 "error: invalid type: integer `3`, expected a string"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.args);
    EXPECT_EQ(c.read(c.args), c.expected);
  }
}

TEST(ArgumentRecords, FileSettingsExportAndTrackRecords) {
  using cmd_export::ExportAudio;
  using cmd_export::OutPath;
  using cmd_export::Render;
  const std::string export_defaults =
      R"({"bits":null,"include_tails":true,"out":"mix.wav","per_track":false,"range":null,)"
      R"("sample_rate":null})";
  const std::vector<Case> cases = {
      on<NoArgs>("file NoArgs", "[]", "{}"),
      on<NoArgs>("file NoArgs", R"({"anything": 1})", "{}"),
      on<NoArgs>("file NoArgs", "[1]", "error: invalid length 1, expected fewer elements in array"),
      on<NoArgs>("file NoArgs", "true",
                 "error: invalid type: boolean `true`, expected struct NoArgs"),
      on<cmd_file::New>("New", "null", R"({"sample_rate":48000})"),
      on<cmd_file::New>("New", "[44100]", R"({"sample_rate":44100})"),
      on<cmd_file::New>("New", R"({"sample_rate": null})",
                        "error: invalid type: unit value, expected u32"),
      on<cmd_file::New>("New", R"({"sample_rate": 44100.0})",
                        "error: invalid type: floating point `44100.0`, expected u32"),
      on<cmd_file::New>("New", "[44100, 1]",
                        "error: invalid length 2, expected fewer elements in array"),
      on<cmd_file::PathArg>("PathArg", R"({"path": "p.nv", "strict": true})", R"({"path":"p.nv"})"),
      on<cmd_file::PathArg>("PathArg", "[]",
                            "error: invalid length 0, expected struct PathArg with 1 element"),
      on<cmd_file::Save>("Save", "null", R"({"copy_audio":false,"path":null})"),
      on<cmd_file::Save>("Save", R"(["p.nv", true])", R"({"copy_audio":true,"path":"p.nv"})"),
      on<cmd_file::Save>("Save", "[null, 1]",
                         "error: invalid type: integer `1`, expected a boolean"),

      on<cmd_settings::Load>("Load", R"({"path": "s.json", "strict": true})",
                             "error: unknown field `strict`, expected `path`"),
      on<cmd_settings::Set>("Set", R"(["detect", {"a": 1}])",
                            R"({"path":"detect","value":{"a":1}})"),
      on<cmd_settings::Set>("Set", R"({"path": "a", "value": null})",
                            R"({"path":"a","value":null})"),

      on<ExportAudio>("ExportAudio", R"({"out": "mix.wav"})", export_defaults),
      on<ExportAudio>("ExportAudio", R"(["mix.wav"])", export_defaults),
      on<ExportAudio>("ExportAudio", R"({"out": "m", "bits": 16})",
                      R"({"bits":16,"include_tails":true,"out":"m","per_track":false,)"
                      R"("range":null,"sample_rate":null})"),
      on<ExportAudio>("ExportAudio", R"({"out": "m", "bits": "16"})",
                      R"({"bits":"16","include_tails":true,"out":"m","per_track":false,)"
                      R"("range":null,"sample_rate":null})"),
      on<ExportAudio>("ExportAudio", R"({"out": "m", "include_tails": null})",
                      "error: invalid type: unit value, expected a boolean"),
      on<ExportAudio>("ExportAudio", R"({"out": "m", "range": 5})",
                      "error: invalid type: integer `5`, expected a string"),
      on<ExportAudio>("ExportAudio", R"({"bits": 24})", "error: missing field `out`"),
      on<ExportAudio>("ExportAudio", R"({"out": 3})",
                      "error: invalid type: integer `3`, expected a string"),
      on<ExportAudio>("ExportAudio", "[]",
                      "error: invalid length 0, expected struct ExportAudio with 6 elements"),
      on<Render>("Render", R"({"out": "r.wav", "start": 48000, "end": -1})",
                 R"({"end":-1,"format":null,"out":"r.wav","start":48000})"),
      on<Render>("Render", R"({"out": "r.wav", "start": 1.5})",
                 "error: invalid type: floating point `1.5`, expected i64"),
      on<Render>("Render", "[]", "error: invalid length 0, expected struct Render with 4 elements"),
      on<OutPath>("OutPath", R"(["notes.json"])", R"({"out":"notes.json"})"),
      on<OutPath>("OutPath", R"({"out": null})",
                  "error: invalid type: unit value, expected a string"),
      on<OutPath>("OutPath", R"({"file": "x"})", "error: missing field `out`"),
      on<OutPath>("OutPath", "[]",
                  "error: invalid length 0, expected struct OutPath with 1 element"),

      on<cmd_track::New>("track New", R"({"name": null})", R"({"name":null})"),
      on<cmd_track::New>("track New", R"(["Lead"])", R"({"name":"Lead"})"),
      on<cmd_track::New>("track New", R"({"name": 7})",
                         "error: invalid type: integer `7`, expected a string"),
      on<cmd_track::Merge>("Merge", R"([[1, 2]])", R"({"tracks":[1,2]})"),
      on<cmd_track::Merge>("Merge", R"({"tracks": []})", R"({"tracks":[]})"),
      on<cmd_track::Merge>("Merge", R"({"tracks": 3})",
                           "error: invalid type: integer `3`, expected a sequence"),
      on<cmd_track::Merge>("Merge", R"({"tracks": [1, -2]})",
                           "error: invalid value: integer `-2`, expected u32"),
      on<cmd_track::Merge>("Merge", "[]",
                           "error: invalid length 0, expected struct Merge with 1 element"),
      on<cmd_track_roles::EditTrack>("EditTrack", R"({"track": 2})", R"({"add":false,"track":2})"),
      on<cmd_track_roles::EditTrack>("EditTrack", "[2, true]", R"({"add":true,"track":2})"),
      on<cmd_track_roles::EditTrack>("EditTrack", R"({"track": 2, "add": null})",
                                     "error: invalid type: unit value, expected a boolean"),
      on<cmd_track_roles::EditTrack>("EditTrack", R"({"add": true})",
                                     "error: missing field `track`"),
      on<cmd_track::SetTrack>("SetTrack", R"([2, null, 0.5])",
                              R"({"editable":null,"editing_mix_db":null,"formant_cents":null,)"
                              R"("gain_db":null,"muted":null,"pan":0.5,"solo":null,"track":2})"),
      on<cmd_track::SetTrack>("SetTrack", R"({"track": 2, "muted": null, "pan": 1})",
                              R"({"editable":null,"editing_mix_db":null,"formant_cents":null,)"
                              R"("gain_db":null,"muted":null,"pan":1.0,"solo":null,"track":2})"),
      on<cmd_track::SetTrack>("SetTrack", R"({"track": 2, "solo": 1})",
                              "error: invalid type: integer `1`, expected a boolean"),
      on<cmd_track::SetTrack>("SetTrack", R"({"track": 2, "gain_db": "3"})",
                              R"(error: invalid type: string "3", expected f32)"),
      on<cmd_track::SetTrack>("SetTrack", R"({"track": null})",
                              "error: invalid type: unit value, expected u32"),
      on<cmd_track::SetTrack>("SetTrack", "[2, null, null, null, null, null, null, null, 0]",
                              "error: invalid length 9, expected fewer elements in array"),
      on<cmd_track::SetTrack>("SetTrack", "[]",
                              "error: invalid length 0, expected struct SetTrack with 8 elements"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.args);
    EXPECT_EQ(c.read(c.args), c.expected);
  }
}

}  // namespace
}  // namespace nv
