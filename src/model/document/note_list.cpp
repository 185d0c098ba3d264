#include "model/document/note_list.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace nv {

namespace {

// A chunk grows by insertions to this many notes before it is split in two.
constexpr std::size_t kSplitAt = 2 * NoteList::kChunk;

// What a chunk's `ids` hold once known: the least and the greatest id and a
// filter of 256 bits with one bit for each id. Ids are drawn in order and
// notes mostly sorted by time, so most chunks' ranges exclude an id; the
// filter answers for the few whose range was widened by a later note (a
// separated or pasted one).
constexpr std::size_t kLeast = 0;
constexpr std::size_t kGreatest = 1;
constexpr std::size_t kFilter = 2;

std::uint64_t filter_bit(std::uint64_t id) {
  return (id * 0x9E3779B97F4A7C15ull) >> 56;  // 0..255
}

template <class Ids>
void summarise(Ids& ids, const std::vector<Note>& notes) {
  ids.fill(0);
  ids[kLeast] = UINT64_MAX;
  for (const Note& n : notes) {
    ids[kLeast] = std::min(ids[kLeast], n.id);
    ids[kGreatest] = std::max(ids[kGreatest], n.id);
    const std::uint64_t b = filter_bit(n.id);
    ids[kFilter + (b >> 6)] |= std::uint64_t{1} << (b & 63);
  }
}

template <class Ids>
bool may_hold(const Ids& ids, std::uint64_t id) {
  if (id < ids[kLeast] || id > ids[kGreatest]) return false;
  const std::uint64_t b = filter_bit(id);
  return (ids[kFilter + (b >> 6)] >> (b & 63)) & 1;
}

}  // namespace

NoteList::NoteList(std::vector<Note> notes) {
  build(std::move(notes));
}

NoteList::NoteList(std::initializer_list<Note> notes) {
  build(std::vector<Note>(notes));
}

NoteList& NoteList::operator=(std::vector<Note> notes) {
  build(std::move(notes));
  return *this;
}

NoteList& NoteList::operator=(std::initializer_list<Note> notes) {
  build(std::vector<Note>(notes));
  return *this;
}

void NoteList::build(std::vector<Note> notes) {
  size_ = notes.size();
  written_count_ = 0;
  if (notes.empty()) {
    index_.reset();
    return;
  }
  written_count_ = kManyWritten;  // every chunk is new
  auto index = Shared<Index>::make();
  if (notes.size() <= kChunk) {
    auto chunk = Shared<Chunk>::make();
    chunk->notes = std::move(notes);
    index->chunks.push_back(std::move(chunk));
    index->ends.push_back(size_);
    index_ = std::move(index);
    return;
  }
  index->chunks.reserve((notes.size() + kChunk - 1) / kChunk);
  for (std::size_t at = 0; at < notes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, notes.size() - at);
    auto chunk = Shared<Chunk>::make();
    chunk->notes.reserve(kChunk);
    std::move(notes.begin() + static_cast<difference_type>(at),
              notes.begin() + static_cast<difference_type>(at + n),
              std::back_inserter(chunk->notes));
    index->chunks.push_back(std::move(chunk));
  }
  index_ = std::move(index);
  rebuild_ends();
}

std::vector<Note> NoteList::to_vector() const {
  std::vector<Note> out;
  out.reserve(size_);
  if (index_)
    for (const auto& c : index_->chunks) out.insert(out.end(), c->notes.begin(), c->notes.end());
  return out;
}

void NoteList::clear() {
  index_.reset();
  size_ = 0;
  written_count_ = 0;
}

NoteList::Place NoteList::locate(std::size_t i) const {
  const std::vector<std::size_t>& ends = index_->ends;
  // Built or grown at its end, a list's chunks hold kChunk notes each: the
  // guess is right, or a few chunks off after edits resized some before it.
  std::size_t k = std::min(i / kChunk, ends.size() - 1);
  for (int step = 0; step < 4; ++step) {
    const std::size_t first = k == 0 ? 0 : ends[k - 1];
    if (i < first)
      --k;
    else if (i < ends[k])
      return {k, first, ends[k]};
    else if (k + 1 < ends.size())
      ++k;
    else
      break;
  }
  const auto it = std::upper_bound(ends.begin(), ends.end(), i);
  k = static_cast<std::size_t>(it - ends.begin());
  const std::size_t first = k == 0 ? 0 : ends[k - 1];
  return {k, first, ends[k]};
}

NoteList::Index& NoteList::own_index() {
  if (!index_)
    index_ = Shared<Index>::make();
  else if (!index_.unique())
    index_ = Shared<Index>::make(*index_);
  return *index_;
}

std::vector<Note>& NoteList::detach(std::size_t k) {
  Shared<Chunk>& c = own_index().chunks[k];
  const bool copied = !c.unique();
  if (copied) {
    auto own = Shared<Chunk>::make();
    own->notes.reserve(std::max(kChunk, c->notes.size()));
    own->notes.assign(c->notes.begin(), c->notes.end());
    c = std::move(own);
  }
  c->mark.store(0, std::memory_order_relaxed);
  // The caller may change any id of the chunk.
  if (copied || c->known) {
    c->known = false;
    note_written(k);
  }
  return c->notes;
}

void NoteList::note_written(std::size_t k) {
  if (written_count_ == kManyWritten) return;
  for (std::size_t i = 0; i < written_count_; ++i)
    if (written_[i] == k) return;
  if (written_count_ == written_.size() || k > UINT32_MAX) {
    written_count_ = kManyWritten;
    return;
  }
  written_[written_count_++] = static_cast<std::uint32_t>(k);
}

void NoteList::settle() {
  const std::uint8_t written = std::exchange(written_count_, 0);
  // A shared index reaches its chunks from other lists too: nothing of it
  // is written here (a lookup reads what is not known).
  if (written == 0 || !index_ || !index_.unique()) return;
  std::vector<Shared<Chunk>>& chunks = index_->chunks;
  const auto settle_chunk = [&](std::size_t k) {
    Shared<Chunk>& c = chunks[k];
    if (c->known || !c.unique()) return;
    summarise(c->ids, c->notes);
    c->known = true;
  };
  if (written == kManyWritten) {
    for (std::size_t k = 0; k < chunks.size(); ++k) settle_chunk(k);
  } else {
    for (std::size_t i = 0; i < written; ++i)
      if (written_[i] < chunks.size()) settle_chunk(written_[i]);
  }
}

std::optional<std::size_t> NoteList::find_id(std::uint64_t id) const {
  if (!index_) return std::nullopt;
  const std::vector<Shared<Chunk>>& chunks = index_->chunks;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // The chunks lie apart on the heap: each is asked for ahead of its turn.
    if (k + 8 < chunks.size()) __builtin_prefetch(chunks[k + 8].get());
    const Chunk& c = *chunks[k];
    if (c.known && !may_hold(c.ids, id)) continue;
    for (std::size_t j = 0; j < c.notes.size(); ++j)
      if (c.notes[j].id == id) return (k == 0 ? 0 : index_->ends[k - 1]) + j;
  }
  return std::nullopt;
}

std::size_t NoteList::count_id(std::uint64_t id) const {
  if (!index_) return 0;
  std::size_t count = 0;
  const std::vector<Shared<Chunk>>& chunks = index_->chunks;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (k + 8 < chunks.size()) __builtin_prefetch(chunks[k + 8].get());
    const Chunk& c = *chunks[k];
    if (c.known && !may_hold(c.ids, id)) continue;
    for (const Note& n : c.notes) count += n.id == id ? 1 : 0;
  }
  return count;
}

void NoteList::rebuild_ends() {
  Index& index = own_index();
  index.ends.resize(index.chunks.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < index.chunks.size(); ++k)
    index.ends[k] = total += index.chunks[k]->notes.size();
  size_ = total;
}

void NoteList::drop_empty_chunks() {
  // The chunks after a dropped one move: which were written is not kept.
  if (std::erase_if(own_index().chunks, [](const Shared<Chunk>& c) { return c->notes.empty(); }))
    written_count_ = kManyWritten;
  rebuild_ends();
}

void NoteList::push_back(Note note) {
  Index& index = own_index();
  if (index.chunks.empty() || index.chunks.back()->notes.size() >= kChunk) {
    auto chunk = Shared<Chunk>::make();
    chunk->notes.reserve(kChunk);
    index.chunks.push_back(std::move(chunk));
    index.ends.push_back(size_);
    note_written(index.chunks.size() - 1);
  }
  detach(index.chunks.size() - 1).push_back(std::move(note));
  ++index.ends.back();
  ++size_;
}

NoteList::iterator NoteList::insert(const_iterator pos, Note note) {
  std::vector<Note> one;
  one.push_back(std::move(note));
  return insert_many(pos.index(), std::move(one));
}

NoteList::iterator NoteList::insert_many(std::size_t at, std::vector<Note> notes) {
  if (notes.empty()) return {this, at};
  if (at == size_) {
    for (Note& n : notes) push_back(std::move(n));
    return {this, at};
  }
  const Place p = locate(at);
  std::vector<Note>& c = detach(p.chunk);
  c.insert(c.begin() + static_cast<difference_type>(at - p.first),
           std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  if (c.size() > kSplitAt) {
    // Split into chunks of kChunk notes, the last holding the rest.
    std::vector<Shared<Chunk>> parts;
    for (std::size_t from = kChunk; from < c.size(); from += kChunk) {
      auto part = Shared<Chunk>::make();
      const std::size_t n = std::min(kChunk, c.size() - from);
      part->notes.reserve(kChunk);
      std::move(c.begin() + static_cast<difference_type>(from),
                c.begin() + static_cast<difference_type>(from + n),
                std::back_inserter(part->notes));
      parts.push_back(std::move(part));
    }
    c.resize(kChunk);
    std::vector<Shared<Chunk>>& chunks = index_->chunks;  // detach made it own
    chunks.insert(chunks.begin() + static_cast<difference_type>(p.chunk) + 1,
                  std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    written_count_ = kManyWritten;  // the chunks after it moved
  }
  rebuild_ends();
  return {this, at};
}

NoteList::iterator NoteList::erase(const_iterator first, const_iterator last) {
  const std::size_t from = first.index();
  const std::size_t to = last.index();
  if (from >= to) return {this, from};
  Index& index = own_index();
  for (std::size_t k = 0; k < index.chunks.size(); ++k) {
    const std::size_t begin = k == 0 ? 0 : index.ends[k - 1];
    const std::size_t end = index.ends[k];
    if (end <= from || begin >= to) continue;
    if (from <= begin && end <= to) {
      index.chunks[k] = Shared<Chunk>::make();  // wholly erased: nothing copied
      continue;
    }
    std::vector<Note>& c = detach(k);
    const std::size_t a = std::max(from, begin) - begin;
    const std::size_t b = std::min(to, end) - begin;
    c.erase(c.begin() + static_cast<difference_type>(a),
            c.begin() + static_cast<difference_type>(b));
  }
  drop_empty_chunks();
  return {this, from};
}

NoteList::Changes NoteList::changes_since(const NoteList& base) const {
  Changes out;
  if (index_ == base.index_) return out;
  const auto chunks_of = [](const NoteList& list) {
    std::vector<const Chunk*> c;
    if (list.index_)
      for (const auto& p : list.index_->chunks) c.push_back(p.get());
    return c;
  };
  const std::vector<const Chunk*> mine = chunks_of(*this);
  const std::vector<const Chunk*> theirs = chunks_of(base);
  std::vector<const Chunk*> mine_sorted = mine;
  std::vector<const Chunk*> theirs_sorted = theirs;
  std::sort(mine_sorted.begin(), mine_sorted.end());
  std::sort(theirs_sorted.begin(), theirs_sorted.end());
  const auto collect = [](const std::vector<const Chunk*>& in_order,
                          const std::vector<const Chunk*>& other, std::vector<const Note*>& to) {
    for (const Chunk* c : in_order)
      if (!std::binary_search(other.begin(), other.end(), c))
        for (const Note& n : c->notes) to.push_back(&n);
  };
  collect(mine, theirs_sorted, out.added);
  collect(theirs, mine_sorted, out.removed);
  return out;
}

std::size_t NoteList::shared_chunks() const {
  if (!index_) return 0;
  // Chunks held by this list's index alone are its own; with the index
  // shared, every chunk is.
  if (index_.holders() > 1) return index_->chunks.size();
  return static_cast<std::size_t>(std::count_if(index_->chunks.begin(), index_->chunks.end(),
                                                [](const auto& c) { return c.holders() > 1; }));
}

}  // namespace nv
