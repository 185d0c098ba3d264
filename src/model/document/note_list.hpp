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
// Each chunk keeps what its ids are (the least, the greatest and a filter),
// so a lookup by id (`find_id`, `count_id`) reads the notes of the few
// chunks that may hold the id and of those written since the last `settle`,
// which learns the written chunks' ids again.
//
// Otherwise it behaves as a std::vector<Note>: indices, random-access
// iterators (invalidated by insertions and erasures), push_back, insert,
// erase, erase_if; `to_vector` and the explicit conversion give a plain copy
// (never an implicit one: a list passed where a vector is asked for would be
// copied whole, and a pointer into that copy would outlive it).
//
// Thread safety: a list is a value; distinct lists may be used on distinct
// threads even while they share chunks (shared chunks are never written; the
// counts are atomic, and a list that finds itself a chunk's only holder sees
// every other holder's reads of it finished). One list is used by one thread
// at a time.

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/document/note.hpp"

namespace nv {

namespace note_list_detail {

// A value that several lists hold at once, with its own count of holders.
// `unique` reads the count in acquire order and every holder lets go in
// release order, so a holder that finds itself alone may write: each read
// another thread made through a copy it has since dropped is done. (The
// count of std::shared_ptr is read relaxed, which orders nothing.)
template <class T>
class Shared {
  struct Box {
    template <class... A>
    explicit Box(A&&... a) : value(std::forward<A>(a)...) {}
    std::atomic<std::size_t> holders{1};
    T value;
  };

 public:
  Shared() = default;
  template <class... A>
  static Shared make(A&&... a) {
    Shared s;
    s.box_ = new Box(std::forward<A>(a)...);
    return s;
  }
  Shared(const Shared& other) noexcept : box_(other.box_) {
    if (box_) box_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(box_, other.box_);
    return *this;
  }
  ~Shared() { release(); }

  void reset() noexcept {
    release();
    box_ = nullptr;
  }
  T* get() const noexcept { return box_ ? &box_->value : nullptr; }
  T& operator*() const noexcept { return box_->value; }
  T* operator->() const noexcept { return &box_->value; }
  explicit operator bool() const noexcept { return box_ != nullptr; }
  // Held by no one else; what others did with it happened before.
  bool unique() const noexcept { return box_->holders.load(std::memory_order_acquire) == 1; }
  // A passing figure, for tests and benchmarks.
  std::size_t holders() const noexcept {
    return box_ ? box_->holders.load(std::memory_order_relaxed) : 0;
  }
  friend bool operator==(const Shared& a, const Shared& b) noexcept { return a.box_ == b.box_; }

 private:
  void release() noexcept {
    if (box_ && box_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
  }
  Box* box_ = nullptr;
};

}  // namespace note_list_detail

class NoteList {
  // Up to 2 * kChunk notes, and what a lookup by id knows of their ids
  // without reading the notes (its form is note_list.cpp's own). `known` is
  // false from the first write that may have changed an id on.
  struct Chunk {
    std::vector<Note> notes;
    bool known = false;
    std::array<std::uint64_t, 6> ids{};
    // A caller's mark on these notes (see `mark_chunk`), 0 for none.
    mutable std::atomic<std::uint64_t> mark{0};
  };
  template <class T>
  using Shared = note_list_detail::Shared<T>;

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
      const std::vector<Note>& c = index_->chunks[k]->notes;
      std::size_t first = 0;
      while (first < c.size() && !pred(std::as_const(c[first]))) ++first;
      if (first == c.size()) continue;
      std::vector<Note>& own = detach(k);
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

  // The index of the first note whose id is `id`, or none; and how many
  // notes hold it. Neither reads the notes of chunks that cannot hold it, so
  // a lookup in 100 000 notes reads a few of them (all of those written
  // since the last `settle`).
  std::optional<std::size_t> find_id(std::uint64_t id) const;
  std::size_t count_id(std::uint64_t id) const;
  // Brings what the lookups by id know up to date with the writes since the
  // last call (chunks shared meanwhile are left as they are: a lookup reads
  // their notes). Costs the chunks written since.
  void settle();

  // A caller's mark on chunk k for what it checked of the notes within the
  // chunk (such as "no note starts before the one before it ends"), under a
  // key of its own (not 0; one key per chunk, a new one replaces it). The
  // mark belongs to the notes: every list sharing the chunk sees it, and an
  // access that may write the chunk clears it. Marking writes no note, so a
  // const list, and a chunk other lists share, may be marked.
  bool chunk_marked(std::size_t k, std::uint64_t key) const {
    return key != 0 && index_->chunks[k]->mark.load(std::memory_order_relaxed) == key;
  }
  void mark_chunk(std::size_t k, std::uint64_t key) const {
    index_->chunks[k]->mark.store(key, std::memory_order_relaxed);
  }
  // One past the index of chunk k's last note.
  std::size_t chunk_end(std::size_t k) const { return index_->ends[k]; }

  // How many chunks this list shares with others (for tests and benchmarks).
  std::size_t shared_chunks() const;
  std::size_t chunk_count() const { return index_ ? index_->chunks.size() : 0; }

 private:
  // The note at `i`, finding its chunk anew unless `p` already holds it; the
  // non-const form copies a shared chunk first.
  const Note& element(std::size_t i, Place& p) const {
    if (i < p.first || i >= p.last) p = locate(i);
    return index_->chunks[p.chunk]->notes[i - p.first];
  }
  Note& element(std::size_t i, Place& p) {
    if (i < p.first || i >= p.last) p = locate(i);
    return detach(p.chunk)[i - p.first];
  }
  Place locate(std::size_t i) const;
  // Chunk k's notes, the chunk copied first when shared, marked written.
  std::vector<Note>& detach(std::size_t k);
  void note_written(std::size_t k);
  iterator insert_many(std::size_t at, std::vector<Note> notes);
  void drop_empty_chunks();
  void rebuild_ends();
  void build(std::vector<Note> notes);

  // The chunks in order and where each ends: ends[k] is the number of notes
  // in chunks 0..k.
  struct Index {
    std::vector<Shared<Chunk>> chunks;
    std::vector<std::size_t> ends;
  };
  // This list's own index, copied first when shared.
  Index& own_index();

  Shared<Index> index_;  // none while the list has never held a note
  std::size_t size_ = 0;
  // The chunks written since the last `settle`, while they are few;
  // kManyWritten once they are many or chunks were split or dropped.
  static constexpr std::uint8_t kManyWritten = 0xff;
  std::array<std::uint32_t, 4> written_{};
  std::uint8_t written_count_ = 0;
};

}  // namespace nv
