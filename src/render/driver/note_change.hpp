#pragma once
// Which notes changed for rendering, and which notes bear on a stretch of
// the source: the questions the incremental render asks before it reuses a
// previous result. A note's analysis is not compared; its `revision` stands
// for it.
//
// Thread safety: pure functions.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "model/document/note.hpp"

namespace nv::render {

// Same length, and at every index the same id, revision, span, kind,
// separation, soft start and edits. Floats compare by IEEE equality, so a
// NaN never equals anything.
bool notes_render_equal(std::span<const Note> a, std::span<const Note> b);

// The edits part of that comparison (edits, time edits and assignment).
bool note_edits_equal(const Note& a, const Note& b);

// The notes overlapping [d, e), in note order, then the note ending last at
// or before the start of the first note overlapping [b, c), unless it is
// already listed.
std::vector<std::reference_wrapper<const Note>> notes_for_span(std::span<const Note> notes,
                                                               std::int64_t b, std::int64_t c,
                                                               std::int64_t d, std::int64_t e);

}  // namespace nv::render
