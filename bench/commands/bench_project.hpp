#pragma once
// The project the note command benchmarks edit: notes of 0.1 s every
// 0.125 s, every other pair touching, over two sources, each source on a
// track of its own; each note carries `frames` values of curve and drift (40
// is 0.2 s at a 256-sample hop) and one sibilant range, like a detected note.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"

namespace nv::bench {

inline ProjectState note_commands_project(std::size_t notes, std::size_t frames = 40) {
  ProjectState st = new_project_state(48000);
  for (std::uint32_t s = 0; s < 2; ++s) {
    Source src;
    src.id = st.document.next_source_id++;
    src.name = "take";
    src.sample_rate = 48000;
    src.algorithm = Algorithm::melodic;
    for (std::size_t i = 0; i < notes / 2; ++i) {
      Note n;
      n.id = st.document.next_note_id++;
      const auto start = static_cast<std::int64_t>(i) * 6000;
      n.span = {start, start + (i % 2 == 0 ? 6000 : 4800)};
      n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f;
      n.analysed.curve.assign(frames, 3.0f);
      n.analysed.drift.assign(frames, 1.0f);
      n.analysed.sibilants.push_back({start, start + 500});
      src.notes.push_back(std::move(n));
    }
    src.length = static_cast<std::int64_t>(notes / 2) * 6000;
    Track t;
    t.id = st.document.next_track_id++;
    t.clips.push_back({src.id, 0, 0, src.length});
    st.document.tracks.push_back(std::move(t));
    st.document.sources.push_back(std::move(src));
  }
  return st;
}

}  // namespace nv::bench
