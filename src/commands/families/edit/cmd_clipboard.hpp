#pragma once
// The process-wide note clipboard that "edit.copy" fills and "edit.paste"
// reads; every document and plug-in instance in this process shares it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "model/document/document.hpp"
#include "model/storage/audio_buffer.hpp"

namespace nv::cmd_edit::detail {

// One copy made by "edit.copy".
struct NoteClipboard {
  Source source;  // every field of the source, holding only the copied notes
  std::vector<std::pair<double, double>> beats;  // per note, relative to the copy's start beat
  std::int64_t start = 0;                        // source samples, unedited
  std::int64_t end = 0;
  std::uint32_t sample_rate = 0;
  std::shared_ptr<const AudioBuffer> audio;
};

struct SharedClipboard {
  std::mutex lock;
  std::optional<NoteClipboard> content;
};

// The one clipboard of the process; it lives as long as the process.
SharedClipboard& note_clipboard();

}  // namespace nv::cmd_edit::detail
