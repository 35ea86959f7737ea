#include "core/csv/record_indexer.h"

#include <algorithm>
#include <vector>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/csv/record_index.h"
#include "core/csv/record_scanner.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/faulted_vector.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

constexpr int64_t kMinimumRange = 0x40000;  // the least bytes of an automatic range
// The records never depend on the number of ranges; past this many, a range
// count asked for only costs memory (a state map and a record list each).
constexpr int64_t kMostRanges = 1 << 16;

int64_t rangeBoundary(int64_t contentStart, int64_t j, int64_t n, int64_t ranges) {
  // j * n overflows 64 bits for large files cut into many ranges.
  return contentStart + static_cast<int64_t>(static_cast<__int128>(j) * n / ranges);
}

// A range's records, their ends in two lists: those before the point where
// its start state stopped mattering, then `records.ends`. Kept apart, the
// long second list is copied once, into the merged list.
struct RangeRecords {
  ChunkRecords records;
  std::vector<int64_t> frontEnds;

  size_t size() const { return frontEnds.size() + records.ends.size(); }
  int64_t lastEnd() const { return records.ends.empty() ? frontEnds.back() : records.ends.back(); }
};

// The merged record list: its size is known from the ranges' counts, so its
// pages are faulted in side by side and each range copies its records into
// its own slice, each list freed once copied.
CSVTable merge(const std::shared_ptr<const CSVFile>& file, std::vector<RangeRecords>& ranges,
               Executor& executor) {
  const int64_t textCount = static_cast<int64_t>(file->text().size());
  RecordWidths widest;
  int64_t carry = 0;
  size_t count = 1;  // contentStart comes first
  std::vector<size_t> slice(ranges.size());
  int64_t last = file->contentStart();
  for (size_t j = 0; j < ranges.size(); ++j) {
    const ChunkRecords& r = ranges[j].records;
    slice[j] = count;
    if (ranges[j].size() == 0) {
      carry += r.tail;
      continue;
    }
    const auto m = static_cast<int64_t>(count);
    if (r.headCounts) widest.offer(carry + r.head, m - 1);
    if (r.maxMiddle >= 0) widest.offer(r.maxMiddle, m + r.widest - 1);
    count += ranges[j].size();
    carry = r.tail;
    last = ranges[j].lastEnd();
  }
  const bool endsAfterCR = ranges.back().records.finalState == RecordState::afterCR;
  if (endsAfterCR) last = textCount;
  const bool lastTerminated = last >= textCount;
  const size_t total = count + (endsAfterCR ? 1 : 0) + (lastTerminated ? 0 : 1);

  std::vector<int64_t> starts;
  if (ranges.size() == 1 && ranges.front().frontEnds.empty()) {
    starts = std::move(ranges.front().records.ends);
    starts.reserve(total);
    starts.insert(starts.begin(), file->contentStart());
  } else {
    // Shrinking keeps the capacity for the records the tail may add.
    starts = faultedVector<int64_t>(total, executor);
    starts.resize(count);
    starts[0] = file->contentStart();
    int64_t* to = starts.data();
    parallelMap(
        static_cast<int64_t>(ranges.size()),
        [&](int64_t j) {
          RangeRecords& range = ranges[static_cast<size_t>(j)];
          std::vector<int64_t>& ends = range.records.ends;
          int64_t* at = std::copy(range.frontEnds.begin(), range.frontEnds.end(), to + slice[static_cast<size_t>(j)]);
          std::copy(ends.begin(), ends.end(), at);
          std::vector<int64_t>().swap(range.frontEnds);
          std::vector<int64_t>().swap(ends);
          return true;
        },
        executor);
  }
  if (endsAfterCR) {
    widest.offer(carry, static_cast<int64_t>(starts.size()) - 1);
    starts.push_back(textCount);
    carry = 0;
  }
  if (!lastTerminated) {
    widest.offer(carry, static_cast<int64_t>(starts.size()) - 1);
    starts.push_back(textCount);
  }
  return CSVTable(file, std::move(starts), lastTerminated, widest, true);
}

// Where a range's start state stops mattering. From `at` on, every start
// state leads to `state`, so the rest of the range can be scanned before the
// ranges in front of it are; only the bytes before `at` wait for the true
// start state. Without such a point, `map` is the range's whole state map.
struct Convergence {
  bool found = false;
  int64_t at = 0;
  uint8_t state = 0;
  StateMap map{0, 1, 2, 3, 4};
};

std::optional<Convergence> converge(const CSVFile& file, int64_t from, int64_t to) {
  const StateMaps& maps = StateMaps::shared();
  const RecordAutomaton automaton(CSVFile::transitions().data(), file.classes().data());
  const uint8_t* bytes = file.text().data();
  const CancelToken cancel = currentCancel();
  uint16_t u = maps.identity;
  // Quoted fields usually make every state agree within a record or two;
  // steps grow so a range that never agrees (no quotes) costs one walk.
  int64_t step = 256;
  for (int64_t p = from; p < to;) {
    if (cancel.isCancelled()) return std::nullopt;
    const int64_t end = std::min(p + step, to);
    u = composeRange(automaton, maps, bytes, p, end, u);
    p = end;
    const StateMap& m = maps.maps[u];
    if (std::all_of(m.begin(), m.end(), [&](uint8_t s) { return s == m[0]; })) {
      return Convergence{true, p, m[0], m};
    }
    step = std::min<int64_t>(step * 2, 0x10000);
  }
  return Convergence{false, to, 0, maps.maps[u]};
}

// The records of a range whose scan is split at some point: `front` scanned
// up to it, `back` from it on, in the state `front` ended in.
RangeRecords joined(ChunkRecords front, ChunkRecords back) {
  ChunkRecords r;
  const auto frontEnds = static_cast<int64_t>(front.ends.size());
  if (frontEnds > 0) {
    r.head = front.head;
    r.headCounts = front.headCounts;
    r.maxMiddle = front.maxMiddle;
    r.widest = front.widest;
    if (!back.ends.empty()) {
      // The record open at the split ends first in back: a middle record here.
      const int64_t count = front.tail + back.head;
      if (back.headCounts && count >= r.maxMiddle) {
        r.maxMiddle = count;
        r.widest = frontEnds;
      }
      if (back.maxMiddle >= 0 && back.maxMiddle >= r.maxMiddle) {
        r.maxMiddle = back.maxMiddle;
        r.widest = frontEnds + back.widest;
      }
    }
  } else if (!back.ends.empty()) {
    r.head = front.tail + back.head;
    r.headCounts = back.headCounts;
    r.maxMiddle = back.maxMiddle;
    r.widest = back.widest;
  }
  r.tail = back.ends.empty() ? front.tail + back.tail : back.tail;
  r.finalState = back.finalState;
  r.ends = std::move(back.ends);
  return RangeRecords{std::move(r), std::move(front.ends)};
}

}  // namespace

RecordIndexer::RecordIndexer(std::shared_ptr<const CSVFile> file, std::optional<int64_t> chunks,
                             Executor& executor)
    : file_(std::move(file)), chunks_(chunks), executor_(executor) {}

CSVTable RecordIndexer::index() const {
  std::shared_ptr<const CSVFile> file = file_;
  const std::optional<int64_t> chunks = chunks_;
  if (file->isPartial()) {
    auto complete = file->completed();
    if (!complete) return file->unindexedTable();
    file = std::move(complete);
  }
  const int64_t contentStart = file->contentStart();
  const int64_t n = static_cast<int64_t>(file->text().size()) - contentStart;
  const int64_t k = chunks ? std::min({n, *chunks, kMostRanges})
                           : std::min<int64_t>(n / kMinimumRange, usableProcessorCount());
  const int64_t ranges = k >= 2 ? k : 1;
  std::vector<int64_t> b(static_cast<size_t>(ranges) + 1);
  for (int64_t j = 0; j <= ranges; ++j) b[j] = rangeBoundary(contentStart, j, n, ranges);

  std::vector<RangeRecords> results;
  if (k < 2) {
    auto r = file->scanChunk(b[0], b[1], 0);
    if (!r) return file->unindexedTable();
    results.push_back(RangeRecords{std::move(*r), {}});
    return merge(file, results, executor_);
  }

  // One pass where it can be: the first range from state 0, every other
  // from where its start state stops mattering. A range where that never
  // happens gives its state map, as a first pass would.
  struct Guess {
    Convergence convergence;
    std::optional<ChunkRecords> records;
    bool cancelled = false;
  };
  auto guesses = parallelMap(ranges, [&](int64_t j) {
    Guess g;
    if (j == 0) {
      g.convergence = Convergence{true, b[0], 0, StateMap{0, 0, 0, 0, 0}};
    } else {
      auto c = converge(*file, b[j], b[j + 1]);
      if (!c) return Guess{{}, {}, true};
      g.convergence = *c;
    }
    if (g.convergence.found) {
      g.records = file->scanChunk(g.convergence.at, b[j + 1], g.convergence.state);
      g.cancelled = !g.records;
    }
    return g;
  }, executor_);
  std::vector<uint8_t> start(static_cast<size_t>(ranges), 0);
  for (int64_t j = 0; j < ranges; ++j) {
    const Guess& g = guesses[j];
    if (g.cancelled) return file->unindexedTable();
    if (j + 1 < ranges) {
      start[j + 1] = g.convergence.found ? g.records->finalState : g.convergence.map[start[j]];
    }
  }
  // Then each range's bytes before that point, or the whole range, from its
  // true start state.
  auto scanned = parallelMap(ranges, [&](int64_t j) -> std::optional<RangeRecords> {
    Guess& g = guesses[j];
    if (!g.convergence.found) {
      auto whole = file->scanChunk(b[j], b[j + 1], start[j]);
      if (!whole) return std::nullopt;
      return RangeRecords{std::move(*whole), {}};
    }
    if (j == 0) return RangeRecords{std::move(*g.records), {}};
    auto front = file->scanChunk(b[j], g.convergence.at, start[j]);
    if (!front) return std::nullopt;
    return joined(std::move(*front), std::move(*g.records));
  }, executor_);
  results.reserve(scanned.size());
  for (auto& r : scanned) {
    if (!r) return file->unindexedTable();
    results.push_back(std::move(*r));
  }
  return merge(file, results, executor_);
}

}  // namespace tsr
