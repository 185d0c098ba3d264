#pragma once
// The beats cell of a source's detection data: a reference-counted,
// once-initialised slot holding optional `Beats`. Copies of a `BeatsCell`
// share one slot, so undo and render snapshots of the detection data see the
// beats as soon as anyone has received them.
//
// A cell is either filled (beats, or none) or pending: then a beat analysis
// running beside the note detection delivers its result through the
// `BeatsSender` that `BeatsCell::pending` returned. The first
// `detection_beats` on a pending cell waits for that result and fills the
// cell; callers arriving meanwhile wait for it to finish. A sender destroyed
// without sending leaves the cell filled with none.
//
// Thread safety: every member may be called from any thread.
// `detection_beats` can block for as long as the beat analysis runs: never
// call it on the audio thread or from code drawn every frame; use
// `detection_beats_ready`, which never waits and never takes a lock.

#include <memory>
#include <optional>
#include <utility>

#include "model/document/detection_records.hpp"

namespace nv {

namespace detail {
struct BeatsChannel;
struct BeatsSlot;
}  // namespace detail

// The sending end of a pending cell; move-only, sends at most once.
class BeatsSender {
 public:
  BeatsSender() = default;
  BeatsSender(BeatsSender&&) noexcept = default;
  BeatsSender& operator=(BeatsSender&& other) noexcept;
  BeatsSender(const BeatsSender&) = delete;
  BeatsSender& operator=(const BeatsSender&) = delete;
  ~BeatsSender();  // ends without a result when nothing was sent

  // Delivers the result; later calls (and a default-constructed sender) do nothing.
  void send(std::optional<Beats> beats);

 private:
  friend class BeatsCell;
  explicit BeatsSender(std::shared_ptr<detail::BeatsChannel> channel);
  void close();
  std::shared_ptr<detail::BeatsChannel> channel_;
};

class BeatsCell {
 public:
  // Filled with no beats.
  BeatsCell();
  // Filled with the given value (the stored beats, or what the detection found).
  explicit BeatsCell(std::optional<Beats> beats);
  // A pending cell and the end on which its beats will arrive.
  static std::pair<BeatsCell, BeatsSender> pending();

  // Copies share the slot. There is no move: a moved-from cell would have no
  // slot, so moving copies the handle instead.
  BeatsCell(const BeatsCell&) = default;
  BeatsCell& operator=(const BeatsCell&) = default;
  ~BeatsCell() = default;

  // The beats, waiting for the beat analysis when the cell is pending; null
  // when there are none. The pointer stays valid while any copy of the cell lives.
  const Beats* get() const;
  // The beats when the cell is filled and holds some; null otherwise. Never waits.
  const Beats* get_ready() const;
  bool is_filled() const;

  // Whether two cells share one slot.
  bool shares_slot_with(const BeatsCell& other) const { return slot_ == other.slot_; }

 private:
  std::shared_ptr<detail::BeatsSlot> slot_;
};

inline const Beats* detection_beats(const BeatsCell& cell) {
  return cell.get();
}
inline const Beats* detection_beats_ready(const BeatsCell& cell) {
  return cell.get_ready();
}

}  // namespace nv
