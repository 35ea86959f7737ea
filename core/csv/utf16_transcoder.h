#pragma once

// The UTF-8 text of a UTF-16 file. Opening transcodes only a head, so a
// large file opens at once; indexing transcodes the rest in steps that stop
// when the calling task is cancelled. A step never ends between the two
// units of a surrogate pair, so the steps give what one walk gives.

#include <cstdint>
#include <optional>
#include <vector>

namespace tsr {

class UTF16Transcoder {
 public:
  struct Head {
    std::vector<uint8_t> text;
    bool isPartial = false;
  };

  // The UTF-8 of the first 256 KiB of UTF-16 after the 2-byte mark of a file
  // of `count` bytes, extended by one unit so a surrogate pair is never split.
  static Head head(const uint8_t* bytes, int64_t count, bool bigEndian);
  // The UTF-8 of all UTF-16 after the mark, in 4 MiB steps; nullopt when the
  // calling task is found cancelled before a step.
  static std::optional<std::vector<uint8_t>> all(const uint8_t* bytes, int64_t count,
                                                 bool bigEndian);
};

}  // namespace tsr
