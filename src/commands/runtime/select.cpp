#include "commands/runtime/select.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "math/signal.hpp"
#include "model/document/document.hpp"
#include "model/music/note_name.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

// How many notes ahead a walk over a source's notes asks for their memory.
constexpr std::ptrdiff_t kAhead = 8;
// Up to this many named ids are looked up one by one instead of a walk over
// every note.
constexpr std::size_t kLookedUp = 16;

CommandError bad_clause(std::string_view clause) {
  std::string m = "bad selector clause '";
  m += clause;
  m += "'";
  return CommandError::invalid_arguments(std::move(m));
}

// A decimal number of the type T with an optional leading "+"; nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Decimal digits with an optional sign, fraction and exponent (the parser's
// own spellings of infinity and NaN come along).
std::optional<double> parse_bound(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0.0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::uint64_t>> parse_list(std::string_view arg) {
  std::vector<std::uint64_t> out;
  while (true) {
    const std::size_t comma = arg.find(',');
    const auto v = parse_unsigned<std::uint64_t>(trim_unicode_space(arg.substr(0, comma)));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) return out;
    arg.remove_prefix(comma + 1);
  }
}

// Strips every trailing "s"; answers whether there was one.
bool strip_seconds(std::string_view& s) {
  bool had = false;
  while (!s.empty() && s.back() == 's') {
    s.remove_suffix(1);
    had = true;
  }
  return had;
}

std::optional<SelectTerm> parse_term(std::string_view piece) {
  const std::size_t colon = piece.find(':');
  const std::string_view word = piece.substr(0, colon);
  const std::string_view arg =
      colon == std::string_view::npos ? std::string_view{} : piece.substr(colon + 1);
  SelectTerm t;
  if (word == "selected") {
    t.kind = SelectTermKind::selected;
  } else if (word == "all") {
    t.kind = SelectTermKind::all;
  } else if (word == "muted") {
    t.kind = SelectTermKind::muted;
  } else if (word == "edited") {
    t.kind = SelectTermKind::edited;
  } else if (word == "ids" || word == "index") {
    t.kind = word == "ids" ? SelectTermKind::ids : SelectTermKind::index;
    auto list = parse_list(arg);
    if (!list) return std::nullopt;
    t.numbers = std::move(*list);
  } else if (word == "range") {
    t.kind = SelectTermKind::time_range;
    const std::size_t dash = arg.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = arg.substr(0, dash);
    std::string_view b = arg.substr(dash + 1);
    const bool sa = strip_seconds(a);
    const bool sb = strip_seconds(b);
    const auto fa = parse_bound(a);
    const auto fb = parse_bound(b);
    if (!fa || !fb) return std::nullopt;
    t.from = *fa;
    t.to = *fb;
    t.seconds = sa || sb;
  } else if (word == "pitch") {
    t.kind = SelectTermKind::pitch;
    const auto midi = parse_note_name(arg);
    if (!midi) return std::nullopt;
    t.midi = *midi;
  } else if (word == "track" || word == "source") {
    t.kind = word == "track" ? SelectTermKind::on_track : SelectTermKind::of_source;
    const auto n = parse_unsigned<std::uint32_t>(arg);
    if (!n) return std::nullopt;
    t.number = *n;
  } else {
    return std::nullopt;
  }
  return t;
}

// Membership in a sorted list: the selection and id lists may hold many
// thousands of ids, tested once for every note.
bool contains(const std::vector<std::uint64_t>& sorted_list, std::uint64_t v) {
  return std::binary_search(sorted_list.begin(), sorted_list.end(), v);
}

}  // namespace

std::expected<std::vector<SelectTerm>, CommandError> parse_select(std::string_view text) {
  static constexpr std::string_view separator = " and ";
  std::vector<SelectTerm> terms;
  while (true) {
    const std::size_t at = text.find(separator);
    const std::string_view piece = trim_unicode_space(text.substr(0, at));
    auto term = parse_term(piece);
    if (!term) return std::unexpected(bad_clause(piece));
    terms.push_back(std::move(*term));
    if (at == std::string_view::npos) return terms;
    text.remove_prefix(at + separator.size());
  }
}

std::vector<TimelineNote> notes_in_timeline_order(const Document& doc) {
  struct Keyed {
    std::int64_t key;
    TimelineNote n;
  };
  std::vector<Keyed> keyed;
  for (const Source& s : doc.sources) {
    const std::int64_t offset = source_timeline_offset(doc, s.id);
    for (const Note& note : s.notes)
      keyed.push_back({saturating_add(offset, note.span.start), {s.id, &note}});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.n.source < b.n.source;
  });
  std::vector<TimelineNote> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(k.n);
  return out;
}

std::expected<std::vector<std::uint64_t>, CommandError> resolve_select(const ProjectState& state,
                                                                       std::string_view text) {
  auto terms = parse_select(text);
  if (!terms) return std::unexpected(std::move(terms.error()));
  const Document& doc = state.document;
  std::vector<std::uint64_t> selection;
  for (SelectTerm& t : *terms) {
    std::sort(t.numbers.begin(), t.numbers.end());
    if (t.kind == SelectTermKind::selected && selection.empty()) {
      selection = doc.selection;
      std::sort(selection.begin(), selection.end());
    }
  }

  auto matches = [&](const SelectTerm& t, const TimelineNote& tn, std::size_t position) {
    const Note& n = *tn.note;
    switch (t.kind) {
      case SelectTermKind::selected:
        return contains(selection, n.id);
      case SelectTermKind::all:
        return true;
      case SelectTermKind::ids:
        return contains(t.numbers, n.id);
      case SelectTermKind::index:
        return contains(t.numbers, static_cast<std::uint64_t>(position));
      case SelectTermKind::time_range: {
        const double k = t.seconds ? static_cast<double>(doc.sample_rate) : 1.0;
        const double offset = static_cast<double>(source_timeline_offset(doc, tn.source));
        const EditedSpan span = note_edited_span(n);
        return offset + static_cast<double>(span.start) < t.to * k &&
               offset + static_cast<double>(span.end) > t.from * k;
      }
      case SelectTermKind::pitch:
        return rounded_edited_pitch(n) == t.midi;
      case SelectTermKind::on_track:
        for (const Track& track : doc.tracks) {
          if (track.id != t.number) continue;
          for (const Clip& c : track.clips)
            if (c.source == tn.source) return true;
        }
        return false;
      case SelectTermKind::of_source:
        return tn.source == t.number;
      case SelectTermKind::muted:
        return n.edits.muted;
      case SelectTermKind::edited:
        return !note_edits_are_neutral(n.edits);
    }
    return false;
  };

  auto matches_all = [&](const TimelineNote& tn, std::size_t position) {
    for (const SelectTerm& t : *terms)
      if (!matches(t, tn, position)) return false;
    return true;
  };

  std::vector<std::uint64_t> ids;
  const bool by_position = std::any_of(terms->begin(), terms->end(), [](const SelectTerm& t) {
    return t.kind == SelectTermKind::index;
  });
  if (by_position) {
    const std::vector<TimelineNote> order = notes_in_timeline_order(doc);
    for (std::size_t i = 0; i < order.size(); ++i)
      if (matches_all(order[i], i)) ids.push_back(order[i].note->id);
    return ids;
  }
  // Without positions only the named notes need the timeline order: they are
  // found in document order and sorted as notes_in_timeline_order sorts all
  // notes (a stable sort keeps equal keys in document order there too), so
  // a few notes named in a large project cost a walk, not a sort of every note.
  struct Hit {
    std::int64_t key;
    std::uint32_t source;
    std::uint64_t id;
  };
  std::vector<Hit> hits;
  const auto sort_hits = [&] {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.key != b.key) return a.key < b.key;
      return a.source < b.source;
    });
    ids.reserve(hits.size());
    for (const Hit& h : hits) ids.push_back(h.id);
  };
  // A term that names a few ids (the selection, "ids:") limits the notes to
  // those: each is looked up where it is, when no other note holds its id,
  // and the hits are taken in document order as the walk would take them.
  const std::vector<std::uint64_t>* named = nullptr;
  for (const SelectTerm& t : *terms) {
    const std::vector<std::uint64_t>* these = t.kind == SelectTermKind::selected ? &selection
                                              : t.kind == SelectTermKind::ids    ? &t.numbers
                                                                                 : nullptr;
    if (these && (!named || these->size() < named->size())) named = these;
  }
  if (named && named->size() <= kLookedUp) {
    struct Place {
      std::size_t source;
      std::size_t index;
    };
    std::vector<Place> places;
    bool single = true;
    for (std::size_t k = 0; k < named->size() && single; ++k) {
      const std::uint64_t id = (*named)[k];
      if (k > 0 && (*named)[k - 1] == id) continue;  // sorted: equal ids once
      std::size_t held = 0;
      for (std::size_t si = 0; si < doc.sources.size(); ++si) {
        const NoteList& notes = doc.sources[si].notes;
        const std::size_t here = notes.count_id(id);
        if (here == 1) places.push_back({si, *notes.find_id(id)});
        held += here;
      }
      single = held <= 1;
    }
    if (single) {
      std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.source != b.source ? a.source < b.source : a.index < b.index;
      });
      for (const Place& p : places) {
        const Source& s = doc.sources[p.source];
        const Note& note = s.notes[p.index];
        if (matches_all(TimelineNote{s.id, &note}, 0))
          hits.push_back(
              {saturating_add(source_timeline_offset(doc, s.id), note.span.start), s.id, note.id});
      }
      sort_hits();
      return ids;
    }
  }
  for (const Source& s : doc.sources) {
    const std::int64_t offset = source_timeline_offset(doc, s.id);
    // Each note lies hundreds of bytes past the last: the loads, not the
    // tests, set the pace, so they are asked for well ahead of their turn.
    auto ahead = s.notes.begin() + std::min<std::ptrdiff_t>(kAhead, std::ssize(s.notes));
    for (const Note& note : s.notes) {
      if (ahead != s.notes.end()) {
        __builtin_prefetch(&*ahead);
        ++ahead;
      }
      if (matches_all(TimelineNote{s.id, &note}, 0))
        hits.push_back({saturating_add(offset, note.span.start), s.id, note.id});
    }
  }
  sort_hits();
  return ids;
}

}  // namespace nv
