#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace tsr::CSVWriter {

// The bytes of a file to write: the concatenation of `pieces`, each a range of
// the original file's bytes or a run of new bytes. Unchanged records stay in
// the (usually mapped) original and are written from there without a copy.
struct Output {
  // A half-open range [lo, hi) of byte offsets into `source`.
  struct Original {
    int64_t lo = 0;
    int64_t hi = 0;
    bool operator==(const Original&) const = default;
  };
  using Bytes = std::vector<uint8_t>;
  using Piece = std::variant<Original, Bytes>;

  // The original file's bytes. Every Original piece lies within them.
  std::span<const uint8_t> source;
  // Keeps `source` valid (the mapping alive) for as long as the output lives.
  std::shared_ptr<const void> sourceOwner;
  // An open, readable descriptor of the file that `source` maps, or -1 when
  // `source` is no file mapping; `sourceOwner` keeps it open. With it,
  // original ranges are copied inside the kernel, as fast as cp.
  int sourceFile = -1;
  std::vector<Piece> pieces;
};

}  // namespace tsr::CSVWriter
