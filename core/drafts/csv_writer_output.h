#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace tsr {
class ByteBuffer;
}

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
  // A half-open range [lo, hi) of `text` whose bytes are made by `encode` only
  // while the output is written, a bounded step at a time, so that a file
  // saved in another encoding never stands whole in memory.
  struct Encoded {
    int64_t lo = 0;
    int64_t hi = 0;
    bool operator==(const Encoded&) const = default;
  };
  using Piece = std::variant<Original, Bytes, Encoded>;

  // The original file's bytes. Every Original piece lies within them.
  std::span<const uint8_t> source;
  // Keeps `source` (and `text`) valid, the mapping alive, for as long as the
  // output lives.
  std::shared_ptr<const void> sourceOwner;
  // The buffer `source` is, when it is one: flattened() hands it out as it is.
  std::shared_ptr<const ByteBuffer> sourceBuffer;
  // An open, readable descriptor of the file that `source` maps, or -1 when
  // `source` is no file mapping; `sourceOwner` keeps it open. With it,
  // original ranges are copied inside the kernel, as fast as cp.
  int sourceFile = -1;
  std::vector<Piece> pieces;

  // What Encoded pieces are ranges of, and the conversion that appends the
  // output form of a run of it (runs start and end on character boundaries).
  std::span<const uint8_t> text;
  std::function<void(std::span<const uint8_t> run, Bytes& into)> encode;

  // Calls `body` with each run of the content in order: Original ranges as
  // they lie in `source`, Bytes pieces, and Encoded pieces in steps of at most
  // kEncodedStep text bytes (encoded into one reused buffer).
  static constexpr int64_t kEncodedStep = int64_t{1} << 20;
  void forEachRun(const std::function<void(const Piece& piece, std::span<const uint8_t> run)>& body) const;
  // The first `count` bytes of the content (all of it when shorter); Encoded
  // pieces are encoded only as far as that takes.
  Bytes head(int64_t count) const;
  // The whole content as one buffer; an output of exactly the whole source is
  // the source's own buffer, without a copy.
  std::shared_ptr<const ByteBuffer> flattened() const;
  // The number of bytes the content has (Encoded pieces are encoded to count).
  int64_t byteCount() const;

 private:
  // Where an encoding step from `at` within [at, hi) ends: at most `step`
  // text bytes on, never inside a character.
  int64_t stepEnd(int64_t at, int64_t hi, int64_t step) const;
};

}  // namespace tsr::CSVWriter

namespace tsr::FileIO {

// The pieces in order; original ranges straight from the source.
void writeAll(const CSVWriter::Output& output, int fd);
// atomicWrite of the output's bytes, written as CSVWriter::writeOutput writes them.
void atomicWrite(const CSVWriter::Output& output, const std::filesystem::path& target);

}  // namespace tsr::FileIO
