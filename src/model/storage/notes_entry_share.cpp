#include "model/storage/notes_entry_share.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace nv {

namespace {

// Whether the two lists hold the very same notes: the same chunks in the
// same order, each note where the other list has it.
bool same_notes(const NoteList& a, const NoteList& b) {
  if (a.size() != b.size() || a.chunk_count() != b.chunk_count()) return false;
  std::size_t first = 0;
  for (std::size_t k = 0; k < a.chunk_count(); ++k) {
    const std::size_t end = a.chunk_end(k);
    if (end != b.chunk_end(k)) return false;
    if (first < end && &a[first] != &b[first]) return false;
    first = end;
  }
  return true;
}

// Makes a slot's value outside the lock, then marks the slot made (with no
// value where the making failed) and wakes its waiters; a failure goes on to
// the caller after them.
template <class Slot, class Value, class Make>
Value make_into(std::mutex& mutex, std::condition_variable& ready, Slot& slot, Value Slot::*value,
                const Make& make) {
  Value made;
  std::exception_ptr failure;
  try {
    made = make();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex);
    slot.made = true;
    slot.*value = made;
  }
  ready.notify_all();
  if (failure) std::rethrow_exception(failure);
  return made;
}

}  // namespace

struct NotesEntryShare::Impl {
  struct Slot {
    std::uint32_t source = 0;
    Algorithm algorithm = Algorithm::universal;
    NoteList notes;  // shares the chunks the entry was made of
    bool made = false;
    std::shared_ptr<const SharedNotesEntry> entry;
  };
  struct DetectionSlot {
    std::shared_ptr<const DetectionData> detection;  // held: its address names no other
    bool made = false;
    std::shared_ptr<const StoredPieces> pieces;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::shared_ptr<Slot>> slots;
  std::vector<std::shared_ptr<DetectionSlot>> detection_slots;
};

NotesEntryShare::NotesEntryShare() : impl_(std::make_unique<Impl>()) {}
NotesEntryShare::~NotesEntryShare() = default;

std::shared_ptr<const SharedNotesEntry> NotesEntryShare::entry(std::uint32_t source,
                                                               Algorithm algorithm,
                                                               const NoteList& notes,
                                                               const Make& make) {
  std::shared_ptr<Impl::Slot> slot;
  {
    std::unique_lock lock(impl_->mutex);
    for (std::shared_ptr<Impl::Slot> s : impl_->slots) {
      if (s->source != source || s->algorithm != algorithm || !same_notes(s->notes, notes))
        continue;
      // Held here: the list of slots may change while this waits.
      impl_->ready.wait(lock, [&] { return s->made; });
      return s->entry;
    }
    // An entry made of other notes of the source is of no more use.
    std::erase_if(impl_->slots, [&](const auto& s) { return s->made && s->source == source; });
    slot = std::make_shared<Impl::Slot>();
    slot->source = source;
    slot->algorithm = algorithm;
    slot->notes = notes;
    impl_->slots.push_back(slot);
  }
  return make_into(impl_->mutex, impl_->ready, *slot, &Impl::Slot::entry, make);
}

std::shared_ptr<const NotesEntryShare::StoredPieces> NotesEntryShare::detection_entry(
    const std::shared_ptr<const DetectionData>& detection, const MakeDetection& make) {
  std::shared_ptr<Impl::DetectionSlot> slot;
  {
    std::unique_lock lock(impl_->mutex);
    for (std::shared_ptr<Impl::DetectionSlot> s : impl_->detection_slots) {
      if (s->detection != detection) continue;
      impl_->ready.wait(lock, [&] { return s->made; });
      return s->pieces;
    }
    slot = std::make_shared<Impl::DetectionSlot>();
    slot->detection = detection;
    impl_->detection_slots.push_back(slot);
  }
  return make_into(impl_->mutex, impl_->ready, *slot, &Impl::DetectionSlot::pieces, make);
}

std::size_t NotesEntryShare::bytes_made() const {
  const std::lock_guard lock(impl_->mutex);
  std::size_t sum = 0;
  const auto add = [&](const std::vector<ZipPiece>& pieces) {
    for (const ZipPiece& p : pieces) sum += p.packed.size();
  };
  for (const auto& s : impl_->slots)
    if (s->made && s->entry) add(s->entry->pieces);
  for (const auto& s : impl_->detection_slots)
    if (s->made && s->pieces) add(*s->pieces);
  return sum;
}

void NotesEntryShare::forget() {
  std::vector<std::shared_ptr<Impl::Slot>> slots;
  std::vector<std::shared_ptr<Impl::DetectionSlot>> detection_slots;
  {
    const std::lock_guard lock(impl_->mutex);
    const auto made = [](const auto& s) { return s->made; };
    std::erase_if(impl_->slots, [&](const auto& s) {
      if (!made(s)) return false;
      slots.push_back(s);
      return true;
    });
    std::erase_if(impl_->detection_slots, [&](const auto& s) {
      if (!made(s)) return false;
      detection_slots.push_back(s);
      return true;
    });
  }
  // Let go here, outside the lock.
}

}  // namespace nv
