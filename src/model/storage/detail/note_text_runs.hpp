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

// `write(record)` gives the record's text, pretty with `indent` spaces a
// level, its member `notes` the last key written. The record's notes are
// moved out into the runs and back before this returns. A list too short for
// two runs, or a run whose text does not fit the record's (or fails), is
// written whole instead, so that an error is the one the whole text gives.
template <class Record, class Write>
std::expected<std::string, json::JsonError> write_text_in_note_runs(
    Record& record, std::vector<Note> Record::*notes, int indent, Write&& write) {
  std::vector<Note>& list = record.*notes;
  if (list.size() < 2 * kNotesPerTextRun) return write(record);
  std::vector<std::vector<Note>> runs;
  for (std::size_t at = 0; at < list.size(); at += kNotesPerTextRun) {
    const auto from = list.begin() + static_cast<std::ptrdiff_t>(at);
    const auto to =
        list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), at + kNotesPerTextRun));
    runs.emplace_back(std::make_move_iterator(from), std::make_move_iterator(to));
  }
  list.clear();
  const auto whole = [&] {
    list.clear();
    for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(list));
    return write(record);
  };
  auto head = write(record);  // ... "notes": [] ...
  if (!head) return whole();
  // The head's empty list, "[]", is the notes' place: the last one, as the
  // notes are the last key.
  const std::size_t bracket = head->rfind("[]");
  if (bracket == std::string::npos) return whole();
  const std::string_view open(head->data(), bracket + 1);  // up to the list's "["
  std::string close = "\n";                                // the list's own line
  close.append(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  close += ']';
  close.append(*head, bracket + 2);

  // Each run's text is the whole text but for the notes, which stand at the
  // same level: between its list's brackets is the run's part of the whole
  // list as it is. The whole text is the first run's text up to its list's
  // end, then for each further run a comma and its list's inside, then the
  // end of the last one's text.
  std::vector<std::string> texts(runs.size());
  std::vector<char> failed(runs.size(), 0);
  auto write_run = [&](std::size_t i) {
    Record part;
    bool holds_run = false;
    try {
      part = record;  // its notes are empty here
      (part.*notes).swap(runs[i]);
      holds_run = true;
      auto text = write(part);
      failed[i] = !text || text->size() < open.size() + close.size() || !text->starts_with(open) ||
                  !text->ends_with(close);
      if (!failed[i]) texts[i] = std::move(*text);
    } catch (const std::exception&) {
      failed[i] = 1;
    }
    if (holds_run) (part.*notes).swap(runs[i]);
  };
  run_jobs(runs.size(), kMaxNoteRunThreads, "nv-notes-text", write_run);
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return whole();

  std::size_t size = 0;
  for (const std::string& t : texts) size += t.size() - open.size() - close.size() + 1;
  std::string out;
  out.reserve(size + open.size() + close.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string_view part(texts[i]);
    part.remove_suffix(close.size());
    if (i > 0) {
      out += ',';
      part.remove_prefix(open.size());
    }
    out += part;
    std::string().swap(texts[i]);
  }
  out += close;
  for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(list));
  return out;
}

}  // namespace nv::detail
