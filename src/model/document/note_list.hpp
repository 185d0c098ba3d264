#pragma once
// A source's list of notes, held in pieces that copies share.
//
// The notes sit in chunks of up to `kChunk` notes (a chunk grows to twice
// that by insertions before it is split), found through an index of chunk
// pointers that copies share as well. Copying a list copies one pointer, so
// an undo snapshot of a document of 100 000 notes costs next to nothing
// instead of a copy of every note, curves included. The first access that
// may write a note of a shared chunk (a non-const `operator[]`, `front`,
// `back`, the dereference of a non-const iterator, an insertion or an erasure
// in it) copies the index, if shared, and that chunk alone; what an edit did
// not touch stays shared with every snapshot that holds it.
//
// So: read through a const list where nothing is written (`std::as_const`),
// or a loop over a list of 100 000 notes copies all of them the first time
// after each snapshot. A reference or pointer to a note is valid until the
// list is next changed or copied; a snapshot taken meanwhile shares the note
// it points to, so write only through references taken after the last copy.
//
// Otherwise it behaves as a std::vector<Note>: indices, random-access
// iterators (invalidated by insertions and erasures), push_back, insert,
// erase, erase_if; `to_vector` and the explicit conversion give a plain copy
// (never an implicit one: a list passed where a vector is asked for would be
// copied whole, and a pointer into that copy would outlive it).
//
// Thread safety: a list is a value; distinct lists may be used on distinct
// threads even while they share chunks (shared chunks are never written; the
// counts are atomic). One list is used by one thread at a time.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/document/note.hpp"

namespace nv {

class NoteList {
  using Chunk = std::vector<Note>;

  // A chunk, the index of its first note and one past its last (equal: no
  // chunk found yet).
  struct Place {
    std::size_t chunk = 0;
    std::size_t first = 0;
    std::size_t last = 0;
  };

  template <bool Const>
  class Iter {
    using List = std::conditional_t<Const, const NoteList, NoteList>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Note;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Note&, Note&>;
    using pointer = std::conditional_t<Const, const Note*, Note*>;

    Iter() = default;
    Iter(List* list, std::size_t index) : list_(list), index_(index) {}
    // A non-const iterator converts to a const one. (A template, so that it
    // does not stand in for the non-const iterator's own copy constructor.)
    template <bool C = Const>
    requires C Iter(const Iter<false>& other) : list_(other.list_), index_(other.index_) {}

    reference operator*() const { return list_->element(index_, cache_); }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type k) const { return *(*this + k); }

    Iter& operator++() {
      ++index_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++index_;
      return old;
    }
    Iter& operator--() {
      --index_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --index_;
      return old;
    }
    Iter& operator+=(difference_type k) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + k);
      return *this;
    }
    Iter& operator-=(difference_type k) { return *this += -k; }
    friend Iter operator+(Iter it, difference_type k) { return it += k; }
    friend Iter operator+(difference_type k, Iter it) { return it += k; }
    friend Iter operator-(Iter it, difference_type k) { return it -= k; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const Iter& a, const Iter& b) {
      return a.index_ <=> b.index_;
    }

    std::size_t index() const { return index_; }

   private:
    friend class NoteList;
    friend class Iter<!Const>;
    List* list_ = nullptr;
    std::size_t index_ = 0;
    // The chunk the last dereference found: a walk in order finds each
    // chunk once instead of searching for every note.
    mutable Place cache_;
  };

 public:
  // Notes per chunk when a list is built or grown at its end.
  static constexpr std::size_t kChunk = 64;

  using value_type = Note;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Note&;
  using const_reference = const Note&;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  NoteList() = default;
  NoteList(std::vector<Note> notes);  // NOLINT: a list of notes is a NoteList
  NoteList(std::initializer_list<Note> notes);
  template <std::input_iterator It>
  NoteList(It first, It last) : NoteList(std::vector<Note>(first, last)) {}

  NoteList& operator=(std::vector<Note> notes);
  NoteList& operator=(std::initializer_list<Note> notes);
  template <std::input_iterator It>
  void assign(It first, It last) {
    *this = std::vector<Note>(first, last);
  }

  // A plain copy of every note, in order.
  std::vector<Note> to_vector() const;
  explicit operator std::vector<Note>() const { return to_vector(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Keeps no spare room: the chunks take what they hold.
  void reserve(std::size_t) {}
  void clear();

  const Note& operator[](std::size_t i) const {
    Place p;
    return element(i, p);
  }
  Note& operator[](std::size_t i) {
    Place p;
    return element(i, p);
  }
  // As std::vector's: an index past the end throws std::out_of_range.
  const Note& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("NoteList::at");
    return (*this)[i];
  }
  Note& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("NoteList::at");
    return (*this)[i];
  }
  const Note& front() const { return (*this)[0]; }
  const Note& back() const { return (*this)[size_ - 1]; }
  Note& front() { return (*this)[0]; }
  Note& back() { return (*this)[size_ - 1]; }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }

  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }

  void push_back(Note note);
  template <class... Args>
  Note& emplace_back(Args&&... args) {
    push_back(Note(std::forward<Args>(args)...));
    return back();
  }
  void pop_back() { erase(cbegin() + static_cast<difference_type>(size_ - 1)); }
  // Shorter by erasing at the end, longer by default notes appended.
  void resize(std::size_t n) {
    if (n < size_) erase(cbegin() + static_cast<difference_type>(n), cend());
    while (size_ < n) push_back(Note{});
  }
  void shrink_to_fit() {}

  // Before `pos`; the answer points at the inserted note (the first of them).
  iterator insert(const_iterator pos, Note note);
  template <class... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    return insert(pos, Note(std::forward<Args>(args)...));
  }
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    return insert_many(pos.index(), std::vector<Note>(first, last));
  }
  // The answer points at the note after the erased ones.
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last);

  // Removes the notes `pred` holds for; chunks without such a note stay
  // shared. Answers how many went.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t removed = 0;
    for (std::size_t k = 0; k < chunk_count(); ++k) {
      const Chunk& c = *index_->chunks[k];
      std::size_t first = 0;
      while (first < c.size() && !pred(std::as_const(c[first]))) ++first;
      if (first == c.size()) continue;
      Chunk& own = detach(k);
      const auto gone = std::remove_if(own.begin() + static_cast<difference_type>(first), own.end(),
                                       [&](const Note& n) { return pred(n); });
      removed += static_cast<std::size_t>(own.end() - gone);
      own.erase(gone, own.end());
    }
    if (removed) drop_empty_chunks();
    return removed;
  }
  template <class Pred>
  friend std::size_t erase_if(NoteList& list, Pred pred) {
    return list.erase_if(std::move(pred));
  }

  // The notes of the chunks this list and `base` do not share, in order:
  // `added` those only this list holds, `removed` those only `base` holds.
  // Lists that share their index, or all their chunks, answer nothing. The
  // pointers are valid while both lists stay as they are.
  struct Changes {
    std::vector<const Note*> added;
    std::vector<const Note*> removed;
  };
  Changes changes_since(const NoteList& base) const;

  // How many chunks this list shares with others (for tests and benchmarks).
  std::size_t shared_chunks() const;
  std::size_t chunk_count() const { return index_ ? index_->chunks.size() : 0; }

 private:
  // The note at `i`, finding its chunk anew unless `p` already holds it; the
  // non-const form copies a shared chunk first.
  const Note& element(std::size_t i, Place& p) const {
    if (i < p.first || i >= p.last) p = locate(i);
    return (*index_->chunks[p.chunk])[i - p.first];
  }
  Note& element(std::size_t i, Place& p) {
    if (i < p.first || i >= p.last) p = locate(i);
    return detach(p.chunk)[i - p.first];
  }
  Place locate(std::size_t i) const;
  Chunk& detach(std::size_t k);
  iterator insert_many(std::size_t at, std::vector<Note> notes);
  void drop_empty_chunks();
  void rebuild_ends();
  void build(std::vector<Note> notes);

  // The chunks in order and where each ends: ends[k] is the number of notes
  // in chunks 0..k.
  struct Index {
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::vector<std::size_t> ends;
  };
  // This list's own index, copied first when shared.
  Index& own_index();

  std::shared_ptr<Index> index_;  // none while the list has never held a note
  std::size_t size_ = 0;
};

}  // namespace nv
