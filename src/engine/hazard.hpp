#pragma once
// A single-reader hand-over cell. Writers publish new versions under the
// cell's mutex; the one reader (the host's audio thread) takes no lock and
// allocates nothing: it announces the version it reads in a protection slot,
// and a writer frees only versions that are neither current nor protected.
// Freeing therefore always happens on a writer's thread.
//
//   HazardCell<RenderState> cell(std::make_shared<const RenderState>());
//   store_hazard_value(cell, std::make_shared<const RenderState>(next));  // worker
//   {
//     HazardRead<RenderState> read(cell);  // audio thread
//     play(*read);
//   }

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace nv {

namespace detail {
// Stops the program: the current version is missing from the list.
[[noreturn]] void hazard_invariant_broken();
}  // namespace detail

template <class T>
class HazardCell {
 public:
  using Handle = std::shared_ptr<const T>;

  // The cell starts with `first` as its one version; `first` must not be null.
  explicit HazardCell(Handle first) : current_(first.get()) {
    versions_.reserve(4);
    versions_.push_back(std::move(first));
  }
  HazardCell(const HazardCell&) = delete;
  HazardCell& operator=(const HazardCell&) = delete;

  // How many versions the cell keeps alive (for diagnostics and tests).
  std::size_t version_count() const {
    std::lock_guard lock(mutex_);
    return versions_.size();
  }

  // The reader's side, used by HazardRead.
  const T* protect() noexcept {
    for (;;) {
      const T* p = current_.load(std::memory_order_seq_cst);
      protection_.exchange(p, std::memory_order_seq_cst);
      if (current_.load(std::memory_order_seq_cst) == p) return p;
    }
  }
  void unprotect() noexcept { protection_.store(nullptr, std::memory_order_release); }

  template <class U>
  friend void store_hazard_value(HazardCell<U>& cell, typename HazardCell<U>::Handle value);
  template <class U>
  friend typename HazardCell<U>::Handle load_hazard_value(const HazardCell<U>& cell);

 private:
  mutable std::mutex mutex_;
  std::vector<Handle> versions_;
  std::atomic<const T*> current_;
  std::atomic<const T*> protection_{nullptr};
};

// Publishes `value` (not null). Any thread but the reader; old versions are
// released here, on the caller's thread.
template <class T>
void store_hazard_value(HazardCell<T>& cell, typename HazardCell<T>::Handle value) {
  std::vector<typename HazardCell<T>::Handle> released;
  {
    std::lock_guard lock(cell.mutex_);
    cell.current_.exchange(value.get(), std::memory_order_seq_cst);
    cell.versions_.push_back(std::move(value));
    const T* current = cell.current_.load(std::memory_order_seq_cst);
    const T* protection = cell.protection_.load(std::memory_order_seq_cst);
    auto& versions = cell.versions_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      if (versions[i].get() == current || versions[i].get() == protection) {
        if (kept != i) versions[kept] = std::move(versions[i]);
        ++kept;
      } else {
        released.push_back(std::move(versions[i]));
      }
    }
    versions.resize(kept);
  }
  // `released` drops the old handles here, outside the lock.
}

// A new reference to the current version. Any thread that may wait on the
// cell's mutex (never the audio thread).
template <class T>
typename HazardCell<T>::Handle load_hazard_value(const HazardCell<T>& cell) {
  std::lock_guard lock(cell.mutex_);
  const T* current = cell.current_.load(std::memory_order_seq_cst);
  for (const auto& version : cell.versions_) {
    if (version.get() == current) return version;
  }
  detail::hazard_invariant_broken();
}

// The reader's protected read: the value stays valid until the read ends
// (destruction or end()). One reader per cell; no lock, no allocation.
template <class T>
class HazardRead {
 public:
  explicit HazardRead(HazardCell<T>& cell) noexcept : cell_(&cell), value_(cell.protect()) {}
  ~HazardRead() { end(); }
  HazardRead(const HazardRead&) = delete;
  HazardRead& operator=(const HazardRead&) = delete;

  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }
  const T* get() const noexcept { return value_; }

  // Ends the read early (also when the reader's work is abandoned midway).
  void end() noexcept {
    if (cell_ != nullptr) {
      cell_->unprotect();
      cell_ = nullptr;
      value_ = nullptr;
    }
  }

 private:
  HazardCell<T>* cell_;
  const T* value_;
};

}  // namespace nv
