#pragma once
// The pretty JSON text of a record whose last member is a long list of notes,
// written on several threads: the notes in runs, each run as the record with
// that run alone, and the runs' parts joined. The text is the one the record
// written whole gives, byte for byte, whatever the number of threads.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/document/note.hpp"
#include "model/json/json.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv::detail {

// Notes written as one run of the text, and the most threads that write runs.
inline constexpr std::size_t kNotesPerTextRun = 32;
inline constexpr unsigned kMaxNoteRunThreads = 16;

// The record's text around its notes: `open` up to the list's "[", `close`
// from the list's own closing line to the end.
struct NoteListEnds {
  std::string open;
  std::string close;
};

// The ends of the record's text from `head`, its text without notes
// ("notes": [] the last key written), pretty with `indent` spaces a level;
// none when the head has no empty list.
inline std::optional<NoteListEnds> note_list_ends(std::string_view head, int indent) {
  // The head's empty list, "[]", is the notes' place: the last one, as the
  // notes are the last key.
  const std::size_t bracket = head.rfind("[]");
  if (bracket == std::string_view::npos) return std::nullopt;
  NoteListEnds ends;
  ends.open.assign(head, 0, bracket + 1);  // up to the list's "["
  ends.close = "\n";                       // the list's own line
  ends.close.append(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  ends.close += ']';
  ends.close.append(head, bracket + 2);
  return ends;
}

// Writes the record's notes in runs of `per_run` on threads of their own
// (joined before it returns), each run's text the record with that run alone
// for its notes, pretty with `indent` spaces a level: `write(record)` gives a
// record's text, its member `notes` the last key written. Each run's text is
// the whole text but for the notes, which stand at the same level: between
// its list's brackets is the run's part of the whole list as it is. So the
// whole text is the first run's text up to its list's end, then for each
// further run a comma and its list's inside, then the end of the last one's
// text.
//
// `take(i, text, ends)` is handed run i's text (its own to change) and
// answers whether it took it. The ends, or none when the record's text
// without notes, a run's text or a `take` fails or throws, or a run's text
// does not fit the ends: the caller writes the record whole then, so that an
// error is the one the whole text gives. The record's notes are moved out
// into the runs and back before this returns.
template <class Record, class Write, class Take>
std::optional<NoteListEnds> write_note_runs(Record& record, std::vector<Note> Record::*notes,
                                            std::size_t per_run, int indent, Write& write,
                                            Take& take) {
  std::vector<Note>& list = record.*notes;
  per_run = std::max<std::size_t>(per_run, 1);
  std::vector<std::vector<Note>> runs;
  for (std::size_t at = 0; at < list.size(); at += per_run) {
    const auto from = list.begin() + static_cast<std::ptrdiff_t>(at);
    const auto to = list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), at + per_run));
    runs.emplace_back(std::make_move_iterator(from), std::make_move_iterator(to));
  }
  list.clear();
  const auto put_back = [&] {
    list.clear();
    for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(list));
  };

  std::optional<NoteListEnds> ends;
  {
    auto head = write(record);  // ... "notes": [] ...
    if (head) ends = note_list_ends(*head, indent);
    if (!ends) {
      put_back();
      return std::nullopt;
    }
  }

  std::vector<char> failed(runs.size(), 0);
  auto write_run = [&](std::size_t i) {
    Record part;
    bool holds_run = false;
    try {
      part = record;  // its notes are empty here
      (part.*notes).swap(runs[i]);
      holds_run = true;
      auto text = write(part);
      failed[i] = !text || text->size() < ends->open.size() + ends->close.size() ||
                  !text->starts_with(ends->open) || !text->ends_with(ends->close) ||
                  !take(i, *text, *ends);
    } catch (const std::exception&) {
      failed[i] = 1;
    }
    if (holds_run) (part.*notes).swap(runs[i]);
  };
  run_jobs(runs.size(), kMaxNoteRunThreads, "nv-notes-text", write_run);
  put_back();
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
  return ends;
}

// `write(record)` gives the record's text, pretty with `indent` spaces a
// level, its member `notes` the last key written; here it is written in runs
// of kNotesPerTextRun and joined. A list too short for two runs, or one whose
// runs cannot be written so, is written whole instead.
template <class Record, class Write>
std::expected<std::string, json::JsonError> write_text_in_note_runs(
    Record& record, std::vector<Note> Record::*notes, int indent, Write&& write) {
  const std::size_t count = (record.*notes).size();
  if (count < 2 * kNotesPerTextRun) return write(record);
  std::vector<std::string> texts((count + kNotesPerTextRun - 1) / kNotesPerTextRun);
  auto keep = [&](std::size_t i, std::string& text, const NoteListEnds&) {
    texts[i] = std::move(text);
    return true;
  };
  const std::optional<NoteListEnds> ends =
      write_note_runs(record, notes, kNotesPerTextRun, indent, write, keep);
  if (!ends) return write(record);

  const std::size_t open = ends->open.size();
  const std::size_t close = ends->close.size();
  std::size_t size = 0;
  for (const std::string& t : texts) size += t.size() - open - close + 1;
  std::string out;
  out.reserve(size + open + close);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string_view part(texts[i]);
    part.remove_suffix(close);
    if (i > 0) {
      out += ',';
      part.remove_prefix(open);
    }
    out += part;
    std::string().swap(texts[i]);
  }
  out += ends->close;
  return out;
}

}  // namespace nv::detail
