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
  chunks_.clear();
  ends_.clear();
  size_ = notes.size();
  if (notes.size() <= kChunk) {
    if (!notes.empty()) {
      chunks_.push_back(std::make_shared<Chunk>(std::move(notes)));
      ends_.push_back(size_);
    }
    return;
  }
  chunks_.reserve((notes.size() + kChunk - 1) / kChunk);
  for (std::size_t at = 0; at < notes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, notes.size() - at);
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(kChunk);
    std::move(notes.begin() + static_cast<difference_type>(at),
              notes.begin() + static_cast<difference_type>(at + n), std::back_inserter(*chunk));
    chunks_.push_back(std::move(chunk));
  }
  rebuild_ends();
}

std::vector<Note> NoteList::to_vector() const {
  std::vector<Note> out;
  out.reserve(size_);
  for (const auto& c : chunks_) out.insert(out.end(), c->begin(), c->end());
  return out;
}

void NoteList::clear() {
  chunks_.clear();
  ends_.clear();
  size_ = 0;
}

NoteList::Place NoteList::locate(std::size_t i) const {
  const auto it = std::upper_bound(ends_.begin(), ends_.end(), i);
  const auto k = static_cast<std::size_t>(it - ends_.begin());
  const std::size_t first = k == 0 ? 0 : ends_[k - 1];
  return {k, first, ends_[k]};
}

NoteList::Chunk& NoteList::detach(std::size_t k) {
  std::shared_ptr<Chunk>& c = chunks_[k];
  if (c.use_count() > 1) {
    auto own = std::make_shared<Chunk>();
    own->reserve(std::max(kChunk, c->size()));
    own->assign(c->begin(), c->end());
    c = std::move(own);
  }
  return *c;
}

void NoteList::rebuild_ends() {
  ends_.resize(chunks_.size());
  std::size_t total = 0;
  for (std::size_t k = 0; k < chunks_.size(); ++k) ends_[k] = total += chunks_[k]->size();
  size_ = total;
}

void NoteList::drop_empty_chunks() {
  std::erase_if(chunks_, [](const std::shared_ptr<Chunk>& c) { return c->empty(); });
  rebuild_ends();
}

void NoteList::push_back(Note note) {
  if (chunks_.empty() || chunks_.back()->size() >= kChunk) {
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(kChunk);
    chunks_.push_back(std::move(chunk));
    ends_.push_back(size_);
  }
  detach(chunks_.size() - 1).push_back(std::move(note));
  ++ends_.back();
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
    chunks_.insert(chunks_.begin() + static_cast<difference_type>(p.chunk) + 1,
                   std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  }
  rebuild_ends();
  return {this, at};
}

NoteList::iterator NoteList::erase(const_iterator first, const_iterator last) {
  const std::size_t from = first.index();
  const std::size_t to = last.index();
  if (from >= to) return {this, from};
  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
    const std::size_t end = ends_[k];
    if (end <= from || begin >= to) continue;
    if (from <= begin && end <= to) {
      chunks_[k] = std::make_shared<Chunk>();  // wholly erased: nothing copied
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

std::size_t NoteList::shared_chunks() const {
  return static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(),
                                                [](const auto& c) { return c.use_count() > 1; }));
}

}  // namespace nv
