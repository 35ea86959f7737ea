/*
 * Walks the piece list in order and produces the output's bytes, as runs passed to a callback, as
 * a total, or as one buffer. Original ranges and new bytes are passed on as views, while encoded
 * ranges are converted step by step through a scratch buffer. The total and the single buffer both
 * rest on that walk, so they agree with what a run-by-run consumer gets.
 */
#include "core/csv/csv_writer_output.h"

#include <algorithm>

#include "core/platform/byte_buffer.h"

namespace tsr::CSVWriter {

void Output::forEachRun(
    const std::function<void(const Piece& piece, std::span<const uint8_t> run)>& body) const {
  // Reused by every encoded step, so body must finish with a run before it returns.
  Bytes buffer;
  for (const Piece& piece : pieces) {
    if (const auto* range = std::get_if<Original>(&piece)) {
      body(piece, source.subspan(static_cast<size_t>(range->lo),
                                 static_cast<size_t>(range->hi - range->lo)));
    } else if (const auto* bytes = std::get_if<Bytes>(&piece)) {
      body(piece, *bytes);
    } else {
      const auto& encoded = std::get<Encoded>(piece);
      for (int64_t at = encoded.lo; at < encoded.hi;) {
        // A character has at most three continuation bytes, hence the cap of three. If end falls
        // on the last byte of a three-byte character, two steps back reach its lead byte, which
        // then opens the next step.
        int64_t end = std::min(encoded.hi, at + kEncodedStep);
        // Never split a character: step back over continuation bytes.
        for (int back = 0; end < encoded.hi && back < 3 && (text[static_cast<size_t>(end)] & 0xC0) == 0x80;
             ++back) {
          --end;
        }
        buffer.clear();
        encode(text.subspan(static_cast<size_t>(at), static_cast<size_t>(end - at)), buffer);
        body(piece, buffer);
        at = end;
      }
    }
  }
}

int64_t Output::byteCount() const {
  int64_t count = 0;
  for (const Piece& piece : pieces) {
    if (const auto* range = std::get_if<Original>(&piece)) {
      count += range->hi - range->lo;
    } else if (const auto* bytes = std::get_if<Bytes>(&piece)) {
      count += static_cast<int64_t>(bytes->size());
    } else {
      // The encoded length is known only after encoding, so a one-piece Output is run just to add
      // up its run sizes.
      Output one;
      one.text = text;
      one.encode = encode;
      one.pieces = {piece};
      one.forEachRun([&](const Piece&, std::span<const uint8_t> run) {
        count += static_cast<int64_t>(run.size());
      });
    }
  }
  return count;
}

std::shared_ptr<const ByteBuffer> Output::flattened() const {
  if (pieces.size() == 1 && sourceBuffer && sourceBuffer->data() == source.data() &&
      sourceBuffer->size() == static_cast<int64_t>(source.size())) {
    if (const auto* range = std::get_if<Original>(&pieces[0]);
        range && range->lo == 0 && range->hi == static_cast<int64_t>(source.size())) {
      return sourceBuffer;
    }
  }
  Bytes all;
  // Encoded pieces are not counted here, so the vector may still grow while they are appended.
  int64_t reserve = 0;
  for (const Piece& piece : pieces) {
    if (const auto* range = std::get_if<Original>(&piece)) reserve += range->hi - range->lo;
    if (const auto* bytes = std::get_if<Bytes>(&piece)) reserve += static_cast<int64_t>(bytes->size());
  }
  all.reserve(static_cast<size_t>(reserve));
  forEachRun([&](const Piece&, std::span<const uint8_t> run) { all.insert(all.end(), run.begin(), run.end()); });
  return ByteBuffer::adopt(std::move(all));
}

}  // namespace tsr::CSVWriter
