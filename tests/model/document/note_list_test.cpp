// The shared note list against a plain vector: the same random edits on both,
// with copies taken on the way that must keep what they held while the
// original is changed (copy on write), lookups by id answering as a search of
// the vector does whether or not the list was settled since, and an edit of
// one note after a copy copying one chunk only, and a caller's marks on the
// chunks kept until a chunk may be written.

#include "model/document/note_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace nv {
namespace {

Note note(std::uint64_t id) {
  Note n;
  n.id = id;
  n.span = {static_cast<std::int64_t>(id) * 100, static_cast<std::int64_t>(id) * 100 + 50};
  n.analysed.curve.assign(3, static_cast<float>(id));
  return n;
}

// Each note by id, revision and curve, in order.
void expect_same(const NoteList& list, const std::vector<Note>& want) {
  ASSERT_EQ(list.size(), want.size());
  std::size_t i = 0;
  for (const Note& n : list) {
    SCOPED_TRACE(i);
    EXPECT_EQ(n.id, want[i].id);
    EXPECT_EQ(n.revision, want[i].revision);
    EXPECT_EQ(n.analysed.curve, want[i].analysed.curve);
    EXPECT_EQ(&list[i], &n);
    ++i;
  }
}

// The first index and the count of `id`, as the list's lookups answer them.
void expect_lookup(const NoteList& list, const std::vector<Note>& want, std::uint64_t id) {
  SCOPED_TRACE(id);
  const auto has = [id](const Note& n) { return n.id == id; };
  const auto at = std::find_if(want.begin(), want.end(), has);
  const std::optional<std::size_t> expected =
      at == want.end() ? std::nullopt
                       : std::optional<std::size_t>(static_cast<std::size_t>(at - want.begin()));
  EXPECT_EQ(list.find_id(id), expected);
  EXPECT_EQ(list.count_id(id),
            static_cast<std::size_t>(std::count_if(want.begin(), want.end(), has)));
}

TEST(NoteList, RandomEditsMatchAVectorAndCopiesKeepTheirNotes) {
  std::mt19937 rng(11);
  NoteList list;
  std::vector<Note> plain;
  std::vector<std::pair<NoteList, std::vector<Note>>> copies;
  std::uint64_t next_id = 1;
  for (int step = 0; step < 3000; ++step) {
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : rng() % n; };
    switch (rng() % 12) {
      case 0:
      case 1: {  // appends, a few at a time so that chunks fill and more are made
        for (int k = 0; k < 20; ++k) {
          list.push_back(note(next_id));
          plain.push_back(note(next_id++));
        }
        break;
      }
      case 2: {  // one insertion anywhere (chunks grow past their size and split)
        const std::size_t at = pick(plain.size() + 1);
        const auto it = list.insert(list.cbegin() + static_cast<std::ptrdiff_t>(at), note(next_id));
        EXPECT_EQ(it->id, next_id);
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), note(next_id++));
        break;
      }
      case 3: {  // a range erased, across chunks at times
        const std::size_t from = pick(plain.size() + 1);
        const std::size_t to = std::min(plain.size(), from + pick(150));
        list.erase(list.cbegin() + static_cast<std::ptrdiff_t>(from),
                   list.cbegin() + static_cast<std::ptrdiff_t>(to));
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(from),
                    plain.begin() + static_cast<std::ptrdiff_t>(to));
        break;
      }
      case 4: {  // one note changed by index, now and then its id (to a new one or another's)
        if (plain.empty()) break;
        const std::size_t at = pick(plain.size());
        ++list[at].revision;
        list[at].analysed.curve.push_back(1.0f);
        ++plain[at].revision;
        plain[at].analysed.curve.push_back(1.0f);
        if (rng() % 3 == 0) {
          const std::uint64_t id = rng() % 2 == 0 ? next_id++ : plain[pick(plain.size())].id;
          list[at].id = id;
          plain[at].id = id;
        }
        break;
      }
      case 5: {  // every note changed through the iterators
        for (Note& n : list) n.revision += 2;
        for (Note& n : plain) n.revision += 2;
        break;
      }
      case 6: {  // notes removed by a rule
        const std::uint64_t m = 3 + rng() % 5;
        const auto rule = [m](const Note& n) { return n.id % m == 0 && n.revision % 2 == 0; };
        const std::size_t before = plain.size();
        std::erase_if(plain, rule);
        EXPECT_EQ(erase_if(list, rule), before - plain.size());
        break;
      }
      case 7:  // a copy, kept to be compared later
        copies.emplace_back(list, plain);
        if (copies.size() > 12) copies.erase(copies.begin());
        break;
      case 9: {  // many inserted at one place: a chunk grows past twice its size and splits
        const std::size_t at = pick(plain.size() + 1);
        std::vector<Note> more;
        for (std::size_t k = 0, n = 1 + pick(300); k < n; ++k) more.push_back(note(next_id++));
        list.insert(list.cbegin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        break;
      }
      case 8: {  // whole replacement now and then
        if (rng() % 10 != 0) break;
        list = list.to_vector();
        break;
      }
      case 10:
      case 11:  // what the lookups know brought up to date, now and then on a copy
        list.settle();
        if (!copies.empty()) copies[pick(copies.size())].first.settle();
        break;
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(list, plain)) << "step " << step;
    // A note's id, an id no note holds, and a copy's note's id.
    if (!plain.empty()) expect_lookup(list, plain, plain[pick(plain.size())].id);
    expect_lookup(list, plain, next_id);
    if (!copies.empty()) {
      const auto& [copy, want] = copies[pick(copies.size())];
      if (!want.empty()) expect_lookup(list, plain, want[pick(want.size())].id);
    }
  }
  for (const auto& [copy, want] : copies) {
    expect_same(copy, want);
    for (const Note& n : want) expect_lookup(copy, want, n.id);
  }
}

TEST(NoteList, AnEditAfterACopyCopiesOneChunk) {
  std::vector<Note> notes;
  for (std::uint64_t id = 1; id <= 10'000; ++id) notes.push_back(note(id));
  NoteList list(std::move(notes));
  const NoteList snapshot = list;
  EXPECT_EQ(list.shared_chunks(), list.chunk_count());
  // Reading through a const list copies nothing.
  std::uint64_t sum = 0;
  for (const Note& n : std::as_const(list)) sum += n.id;
  EXPECT_EQ(sum, 10'000u * 10'001u / 2);
  EXPECT_EQ(list.shared_chunks(), list.chunk_count());

  list[5'000].edits.gain_db = 3.0f;
  EXPECT_EQ(list.shared_chunks(), list.chunk_count() - 1);
  EXPECT_EQ(snapshot[5'000].edits.gain_db, 0.0f);
  EXPECT_EQ(list[5'000].edits.gain_db, 3.0f);

  list.insert(list.cbegin() + 7'000, note(20'000));
  EXPECT_EQ(list.shared_chunks(), list.chunk_count() - 2);
  EXPECT_EQ(snapshot.size(), 10'000u);
  EXPECT_EQ(list[7'000].id, 20'000u);
}

// A mark belongs to a chunk's notes: a list and its copy see the same marks
// until one of them may write a chunk, which unmarks that chunk in that list
// alone; reads keep the marks; a change of length writes the chunk it
// changes (and makes new chunks unmarked). Four chunks, all marked under 5.
TEST(NoteList, AChunksMarkLastsUntilTheChunkMayBeWritten) {
  struct Case {
    const char* what;
    std::function<void(NoteList& list, NoteList& copy)> act;
    std::array<bool, 4> list_marked;
    std::array<bool, 4> copy_marked;
  };
  const Case cases[] = {
      {"reads through the const list",
       [](NoteList& l, NoteList&) {
         for (const Note& n : std::as_const(l)) EXPECT_GT(n.id, 0u);
       },
       {true, true, true, true},
       {true, true, true, true}},
      {"a non-const access in chunk 1",
       [](NoteList& l, NoteList&) { l[70].revision += 1; },
       {true, false, true, true},
       {true, true, true, true}},
      {"the copy writes chunk 3",
       [](NoteList&, NoteList& c) { c.back().revision += 1; },
       {true, true, true, true},
       {true, true, true, false}},
      {"an erasure in chunk 2",
       [](NoteList& l, NoteList&) { l.erase(l.cbegin() + 130); },
       {true, true, false, true},
       {true, true, true, true}},
      {"an insertion in chunk 0",
       [](NoteList& l, NoteList&) { l.insert(l.cbegin() + 3, note(1000)); },
       {false, true, true, true},
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Note> notes;
    for (std::uint64_t id = 1; id <= 4 * NoteList::kChunk; ++id) notes.push_back(note(id));
    NoteList list(std::move(notes));
    ASSERT_EQ(list.chunk_count(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_FALSE(list.chunk_marked(k, 5));
      list.mark_chunk(k, 5);
    }
    NoteList copy = list;
    c.act(list, copy);
    for (std::size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(list.chunk_marked(k, 5), c.list_marked[k]);
      EXPECT_EQ(copy.chunk_marked(k, 5), c.copy_marked[k]);
      EXPECT_FALSE(copy.chunk_marked(k, 6));  // another key's mark is not this one
    }
  }
}

}  // namespace
}  // namespace nv
