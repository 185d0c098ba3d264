#pragma once
// Small projects for the command tests: sources with notes placed on tracks,
// built in code so each test shows the notes it relies on.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_buffer.hpp"

namespace nv::test {

struct NoteSpec {
  std::uint64_t id = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  float centre_cents = 6000.0f;  // C4
};

inline Note make_note(const NoteSpec& s) {
  Note n;
  n.id = s.id;
  n.span = SampleSpan{s.start, s.end};
  n.analysed.centre_cents = s.centre_cents;
  n.analysed.plausibility = 1.0f;
  return n;
}

// Adds a source with the notes and a clip at `position` (offset 0) on a new
// track; answers the source id.
inline std::uint32_t add_source(ProjectState& st, const std::vector<NoteSpec>& notes,
                                std::int64_t position = 0, bool with_audio = true) {
  Document& doc = st.document;
  Source s;
  s.id = doc.next_source_id++;
  s.name = "take " + std::to_string(s.id);
  s.sample_rate = doc.sample_rate;
  s.channels = 1;
  s.length = 480000;
  for (const NoteSpec& n : notes) {
    s.notes.push_back(make_note(n));
    doc.next_note_id = std::max(doc.next_note_id, n.id + 1);
  }
  Track t;
  t.id = doc.next_track_id++;
  t.name = s.name;
  t.clips.push_back(Clip{s.id, position, 0, s.length});
  doc.tracks.push_back(t);
  if (with_audio) {
    auto audio = std::make_shared<AudioBuffer>();
    audio->sample_rate = doc.sample_rate;
    audio->channels.assign(1, std::vector<float>(16, 0.0f));
    st.source_audio[s.id] = audio;
  }
  doc.sources.push_back(std::move(s));
  return doc.sources.back().id;
}

inline Note& note(ProjectState& st, std::uint64_t id) {
  return *find_note(st.document, id);
}

// Runs a command given its arguments as JSON text.
inline CommandResult run(ProjectState& st, std::string_view name, std::string_view args = "{}") {
  return execute_command(st, name, json::Value::parse(args));
}

inline std::string error_text(const CommandResult& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

// The answer of a command that must succeed (a failure is a test failure
// naming the command, and answers null).
inline json::Value answer(ProjectState& st, std::string_view name, std::string_view args = "{}") {
  auto r = run(st, name, args);
  EXPECT_TRUE(r) << name << " " << args << ": " << error_text(r);
  return r ? *r : json::Value();
}

}  // namespace nv::test
