/*
 * Turns an output's pieces into bytes: runs for a callback, a prefix, a length, one buffer or
 * writes to a descriptor. forEachRun sets the order and the step size, and byteCount, flattened
 * and writeAll build on it; head walks the pieces itself because it stops early. The walks read
 * source, text and encode without changing them, so encode has to be set before an output with
 * Encoded pieces is walked.
 */
#include "core/drafts/csv_writer_output.h"

#include <errno.h>

#include <algorithm>
#include <cassert>

#include "core/drafts/csv_writer.h"
#include "core/platform/byte_buffer.h"
#include "core/platform/file_io.h"
#include "core/platform/system_calls.h"

namespace tsr::CSVWriter {

// For an Encoded piece the run lies in a buffer that the next step clears, so body has to use or
// copy it before it returns.
void Output::forEachRun(
    const std::function<void(const Piece& piece, std::span<const uint8_t> run)>& body) const {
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
        const int64_t end = stepEnd(at, encoded.hi, kEncodedStep);
        buffer.clear();
        encode(text.subspan(static_cast<size_t>(at), static_cast<size_t>(end - at)), buffer);
        body(piece, buffer);
        at = end;
      }
    }
  }
}

// With at 0, hi 10, step 4 and a three-byte character at bytes 3 to 5, end starts at 4, a
// continuation byte, and moves back to 3, where the character begins. Three steps back are enough,
// as a UTF-8 character has at most four bytes. The step has to be larger than 3, or the callers'
// loops might not advance.
int64_t Output::stepEnd(int64_t at, int64_t hi, int64_t step) const {
  int64_t end = std::min(hi, at + step);
  // Never split a character: step back over continuation bytes.
  for (int back = 0; end < hi && back < 3 && (text[static_cast<size_t>(end)] & 0xC0) == 0x80; ++back) {
    --end;
  }
  return end;
}

Output::Bytes Output::head(int64_t count) const {
  Bytes out;
  auto take = [&](std::span<const uint8_t> run) {
    // With count 10, seven bytes held and a run of five, room is 3: three bytes are copied and the
    // answer is false, as nothing more is wanted.
    const size_t room = static_cast<size_t>(count) - out.size();
    out.insert(out.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(std::min(room, run.size())));
    return static_cast<int64_t>(out.size()) < count;
  };
  Bytes buffer;
  for (const Piece& piece : pieces) {
    if (static_cast<int64_t>(out.size()) >= count) break;
    if (const auto* range = std::get_if<Original>(&piece)) {
      take(source.subspan(static_cast<size_t>(range->lo), static_cast<size_t>(range->hi - range->lo)));
    } else if (const auto* bytes = std::get_if<Bytes>(&piece)) {
      take(*bytes);
    } else {
      const auto& encoded = std::get<Encoded>(piece);
      for (int64_t at = encoded.lo; at < encoded.hi;) {
        // Encoded text can come out shorter than it went in, so one step may not fill the count
        // and the loop asks again for what remains.
        const int64_t end =
            stepEnd(at, encoded.hi, std::max<int64_t>(4096, count - static_cast<int64_t>(out.size())));
        buffer.clear();
        encode(text.subspan(static_cast<size_t>(at), static_cast<size_t>(end - at)), buffer);
        if (!take(buffer)) break;
        at = end;
      }
    }
  }
  return out;
}

int64_t Output::byteCount() const {
  int64_t count = 0;
  for (const Piece& piece : pieces) {
    if (const auto* range = std::get_if<Original>(&piece)) {
      count += range->hi - range->lo;
    } else if (const auto* bytes = std::get_if<Bytes>(&piece)) {
      count += static_cast<int64_t>(bytes->size());
    } else {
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
  // Sharing the buffer needs two things: source is the whole buffer, and the one piece is the
  // whole source. A shorter range is copied below.
  if (pieces.size() == 1 && sourceBuffer && sourceBuffer->data() == source.data() &&
      sourceBuffer->size() == static_cast<int64_t>(source.size())) {
    if (const auto* range = std::get_if<Original>(&pieces[0]);
        range && range->lo == 0 && range->hi == static_cast<int64_t>(source.size())) {
      return sourceBuffer;
    }
  }
  Bytes all;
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

namespace tsr::FileIO {

namespace {

// Copies source bytes [lo, hi) to the descriptor's position inside the kernel
// and answers how far it got. Where the file systems cannot copy so, or the
// file ends early, the caller writes the rest from the mapping.
int64_t copyFromFile(int sourceFile, int64_t lo, int64_t hi, int fd) {
  SystemCalls& calls = systemCalls();
  // The call moves offset on, and the null output offset makes the descriptor's own position move
  // too, so a later write continues right behind the copied bytes.
  off_t offset = lo;
  while (offset < hi) {
    ssize_t copied = calls.copyFileRange(sourceFile, &offset, fd, nullptr,
                                         static_cast<size_t>(hi - offset), 0);
    if (copied > 0) continue;  // the call advanced `offset`
    if (copied == 0) break;
    int error = errno;
    if (error == EINTR) continue;
    if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
        error == EBADF || error == ETXTBSY || error == EPERM) {
      break;
    }
    throw failure("write", "", error);
  }
  return offset;
}

}  // namespace

void writeAll(const CSVWriter::Output& output, int fd) {
  // Every kind of piece, encoded ones too, in the order and steps the output gives.
  output.forEachRun([&](const CSVWriter::Output::Piece& piece, std::span<const uint8_t> run) {
    if (const auto* range = std::get_if<CSVWriter::Output::Original>(&piece)) {
      assert(range->lo >= 0 && range->lo <= range->hi &&
             range->hi <= static_cast<int64_t>(output.source.size()));
      int64_t lo = range->lo;
      // One number serves as file offset and as index into source, so the mapping has to begin at
      // the file's first byte. If the kernel copies 300 bytes of [100, 500), lo becomes 400 and
      // the last 100 bytes come from the mapping.
      if (output.sourceFile >= 0) lo = copyFromFile(output.sourceFile, lo, range->hi, fd);
      writeAll(output.source.data() + lo, static_cast<std::size_t>(range->hi - lo), fd);
    } else {
      writeAll(run, fd);
    }
  });
}

void atomicWrite(const CSVWriter::Output& output, const std::filesystem::path& target) {
  // The writer's own loop: a range that lands shifted from its place in the
  // source is copied through a buffer, faster than a shifted kernel copy.
  atomicWrite(target, [&output](int fd) { CSVWriter::writeOutput(output, fd); });
}

}  // namespace tsr::FileIO
