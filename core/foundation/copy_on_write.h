#pragma once

#include <atomic>
#include <utility>

namespace tsr {

// A value held once and shared by its copies until one of them writes: a
// copy costs one atomic increment and no allocation, and write() copies the
// value first only while another copy still shares it. Copies may live on
// other threads; one copy is used by one thread at a time, like any value.
//
// The share count is our own rather than shared_ptr's: deciding that a
// writer is alone needs an acquire load (so the reads another thread made
// before dropping its copy happen before our write), and use_count() is
// relaxed.
template <class T>
class CopyOnWrite {
 public:
  // The default value, held by nobody until the first write.
  CopyOnWrite() noexcept : box_(nullptr) {}
  explicit CopyOnWrite(T value) : box_(new Box{1, std::move(value)}) {}
  CopyOnWrite(const CopyOnWrite& other) noexcept : box_(other.box_) { retain(); }
  CopyOnWrite(CopyOnWrite&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  CopyOnWrite& operator=(const CopyOnWrite& other) noexcept {
    CopyOnWrite(other).swap(*this);
    return *this;
  }
  CopyOnWrite& operator=(CopyOnWrite&& other) noexcept {
    CopyOnWrite(std::move(other)).swap(*this);
    return *this;
  }
  CopyOnWrite& operator=(T value) {
    if (box_ && isAlone()) {
      box_->value = std::move(value);
    } else {
      CopyOnWrite(std::move(value)).swap(*this);
    }
    return *this;
  }
  ~CopyOnWrite() { release(); }

  // A default or moved-from holder reads as the default value.
  const T& operator*() const { return box_ ? box_->value : empty(); }
  const T* operator->() const { return &**this; }
  const T& read() const { return **this; }

  // The value for writing, copied first when it is shared.
  T& write() {
    if (!box_) {
      box_ = new Box{};
    } else if (!isAlone()) {
      Box* own = new Box{1, box_->value};
      release();
      box_ = own;
    }
    return box_->value;
  }

  // The value for writing when no other copy shares it, else null.
  T* ifAlone() { return box_ && isAlone() ? &box_->value : nullptr; }

  // Whether both hold the very same value (no copy was made between them).
  bool sharesWith(const CopyOnWrite& other) const { return box_ == other.box_; }

  void swap(CopyOnWrite& other) noexcept { std::swap(box_, other.box_); }

 private:
  struct Box {
    std::atomic<long> shares{1};
    T value{};
  };

  static const T& empty() {
    static const T value{};
    return value;
  }
  bool isAlone() const { return box_->shares.load(std::memory_order_acquire) == 1; }
  void retain() {
    if (box_) box_->shares.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (box_ && box_->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
    box_ = nullptr;
  }

  Box* box_;
};

}  // namespace tsr
