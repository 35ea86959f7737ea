#pragma once

// The view engine's one stable comparison sort: natural runs, short runs
// lengthened by binary insertion, neighbours merged through a buffer of at
// most half the items. Every index it touches is bounded by the run edges
// alone, so a comparison that is no consistent order (the text order's mixed
// comparison) still leaves a permutation of the items, never a crash.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tsr {

namespace merge_sort_detail {

// First position in [lo, hi) whose item `x` goes before; hi if none.
template <typename T, typename Less>
size_t insertionPoint(const T* items, size_t lo, size_t hi, const T& x, Less& less) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (less(x, items[mid])) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Merges the sorted [lo, mid) and [mid, hi); equal items keep left first.
template <typename T, typename Less>
void merge(T* items, size_t lo, size_t mid, size_t hi, std::vector<T>& buffer, Less& less) {
  if (!less(items[mid], items[mid - 1])) return;  // already in order
  buffer.clear();
  if (mid - lo <= hi - mid) {
    for (size_t i = lo; i < mid; ++i) buffer.push_back(std::move(items[i]));
    size_t from = 0, right = mid, out = lo;
    while (from < buffer.size() && right < hi) {
      if (less(items[right], buffer[from])) items[out++] = std::move(items[right++]);
      else items[out++] = std::move(buffer[from++]);
    }
    while (from < buffer.size()) items[out++] = std::move(buffer[from++]);
  } else {
    for (size_t i = mid; i < hi; ++i) buffer.push_back(std::move(items[i]));
    size_t left = mid, from = buffer.size(), out = hi;
    while (left > lo && from > 0) {
      if (less(buffer[from - 1], items[left - 1])) items[--out] = std::move(items[--left]);
      else items[--out] = std::move(buffer[--from]);
    }
    while (from > 0) items[--out] = std::move(buffer[--from]);
  }
}

}  // namespace merge_sort_detail

// Sorts items[0, count) stably: a goes before b when less(a, b).
template <typename T, typename Less>
void mergeSort(T* items, size_t count, Less less) {
  if (count < 2) return;
  constexpr size_t kMinRun = 32;
  std::vector<size_t> bounds{0};
  for (size_t start = 0; start < count;) {
    size_t end = start + 1;
    if (end < count && less(items[end], items[start])) {
      // Strictly falling, so reversing it keeps equal items in order.
      while (end + 1 < count && less(items[end + 1], items[end])) ++end;
      ++end;
      std::reverse(items + start, items + end);
    } else {
      while (end < count && !less(items[end], items[end - 1])) ++end;
    }
    const size_t target = std::min(count, std::max(end, start + kMinRun));
    for (; end < target; ++end) {
      T x = std::move(items[end]);
      const size_t at = merge_sort_detail::insertionPoint(items, start, end, x, less);
      std::move_backward(items + at, items + end, items + end + 1);
      items[at] = std::move(x);
    }
    bounds.push_back(end);
    start = end;
  }
  std::vector<T> buffer;
  buffer.reserve(count / 2 + 1);
  while (bounds.size() > 2) {
    const size_t runs = bounds.size() - 1;
    std::vector<size_t> merged{0};
    for (size_t r = 0; r + 1 < runs; r += 2) {
      merge_sort_detail::merge(items, bounds[r], bounds[r + 1], bounds[r + 2], buffer, less);
      merged.push_back(bounds[r + 2]);
    }
    if (runs % 2 == 1) merged.push_back(bounds[runs]);
    bounds = std::move(merged);
  }
}

template <typename T, typename Less>
void mergeSort(std::vector<T>& items, Less less) {
  mergeSort(items.data(), items.size(), std::move(less));
}

}  // namespace tsr
