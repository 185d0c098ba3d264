#include "model/document/note_list.hpp"

#include <algorithm>
#include <iterator>

namespace nv {

namespace {

// A chunk grows by insertions to this many notes before it is split in two.
constexpr std::size_t kSplitAt = 2 * NoteList::kChunk;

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
  if (notes.empty()) {
    index_.reset();
    return;
  }
  auto index = std::make_shared<Index>();
  if (notes.size() <= kChunk) {
    index->chunks.push_back(std::make_shared<Chunk>(std::move(notes)));
    index->ends.push_back(size_);
    index_ = std::move(index);
    return;
  }
  index->chunks.reserve((notes.size() + kChunk - 1) / kChunk);
  for (std::size_t at = 0; at < notes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, notes.size() - at);
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(kChunk);
    std::move(notes.begin() + static_cast<difference_type>(at),
              notes.begin() + static_cast<difference_type>(at + n), std::back_inserter(*chunk));
    index->chunks.push_back(std::move(chunk));
  }
  index_ = std::move(index);
  rebuild_ends();
}

std::vector<Note> NoteList::to_vector() const {
  std::vector<Note> out;
  out.reserve(size_);
  if (index_)
    for (const auto& c : index_->chunks) out.insert(out.end(), c->begin(), c->end());
  return out;
}

void NoteList::clear() {
  index_.reset();
  size_ = 0;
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
    index_ = std::make_shared<Index>();
  else if (index_.use_count() > 1)
    index_ = std::make_shared<Index>(*index_);
  return *index_;
}

NoteList::Chunk& NoteList::detach(std::size_t k) {
  std::shared_ptr<Chunk>& c = own_index().chunks[k];
  if (c.use_count() > 1) {
    auto own = std::make_shared<Chunk>();
    own->reserve(std::max(kChunk, c->size()));
    own->assign(c->begin(), c->end());
    c = std::move(own);
  }
  return *c;
}

void NoteList::rebuild_ends() {
  Index& index = own_index();
  index.ends.resize(index.chunks.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < index.chunks.size(); ++k)
    index.ends[k] = total += index.chunks[k]->size();
  size_ = total;
}

void NoteList::drop_empty_chunks() {
  std::erase_if(own_index().chunks, [](const std::shared_ptr<Chunk>& c) { return c->empty(); });
  rebuild_ends();
}

void NoteList::push_back(Note note) {
  Index& index = own_index();
  if (index.chunks.empty() || index.chunks.back()->size() >= kChunk) {
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(kChunk);
    index.chunks.push_back(std::move(chunk));
    index.ends.push_back(size_);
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
  Chunk& c = detach(p.chunk);
  c.insert(c.begin() + static_cast<difference_type>(at - p.first),
           std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  if (c.size() > kSplitAt) {
    // Split into chunks of kChunk notes, the last holding the rest.
    std::vector<std::shared_ptr<Chunk>> parts;
    for (std::size_t from = kChunk; from < c.size(); from += kChunk) {
      auto part = std::make_shared<Chunk>();
      const std::size_t n = std::min(kChunk, c.size() - from);
      part->reserve(kChunk);
      std::move(c.begin() + static_cast<difference_type>(from),
                c.begin() + static_cast<difference_type>(from + n), std::back_inserter(*part));
      parts.push_back(std::move(part));
    }
    c.resize(kChunk);
    std::vector<std::shared_ptr<Chunk>>& chunks = index_->chunks;  // detach made it own
    chunks.insert(chunks.begin() + static_cast<difference_type>(p.chunk) + 1,
                  std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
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
      index.chunks[k] = std::make_shared<Chunk>();  // wholly erased: nothing copied
      continue;
    }
    Chunk& c = detach(k);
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
        for (const Note& n : *c) to.push_back(&n);
  };
  collect(mine, theirs_sorted, out.added);
  collect(theirs, mine_sorted, out.removed);
  return out;
}

std::size_t NoteList::shared_chunks() const {
  if (!index_) return 0;
  // Chunks held by this list's index alone are its own; with the index
  // shared, every chunk is.
  if (index_.use_count() > 1) return index_->chunks.size();
  return static_cast<std::size_t>(std::count_if(index_->chunks.begin(), index_->chunks.end(),
                                                [](const auto& c) { return c.use_count() > 1; }));
}

}  // namespace nv
