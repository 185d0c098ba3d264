#pragma once
// The note preview the monitor plays while a note is dragged: a stretch of one
// note at the pitch it would get, its time edits ignored, rendered by pitch
// marks and PSOLA alone (no other engine, no repair, gain or sound pass), for
// every channel of the source.
//
// Thread safety: pure; runs on the caller's thread.

#include <cstdint>
#include <vector>

#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/render_config.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// At most `max_len` samples centred in the note; one sample for notes shorter
// than two.
SampleSpan note_preview_span(const Note& note, std::int64_t max_len);

// One vector per source channel, each of max(b - a, 0) output samples (no
// channels without audio). Without usable detection data the stretch is the
// source itself. Stretches longer than 2^31 samples are refused as empty
// vectors (a preview is a short stretch; such a length is a caller's fault).
std::vector<std::vector<float>> render_note_preview(const RenderInput& input, const Note& note,
                                                    double shift_cents, std::int64_t a,
                                                    std::int64_t b, const RenderConfig& config);

}  // namespace nv::render
