#include "core/csv/record_scanner.h"

namespace tsr {

RecordAutomaton::RecordAutomaton(const uint8_t* transitions, const uint8_t* classes)
    : transitions_(transitions), classes_(classes) {
  for (int s = 0; s < 5; ++s) {
    const int afterOther = transitions_[s * 8] & 7;
    for (int c = 0; c < 8; ++c) {
      afterRun_[s * 8 + c] = transitions_[s * 8 + c];
      afterRun_[40 + s * 8 + c] = transitions_[afterOther * 8 + c];
    }
  }
#if defined(__SSE2__)
  // The special bytes are the ones with a nonzero class; by construction
  // there are at most four (CR, LF, delimiter, quote), repeated to fill.
  uint8_t found[4];
  int n = 0;
  for (int b = 0; b < 256; ++b) {
    if (classes_[b] == 0) continue;
    if (n == 4) return;  // not a table of this automaton: stay byte by byte
    found[n++] = static_cast<uint8_t>(b);
  }
  if (n == 0) return;
  for (int i = 0; i < 4; ++i) {
    special_[i] = _mm_set1_epi8(static_cast<char>(found[i < n ? i : 0]));
  }
  vectorized_ = true;
#endif
}

uint16_t composeRange(const RecordAutomaton& a, const StateMaps& maps, const uint8_t* text,
                      int64_t from, int64_t to, uint16_t u) {
  const uint16_t* compose = maps.compose.data();
  const uint16_t* symbolStep = maps.symbolStep.data();
  const uint16_t* pairStep = maps.pairStep.data();
  // Steps are taken two symbols per lookup: the chain of dependent loads is
  // what bounds this loop.
  int pending = -1;
  int64_t p = from;
  int64_t next = from;
  for (; p + 64 <= to; p += 64) {
    uint64_t mask = a.specialMask(text + p);
    while (mask) {
      const int64_t q = p + __builtin_ctzll(mask);
      mask &= mask - 1;
      const int symbol = (q != next) << 3 | a.classOf(text[q]);
      if (pending < 0) {
        pending = symbol;
      } else {
        u = pairStep[u * 256 + pending * 16 + symbol];
        pending = -1;
      }
      next = q + 1;
    }
  }
  if (pending >= 0) u = symbolStep[u * 16 + pending];
  if (p != next) u = compose[u * 8];
  for (; p < to; ++p) u = compose[u * 8 + a.classOf(text[p])];
  return u;
}

}  // namespace tsr
