#include "model/storage/project_archive.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/document/document_json.hpp"
#include "model/document/note_json.hpp"
#include "model/document/sound_settings.hpp"
#include "model/json/json.hpp"
#include "model/json/walk.hpp"
#include "model/storage/detail/note_count.hpp"
#include "model/storage/detail/note_text_runs.hpp"
#include "model/storage/detection_store.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "model/storage/zip_archive.hpp"
#include "platform/parallel_jobs.hpp"

namespace nv {

namespace {

std::string notes_entry(std::uint32_t id) {
  return "notes/" + std::to_string(id) + ".json";
}
std::string detection_entry(std::uint32_t id) {
  return "detection/" + std::to_string(id) + ".bin";
}

std::uint32_t schema_version_for(std::uint32_t rules) {
  return rules >= 7 ? 2 : 1;
}

ProjectError json_error(const json::JsonError& e) {
  return ProjectError::json(e.text());
}

std::string number_text(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

bool positive_finite(double x) {
  return x > 0.0 && std::isfinite(x);
}

// The invariants a document read from an archive must hold: every value that
// a later division, lookup or conversion depends on.
std::expected<void, ProjectError> check_note(const Note& n, const Source& s) {
  const auto refuse = [](std::string text) {
    return std::unexpected(ProjectError::malformed(std::move(text)));
  };
  if (n.span.end < n.span.start) {
    return refuse("note " + std::to_string(n.id) + " of source " + std::to_string(s.id) +
                  " ends before it starts");
  }
  // Every measure of a note starts from its length in samples.
  if (std::int64_t length = 0; __builtin_sub_overflow(n.span.end, n.span.start, &length)) {
    return refuse("note " + std::to_string(n.id) + " of source " + std::to_string(s.id) +
                  ": a span from " + std::to_string(n.span.start) + " to " +
                  std::to_string(n.span.end) + " is longer than 64 bits count");
  }
  return {};
}

std::expected<void, ProjectError> check_document(const Document& doc) {
  const auto refuse = [](std::string text) {
    return std::unexpected(ProjectError::malformed(std::move(text)));
  };
  if (doc.sample_rate == 0) return refuse("sample rate 0");
  if (!positive_finite(doc.reference_pitch))
    return refuse("reference pitch " + number_text(doc.reference_pitch) + " Hz");
  if (doc.tempo.sample_rate == 0) return refuse("tempo map at sample rate 0");
  if (!positive_finite(doc.tempo.bpm))
    return refuse("tempo " + number_text(doc.tempo.bpm) + " BPM");
  for (const TempoPoint& p : doc.tempo.points)
    if (!std::isfinite(p.beat) || !std::isfinite(p.sample))
      return refuse("tempo point at beat " + number_text(p.beat) + ", sample " +
                    number_text(p.sample));
  for (const TimeSignature& t : doc.time_signatures.changes)
    if (t.numerator == 0 || t.denominator == 0)
      return refuse("time signature " + std::to_string(t.numerator) + "/" +
                    std::to_string(t.denominator) + " at bar " + std::to_string(t.bar));
  if (doc.scale.steps.empty()) return refuse("a scale without steps");
  if (doc.tracks.size() > max_tracks_per_project)
    return refuse(std::to_string(doc.tracks.size()) + " tracks (at most " +
                  std::to_string(max_tracks_per_project) + ")");
  std::unordered_set<std::uint32_t> sources;
  std::unordered_set<std::uint64_t> notes;
  for (const Source& s : doc.sources) {
    sources.insert(s.id);
    if (s.sample_rate == 0) return refuse("source " + std::to_string(s.id) + ": sample rate 0");
    if (s.channels == 0) return refuse("source " + std::to_string(s.id) + ": 0 channels");
    for (const NoteList* list : {&s.notes, &s.potential_notes}) {
      for (const Note& n : *list) {
        if (auto r = check_note(n, s); !r) return r;
        if (!notes.insert(n.id).second) return refuse("duplicate note id " + std::to_string(n.id));
      }
    }
  }
  for (const Track& t : doc.tracks)
    for (const Clip& c : t.clips)
      if (!sources.contains(c.source))
        return refuse("track " + std::to_string(t.id) + ": a clip of missing source " +
                      std::to_string(c.source));
  return {};
}

// Ids of notes the document does not hold are dropped from a selection.
void keep_existing_notes(const Document& doc, std::vector<std::uint64_t>& selection) {
  if (selection.empty()) return;
  std::unordered_set<std::uint64_t> ids;
  for (const Source& s : doc.sources)
    for (const NoteList* list : {&s.notes, &s.potential_notes})
      for (const Note& n : *list) ids.insert(n.id);
  std::erase_if(selection, [&](std::uint64_t id) { return !ids.contains(id); });
}

// The path of the first float of the document that is not finite, or "".
std::string first_non_finite(const Document& doc) {
  std::string at;
  json::for_each_float(doc, [&](auto path, const auto& v) {
    if (at.empty() && !std::isfinite(v)) at = path();
  });
  return at;
}

// Notes written as one run of text when each run is a piece of its own.
constexpr std::size_t kNotesPerRun = 512;

// The most threads that make the parts of an archive (its document's text,
// each source's notes and detection) side by side.
constexpr unsigned kMaxPartThreads = 8;

// A notes file's entry: its text whole, or the pieces of its deflate stream.
struct NotesEntryContent {
  std::string text;
  std::vector<ZipPiece> pieces;
};

// The content of a notes file's entry, the same bytes as write_notes_file
// holds: the notes of a long list are written in runs of kNotesPerRun on
// threads of their own (joined before it returns), and each run's part of the
// text is deflated on its thread as a piece of the entry, in order, the
// text's start up to its list's "[" a piece of its own (so that another
// header can take its place, see NotesEntryShare); neither depends on how
// many threads there are. A run that fails is written again with the whole
// file, which names the failing note by its place in the whole list. With
// `first_text`, the text of the entry's first piece is kept there when the
// pieces are made here.
std::expected<NotesEntryContent, json::JsonError> notes_entry_content(
    NotesFile file, json::WriteOptions options, std::string* first_text = nullptr) {
  const auto whole_file = [&]() -> std::expected<NotesEntryContent, json::JsonError> {
    auto text = write_notes_file(file, options);
    if (!text) return std::unexpected(text.error());
    return NotesEntryContent{std::move(*text), {}};
  };
  if (!options.pretty) return whole_file();
  if (file.notes.size() < 2 * kNotesPerRun) {
    // Too few notes for pieces of their own: the text whole, its notes
    // written in shorter runs on threads.
    auto text = detail::write_text_in_note_runs(
        file, &NotesFile::notes, options.indent,
        [&](const NotesFile& f) { return write_notes_file(f, options); });
    if (!text) return std::unexpected(text.error());
    return NotesEntryContent{std::move(*text), {}};
  }
  // Each run's part of the whole text is deflated on its thread as a piece
  // of the entry, in order.
  const std::size_t runs = (file.notes.size() + kNotesPerRun - 1) / kNotesPerRun;
  std::vector<ZipPiece> pieces(runs + 1);
  auto deflate_run = [&](std::size_t i, std::string& text, const detail::NoteListEnds& ends) {
    // The run's part is cut out of its text in place: a comma takes the
    // place of the list's "[" before it. The first run's text starts with
    // the list's open, its own piece.
    const bool last = i + 1 == runs;
    std::string_view part_text(text);
    if (!last) part_text.remove_suffix(ends.close.size());
    if (i > 0) {
      text[ends.open.size() - 1] = ',';
      part_text.remove_prefix(ends.open.size() - 1);
    } else {
      auto open = deflate_zip_piece(part_text.substr(0, ends.open.size()), false);
      if (!open) return false;
      if (first_text) first_text->assign(ends.open);
      pieces[0] = std::move(*open);
      part_text.remove_prefix(ends.open.size());
    }
    auto piece = deflate_zip_piece(part_text, last);
    if (!piece) return false;
    pieces[i + 1] = std::move(*piece);
    return true;
  };
  const auto write = [&](const NotesFile& f) { return write_notes_file(f, options); };
  if (!detail::write_note_runs(file, &NotesFile::notes, kNotesPerRun, options.indent, write,
                               deflate_run))
    return whole_file();
  return NotesEntryContent{{}, std::move(pieces)};
}

// A source's notes entry as the project holds it (`notes` a copy of its
// notes), its pieces deflated: the text's failure as the writer gives it, a
// deflate's as `deflate_failed`. With `shared`, the entry's first text and
// the text's ends are kept there too, and `shared->pieces` left empty when
// the text is not framed by them.
std::expected<NotesEntryContent, json::JsonError> project_notes_entry(const Source& s,
                                                                      std::vector<Note> notes,
                                                                      bool& deflate_failed,
                                                                      SharedNotesEntry* shared) {
  NotesFile file;
  file.source = s.id;
  file.algorithm = s.algorithm;
  json::WriteOptions options;
  options.non_finite = json::NonFinite::refuse;  // null would not read back
  auto head = write_notes_file(file, options);
  auto ends = head ? detail::note_list_ends(*head, options.indent) : std::nullopt;
  if (shared) {
    if (ends) {
      shared->open = ends->open;
      shared->close = ends->close;
    } else {
      shared = nullptr;
    }
  }
  file.notes = std::move(notes);
  auto entry =
      notes_entry_content(std::move(file), options, shared ? &shared->first_text : nullptr);
  // A text written whole is deflated here too, in the writer's pieces; one
  // of more than a piece with its list's open, up to the "[", a piece of its
  // own, as the runs above hold it.
  if (entry && entry->pieces.empty()) {
    const bool framed =
        ends && entry->text.starts_with(ends->open) && entry->text.ends_with(ends->close);
    if (shared && !framed) shared = nullptr;
    std::expected<std::vector<ZipPiece>, ProjectError> pieces = std::vector<ZipPiece>();
    if (framed && entry->text.size() > zip_piece_bytes) {
      const std::string_view text(entry->text);
      auto open = deflate_zip_piece(text.substr(0, ends->open.size()), false);
      auto rest =
          open ? deflate_zip_pieces(text.substr(ends->open.size()))
               : std::expected<std::vector<ZipPiece>, ProjectError>(std::unexpected(open.error()));
      if (rest) {
        pieces->reserve(rest->size() + 1);
        pieces->push_back(std::move(*open));
        std::move(rest->begin(), rest->end(), std::back_inserter(*pieces));
      } else {
        pieces = std::unexpected(rest.error());
      }
    } else {
      pieces = deflate_zip_pieces(entry->text);
    }
    if (pieces) {
      if (shared) shared->first_text.assign(entry->text, 0, pieces->front().size);
      entry->pieces = std::move(*pieces);
      std::string().swap(entry->text);
    } else {
      deflate_failed = true;
    }
  }
  if (shared && entry && !deflate_failed) shared->pieces = entry->pieces;
  return entry;
}

// Notes files are read on up to this many threads.
constexpr unsigned kMaxNoteReadThreads = 16;

// A notes entry's file; `counted` (the project's notes so far) goes up by
// its notes. Read first on several threads with every list held to the
// length of a notes list: what that reads whole, without passing over any
// value unread, and within the counts, is what the reader below would read.
// Anything else (a failure, a list past the length, a value passed over) is
// read again that way: its notes counted in the text before any is built,
// then read on one thread, so that each refusal is the one it always was.
std::expected<NotesFile, ProjectError> read_notes_entry(const std::string& name,
                                                        std::string_view text,
                                                        std::size_t& counted) {
  {
    bool took_values = true;
    auto file = read_notes_file(
        text,
        json::TextOptions{.threads = kMaxNoteReadThreads, .max_list_items = max_notes_per_list},
        took_values);
    if (file && !took_values && file->notes.size() <= max_notes_per_list &&
        counted <= max_notes_in_project && file->notes.size() <= max_notes_in_project - counted) {
      counted += file->notes.size();
      return std::move(*file);
    }
  }
  if (auto r = detail::count_notes(name, text, counted); !r) return std::unexpected(r.error());
  auto file = read_notes_file(text);
  if (!file) return std::unexpected(json_error(file.error()));
  return std::move(*file);
}

std::expected<ZipBytes, ProjectError> write_archive(const Document& doc, NotesEntryShare* share);
std::expected<Document, ProjectError> read_archive(std::string_view bytes);

}  // namespace

std::shared_ptr<const std::vector<ZipPiece>> make_shared_detection_entry(
    const DetectionData& detection) {
  auto bytes = write_detection(detection);
  if (!bytes) return nullptr;
  auto stored = store_zip_pieces(*bytes);
  if (!stored) return nullptr;
  return std::make_shared<const std::vector<ZipPiece>>(std::move(*stored));
}

std::shared_ptr<const SharedNotesEntry> make_shared_notes_entry(const Source& source) {
  if (source.notes.empty()) return nullptr;
  auto shared = std::make_shared<SharedNotesEntry>();
  bool deflate_failed = false;
  auto entry = project_notes_entry(source, source.notes.to_vector(), deflate_failed, shared.get());
  if (!entry || deflate_failed || shared->pieces.empty() ||
      !shared->first_text.starts_with(shared->open))
    return nullptr;
  return shared;
}

std::expected<void, ProjectError> check_storable_document(const Document& doc) {
  if (auto r = check_document(doc); !r) return r;
  if (std::string at = first_non_finite(doc); !at.empty())
    return std::unexpected(ProjectError::malformed("a number that is not finite at " + at));
  return {};
}

bool stays_storable(const Document& before, const Document& doc) {
  if (before.sources.size() != doc.sources.size()) return false;
  std::size_t notes = 0;
  std::vector<std::pair<NoteList::Changes, const Source*>> changes;
  for (std::size_t i = 0; i < doc.sources.size(); ++i) {
    const Source& was = before.sources[i];
    const Source& s = doc.sources[i];
    if (was.id != s.id) return false;
    notes += s.notes.size() + s.potential_notes.size();
    changes.emplace_back(s.notes.changes_since(was.notes), &s);
    changes.emplace_back(s.potential_notes.changes_since(was.potential_notes), &s);
  }
  // A change of many notes is judged whole, which costs no more.
  std::size_t changed = 0;
  for (const auto& c : changes) changed += c.first.added.size();
  if (changed > notes / 8) return false;
  // The document less its notes, in full (a copy that shares every note).
  Document rest = doc;
  for (Source& s : rest.sources) {
    s.notes.clear();
    s.potential_notes.clear();
  }
  if (!check_document(rest) || !first_non_finite(rest).empty()) return false;
  // The notes that differ: each checked alone, and no id among them that the
  // document did not hold before as often (so no id is held twice, as no id
  // was before). Ids new to the document are looked for among all others.
  std::vector<std::uint64_t> added, removed;
  for (const auto& [c, s] : changes) {
    for (const Note* n : c.added) {
      if (!check_note(*n, *s)) return false;
      bool finite = true;
      json::for_each_float(*n, [&](auto, const auto& v) { finite = finite && std::isfinite(v); });
      if (!finite) return false;
      added.push_back(n->id);
    }
    for (const Note* n : c.removed) removed.push_back(n->id);
  }
  std::sort(added.begin(), added.end());
  if (std::adjacent_find(added.begin(), added.end()) != added.end()) return false;
  std::sort(removed.begin(), removed.end());
  std::vector<std::uint64_t> fresh;
  std::set_difference(added.begin(), added.end(), removed.begin(), removed.end(),
                      std::back_inserter(fresh));
  if (fresh.empty()) return true;
  if (fresh.size() > 64) return false;
  // A fresh id must be new to the document: held now by its added note alone.
  std::size_t held = 0;
  for (const Source& s : doc.sources)
    for (const NoteList* list : {&s.notes, &s.potential_notes})
      for (std::uint64_t id : fresh) held += list->count_id(id);
  return held == fresh.size();
}

std::expected<std::string, ProjectError> write_project(const Document& doc,
                                                       NotesEntryShare* share) {
  auto parts = write_project_parts(doc, share);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return parts->join();
}

std::expected<ZipBytes, ProjectError> write_project_parts(const Document& doc,
                                                          NotesEntryShare* share) {
  // What the reader would refuse is never written: a saved project opens.
  // The notes' numbers are checked as they are written (below).
  if (auto r = check_document(doc); !r) return std::unexpected(r.error());
  return catch_out_of_memory([&] { return write_archive(doc, share); });
}

std::expected<Document, ProjectError> read_project(std::string_view bytes) {
  return catch_out_of_memory([&] { return read_archive(bytes); });
}

namespace {

std::expected<ZipBytes, ProjectError> write_archive(const Document& doc, NotesEntryShare* share) {
  auto zip = ZipWriter::create();
  if (!zip) return std::unexpected(zip.error());

  // The stored copy: notes travel in their own entries, each note copied
  // once out of its source's shared list (with a share, as its entry is
  // made, and not at all when the share holds the entry).
  Document stored = doc;
  std::vector<std::vector<Note>> notes_of(stored.sources.size());
  for (std::size_t i = 0; i < stored.sources.size(); ++i) {
    if (!share) notes_of[i] = stored.sources[i].notes.to_vector();
    stored.sources[i].notes.clear();
  }
  // Every number must be finite: the notes' writer refuses one that is not,
  // the rest is looked at here; the whole document then names the first.
  const auto not_finite = [&] {
    return std::unexpected(
        ProjectError::malformed("a number that is not finite at " + first_non_finite(doc)));
  };
  if (!first_non_finite(stored).empty()) return not_finite();
  stored.schema_version = schema_version_for(doc.rules);
  if (doc.rules < 7) stored.tempo.origin.reset();
  for (Source& s : stored.sources) s.detection.reset();
  // The document's text, each source's notes entry and each detection's
  // bytes need nothing of each other: they are made side by side, then
  // added, and their failures answered, in the order they were always met.
  const std::size_t count = doc.sources.size();
  std::string text;
  std::optional<std::expected<void, json::JsonError>> document_written;
  std::vector<std::optional<std::expected<NotesEntryContent, json::JsonError>>> notes(count);
  std::vector<std::optional<std::expected<std::string, ProjectError>>> detections(count);
  std::vector<std::vector<ZipPiece>> detections_stored(count);
  // The entries taken from the share, referred to as they are there.
  std::vector<std::shared_ptr<const std::vector<ZipPiece>>> notes_shared(count);
  std::vector<std::shared_ptr<const std::vector<ZipPiece>>> detections_shared(count);
  std::optional<std::expected<std::vector<ZipPiece>, ProjectError>> document_pieces;
  std::vector<char> notes_deflate_failed(count, 0);
  std::vector<std::exception_ptr> failures(1 + 2 * count);
  auto part = [&](std::size_t k) {
    try {
      if (k == 0) {
        text.reserve(128);
        document_written = write_document(stored, text);
        if (*document_written) document_pieces = deflate_zip_pieces(text);
        return;
      }
      const std::size_t i = (k - 1) / 2;
      const Source& s = doc.sources[i];
      if ((k - 1) % 2 == 0) {
        if (share) {
          auto shared =
              share->entry(s.id, s.algorithm, s.notes, [&] { return make_shared_notes_entry(s); });
          if (shared) {
            notes[i] = NotesEntryContent{};
            notes_shared[i] = std::shared_ptr<const std::vector<ZipPiece>>(shared, &shared->pieces);
            return;
          }
        }
        bool deflate_failed = false;
        notes[i] = project_notes_entry(s, share ? s.notes.to_vector() : std::move(notes_of[i]),
                                       deflate_failed, nullptr);
        notes_deflate_failed[i] = deflate_failed ? 1 : 0;
      } else if (s.detection) {
        if (share) {
          auto shared = share->detection_entry(
              s.detection, [&] { return make_shared_detection_entry(*s.detection); });
          if (shared) {
            detections[i] = std::string();
            detections_shared[i] = std::move(shared);
            return;
          }
        }
        detections[i] = write_detection(*s.detection);
        // Stored here, beside the notes' making, rather than at the end; the
        // bytes stay where that fails, and the end stores them as before.
        if (auto& bin = *detections[i]) {
          if (auto stored = store_zip_pieces(*bin)) {
            detections_stored[i] = std::move(*stored);
            std::string().swap(*bin);
          }
        }
      }
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  run_jobs(failures.size(), kMaxPartThreads, "nv-project-part", part);

  if (failures[0]) std::rethrow_exception(failures[0]);
  if (!*document_written) return std::unexpected(json_error(document_written->error()));
  // A deflate fails only where an allocation does: answered last, where the
  // writer's end answered it.
  const bool deflate_failed =
      !*document_pieces || std::find(notes_deflate_failed.begin(), notes_deflate_failed.end(), 1) !=
                               notes_deflate_failed.end();
  if (!deflate_failed) {
    if (auto r = zip->add_deflated("project.json", std::move(**document_pieces)); !r)
      return std::unexpected(r.error());
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (failures[1 + 2 * i]) std::rethrow_exception(failures[1 + 2 * i]);
    auto& entry = *notes[i];
    if (!entry) {
      if (!first_non_finite(doc).empty()) return not_finite();
      return std::unexpected(json_error(entry.error()));
    }
    if (auto r = deflate_failed ? std::expected<void, ProjectError>{}
                 : notes_shared[i]
                     ? zip->add_shared(notes_entry(doc.sources[i].id), std::move(notes_shared[i]))
                     : zip->add_deflated(notes_entry(doc.sources[i].id), std::move(entry->pieces));
        !r) {
      return std::unexpected(r.error());
    }
    if (failures[2 + 2 * i]) std::rethrow_exception(failures[2 + 2 * i]);
    if (auto& bin = detections[i]) {
      if (!*bin) return std::unexpected(bin->error());
      // Packed floats: deflate saves a fifth of them for most of the time
      // the whole save takes.
      std::vector<ZipPiece>& stored = detections_stored[i];
      if (auto r = detections_shared[i]
                       ? zip->add_shared(detection_entry(doc.sources[i].id),
                                         std::move(detections_shared[i]), ZipWriter::Method::store)
                   : stored.empty()
                       ? zip->add(detection_entry(doc.sources[i].id), std::move(**bin),
                                  ZipWriter::Method::store)
                       : zip->add_deflated(detection_entry(doc.sources[i].id), std::move(stored),
                                           ZipWriter::Method::store);
          !r) {
        return std::unexpected(r.error());
      }
    }
  }
  if (deflate_failed) return std::unexpected(project_out_of_memory());
  return zip->finish_parts();
}

std::expected<Document, ProjectError> read_archive(std::string_view bytes) {
  auto zip = ZipArchive::open(bytes);
  if (!zip) return std::unexpected(zip.error());

  std::size_t counted = 0;  // notes of the whole project so far
  auto project = read_zip_entry(*zip, "project.json", project_document_limits);
  if (!project) return std::unexpected(project.error());
  if (!project->has_value()) return std::unexpected(ProjectError::malformed("no project.json"));
  if (auto r = detail::count_notes("project.json", **project, counted); !r) {
    return std::unexpected(r.error());
  }
  auto doc = read_document_text(**project);
  if (!doc) return std::unexpected(json_error(doc.error()));
  project->reset();

  if (doc->schema_version >= 3) {
    return std::unexpected(ProjectError::unsupported_schema_version(doc->schema_version));
  }
  doc->schema_version = schema_version_for(doc->rules);

  // Entries are found by the source's id, so two sources with one id would
  // both take the same notes and detection data.
  std::unordered_set<std::uint32_t> ids;
  for (const Source& s : doc->sources) {
    if (!ids.insert(s.id).second) {
      return std::unexpected(
          ProjectError::malformed("duplicate source id " + std::to_string(s.id)));
    }
  }

  for (Source& s : doc->sources) {
    upgrade_sound_record(s.sound);
    const std::string notes_name = notes_entry(s.id);
    auto notes = read_zip_entry(*zip, notes_name, notes_entry_limits);
    if (!notes) return std::unexpected(notes.error());
    if (notes->has_value()) {
      // The notes "project.json" gave this source are replaced, so they no
      // longer count.
      counted -= std::min(counted, s.notes.size());
      auto file = read_notes_entry(notes_name, **notes, counted);
      if (!file) return std::unexpected(file.error());
      notes->reset();
      s.notes = std::move(file->notes);
    }
    s.detection.reset();
    auto bin = read_zip_entry(*zip, detection_entry(s.id), detection_entry_limits);
    if (!bin) return std::unexpected(bin.error());
    if (bin->has_value()) {
      auto data = read_detection(**bin);
      if (!data) return std::unexpected(data.error());
      s.detection = std::make_shared<DetectionData>(std::move(*data));
    }
  }
  if (auto r = check_document(*doc); !r) return std::unexpected(r.error());
  keep_existing_notes(*doc, doc->selection);
  keep_existing_notes(*doc, doc->last_selection);
  // The stored copy's counters were raised over the notes it held, which the
  // notes entries have just replaced: raise them over the ids now in use so
  // that new notes never share an id with stored ones.
  if (auto raised = raise_id_counters(*doc); !raised) {
    return std::unexpected(ProjectError::malformed(raised.error().message));
  }
  return std::move(*doc);
}

}  // namespace
}  // namespace nv
