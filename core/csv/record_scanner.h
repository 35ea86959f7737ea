#pragma once

// The record automaton run over long byte ranges without a table lookup per
// byte. Only bytes of a nonzero class (quote, delimiter, CR, LF) can do more
// than the first byte of a run of "other" bytes, because that class is
// idempotent: after one such byte the state is unquoted or still quoted, and
// more of them change nothing and carry no flag. So the scan finds the
// special bytes a 64-byte block at a time and steps the automaton at each of
// them, plus once for the first byte of every run of other bytes between
// them. The result is the one the plain byte-by-byte automaton gives.

#include <cstdint>

#include "core/csv/record_automaton.h"
#include "core/csv/record_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsr {

// The automaton's two tables for one dialect, with what the fast scan needs.
class RecordAutomaton {
 public:
  // transitions: 40 entries (5 states x 8 classes); classes: 256 entries.
  RecordAutomaton(const uint8_t* transitions, const uint8_t* classes);

  uint8_t transition(uint8_t state, uint8_t byteClass) const {
    return transitions_[state * 8 + byteClass];
  }
  uint8_t classOf(uint8_t byte) const { return classes_[byte]; }
  // The entry of one byte of class c from state s (not the CR state), after
  // one byte of class "other" when `afterRun`; the run itself carries no flag.
  uint8_t runThen(bool afterRun, uint8_t state, uint8_t byteClass) const {
    return afterRun_[afterRun * 40 + state * 8 + byteClass];
  }

  // Bit i is set when byte i of the 64 at p has a nonzero class.
  uint64_t specialMask(const uint8_t* p) const {
#if defined(__SSE2__)
    if (vectorized_) {
      uint64_t mask = 0;
      for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + part * 16));
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, special_[0]), _mm_cmpeq_epi8(v, special_[1])),
            _mm_or_si128(_mm_cmpeq_epi8(v, special_[2]), _mm_cmpeq_epi8(v, special_[3])));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (part * 16);
      }
      return mask;
    }
#endif
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(classes_[p[i]] != 0) << i;
    return mask;
  }

 private:
  const uint8_t* transitions_;
  const uint8_t* classes_;
  uint8_t afterRun_[80];
  bool vectorized_ = false;
#if defined(__SSE2__)
  __m128i special_[4];
#endif
};

// Where a scan stands between two calls: the automaton state and the
// delimiters counted for the record still open.
struct ScanPosition {
  uint8_t state = 0;
  int64_t count = 0;
};

namespace detail {

// One byte of class c at offset p by the plain automaton. Kept inline so the
// state and count stay in registers.
template <typename OnRecord>
[[gnu::always_inline]] inline bool stepByte(const RecordAutomaton& a, uint8_t& s, int64_t& count,
                                            int64_t p, uint8_t c, OnRecord& onRecord) {
  const uint8_t e = a.transition(s, c);
  s = e & 7;
  if (e & kEndsBefore) {
    if (!onRecord(p, count)) return false;
    count = (e & kDelimiter) ? 1 : 0;
  } else {
    count += (e & kDelimiter) ? 1 : 0;
    if (e & kEndsAfter) {
      if (!onRecord(p + 1, count)) return false;
      count = 0;
    }
  }
  return true;
}

}  // namespace detail

// Runs the automaton over [from, to) of text. For every record that ends,
// calls onRecord(end, delimiters) (end: the offset where the next record
// starts); a false return stops the scan at once and makes scanRecords
// return false. On return, `at` holds the state and the open record's count.
template <typename OnRecord>
bool scanRecords(const RecordAutomaton& a, const uint8_t* text, int64_t from, int64_t to,
                 ScanPosition& at, OnRecord&& onRecord) {
  uint8_t s = at.state;
  int64_t count = at.count;
  bool going = true;
  int64_t p = from;
  // next: the first byte not yet applied; every byte in [next, p) is "other".
  int64_t next = from;
  for (; going && p + 64 <= to; p += 64) {
    uint64_t mask = a.specialMask(text + p);
    while (mask) {
      const int64_t q = p + __builtin_ctzll(mask);
      mask &= mask - 1;
      const uint8_t c = a.classOf(text[q]);
      if (s == RecordState::afterCR) [[unlikely]] {
        // The only state whose transitions end a record before the byte.
        if (q != next && !detail::stepByte(a, s, count, next, 0, onRecord)) {
          going = false;
          break;
        }
        if (!detail::stepByte(a, s, count, q, c, onRecord)) {
          going = false;
          break;
        }
      } else {
        const uint8_t e = a.runThen(q != next, s, c);
        s = e & 7;
        count += (e & kDelimiter) ? 1 : 0;
        if (e & kEndsAfter) {
          if (!onRecord(q + 1, count)) {
            going = false;
            break;
          }
          count = 0;
        }
      }
      next = q + 1;
    }
  }
  if (going && p != next) going = detail::stepByte(a, s, count, next, 0, onRecord);
  for (; going && p < to; ++p) going = detail::stepByte(a, s, count, p, a.classOf(text[p]), onRecord);
  at.state = s;
  at.count = count;
  return going;
}

// The state-map identifier of identifier u followed by the bytes [from, to).
uint16_t composeRange(const RecordAutomaton& a, const StateMaps& maps, const uint8_t* text,
                      int64_t from, int64_t to, uint16_t u);

}  // namespace tsr
