#include "core/csv/record_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/csv/record_scanner.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/parallel_map.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

constexpr int64_t kStep = 0x100000;       // cancellation is polled this often
constexpr int64_t kMinimumRange = 0x40000;  // the least bytes of an automatic range
// The records never depend on the number of ranges; past this many, a range
// count asked for only costs memory (a state map and a record list each).
constexpr int64_t kMostRanges = 1 << 16;

RecordAutomaton automatonOf(const CSVFile& file) {
  return RecordAutomaton(CSVFile::transitions().data(), file.classes().data());
}

StateMaps buildStateMaps() {
  StateMaps m;
  m.maps.push_back(StateMap{0, 1, 2, 3, 4});
  m.identity = 0;
  auto keyOf = [](const StateMap& map) {
    int key = 0;
    for (uint8_t s : map) key = key * 5 + s;
    return key;
  };
  std::unordered_map<int, uint16_t> known{{keyOf(m.maps[0]), 0}};
  const auto& transitions = CSVFile::transitions();
  for (size_t i = 0; i < m.maps.size(); ++i) {
    for (int c = 0; c < 8; ++c) m.compose.push_back(0);
    for (uint8_t c = 0; c < 5; ++c) {
      StateMap next;
      for (int s = 0; s < 5; ++s) next[s] = transitions[m.maps[i][s] * 8 + c] & 7;
      auto [it, added] = known.emplace(keyOf(next), static_cast<uint16_t>(m.maps.size()));
      if (added) m.maps.push_back(next);
      m.compose[i * 8 + c] = it->second;
    }
  }
  const size_t count = m.maps.size();
  m.symbolStep.assign(count * 16, 0);
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 8; ++c) {
      m.symbolStep[i * 16 + c] = m.compose[i * 8 + c];
      m.symbolStep[i * 16 + 8 + c] = m.compose[m.compose[i * 8] * 8 + c];
    }
  }
  m.pairStep.assign(count * 256, 0);
  for (size_t i = 0; i < count; ++i) {
    for (int first = 0; first < 16; ++first) {
      for (int second = 0; second < 16; ++second) {
        m.pairStep[i * 256 + first * 16 + second] =
            m.symbolStep[m.symbolStep[i * 16 + first] * 16 + second];
      }
    }
  }
  return m;
}

// The table fields shared by every way of making a table from a record list.
CSVTable makeTable(std::shared_ptr<const CSVFile> file, std::vector<int64_t> starts,
                   bool lastTerminated, RecordWidths widths, bool isComplete) {
  CSVTable table;
  const HeaderLayout layout(file->titles().count, file->dialect().hasHeader);
  table.dialect = file->dialect();
  table.source = std::move(file);
  table.starts = std::make_shared<const std::vector<int64_t>>(std::move(starts));
  table.lastTerminated = lastTerminated;
  table.layout = layout;
  table.detected = layout;
  table.widths = widths;
  table.isComplete = isComplete;
  table.applyColumnRule(widths.delimiters);
  return table;
}

// Keeps the widest record; ties go to the later one.
struct Widest {
  int64_t best = -1;
  int64_t index = -1;
  void offer(int64_t count, int64_t record) {
    if (count >= best) {
      best = count;
      index = record;
    }
  }
};

int64_t rangeBoundary(int64_t contentStart, int64_t j, int64_t n, int64_t ranges) {
  // j * n overflows 64 bits for large files cut into many ranges.
  return contentStart + static_cast<int64_t>(static_cast<__int128>(j) * n / ranges);
}

// The merged record list is written once, on one thread: huge pages spare it
// a page fault per 4 KiB. (Per-range lists are left alone: there the kernel's
// compaction for huge pages cost more than the faults it saved.)
void adviseHugePages(const void* data, size_t bytes) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

CSVTable merge(const std::shared_ptr<const CSVFile>& file, std::vector<ChunkRecords>& ranges) {
  const int64_t textCount = static_cast<int64_t>(file->text().size());
  Widest widest;
  int64_t carry = 0;
  size_t count = 1;  // contentStart comes first
  for (size_t j = 0; j < ranges.size(); ++j) {
    const ChunkRecords& r = ranges[j];
    if (r.ends.empty()) {
      carry += r.tail;
      continue;
    }
    const auto m = static_cast<int64_t>(count);
    if (r.headCounts) widest.offer(carry + r.head, m - 1);
    if (r.maxMiddle >= 0) widest.offer(r.maxMiddle, m + r.widest - 1);
    count += r.ends.size();
    carry = r.tail;
  }

  // The merge never holds two copies of the record list: one range becomes
  // the starts in place; more are appended in order, each freed once copied.
  std::vector<int64_t> starts;
  if (ranges.size() == 1) {
    starts = std::move(ranges.front().ends);
    starts.insert(starts.begin(), file->contentStart());
  } else {
    starts.reserve(count + 1);
    adviseHugePages(starts.data(), (count + 1) * sizeof(int64_t));
    starts.push_back(file->contentStart());
    for (auto& r : ranges) {
      starts.insert(starts.end(), r.ends.begin(), r.ends.end());
      std::vector<int64_t>().swap(r.ends);
    }
  }
  if (ranges.back().finalState == RecordState::afterCR) {
    widest.offer(carry, static_cast<int64_t>(starts.size()) - 1);
    starts.push_back(textCount);
    carry = 0;
  }
  const bool lastTerminated = starts.back() >= textCount;
  if (!lastTerminated) {
    widest.offer(carry, static_cast<int64_t>(starts.size()) - 1);
    starts.push_back(textCount);
  }
  return makeTable(file, std::move(starts), lastTerminated, RecordWidths{widest.best, widest.index},
                   true);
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
  const RecordAutomaton automaton = automatonOf(file);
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
ChunkRecords joined(ChunkRecords front, ChunkRecords back) {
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
  r.ends.insert(r.ends.begin(), front.ends.begin(), front.ends.end());
  return r;
}

CSVTable indexFile(std::shared_ptr<const CSVFile> file, std::optional<int64_t> chunks, Executor& executor) {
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

  std::vector<ChunkRecords> results;
  if (k < 2) {
    auto r = file->scanChunk(b[0], b[1], 0);
    if (!r) return file->unindexedTable();
    results.push_back(std::move(*r));
    return merge(file, results);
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
  }, executor);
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
  auto scanned = parallelMap(ranges, [&](int64_t j) -> std::optional<ChunkRecords> {
    Guess& g = guesses[j];
    if (!g.convergence.found) return file->scanChunk(b[j], b[j + 1], start[j]);
    if (j == 0) return std::move(g.records);
    auto front = file->scanChunk(b[j], g.convergence.at, start[j]);
    if (!front) return std::nullopt;
    return joined(std::move(*front), std::move(*g.records));
  }, executor);
  results.reserve(scanned.size());
  for (auto& r : scanned) {
    if (!r) return file->unindexedTable();
    results.push_back(std::move(*r));
  }
  return merge(file, results);
}

}  // namespace

const StateMaps& StateMaps::shared() {
  static const StateMaps maps = buildStateMaps();
  return maps;
}

std::optional<ChunkRecords> CSVFile::scanChunk(int64_t from, int64_t to, uint8_t state) const {
  ChunkRecords r;
  r.ends.reserve(static_cast<size_t>((to - from) / 48 + 16));
  const int64_t titlesEnd = titles().end;
  const RecordAutomaton automaton = automatonOf(*this);
  const uint8_t* bytes = text().data();
  ScanPosition at{state, 0};
  auto onRecord = [&](int64_t end, int64_t count) {
    if (r.ends.empty()) {
      r.head = count;
      r.headCounts = titlesEnd < end;
    } else if (count >= r.maxMiddle && titlesEnd < end) {
      r.maxMiddle = count;
      r.widest = static_cast<int64_t>(r.ends.size());
    }
    r.ends.push_back(end);
    return true;
  };
  const CancelToken cancel = currentCancel();
  for (int64_t p = from; p < to; p += kStep) {
    if (cancel.isCancelled()) return std::nullopt;
    scanRecords(automaton, bytes, p, std::min(p + kStep, to), at, onRecord);
  }
  r.tail = at.count;
  r.finalState = at.state;
  return r;
}

std::optional<StateMap> CSVFile::stateMap(int64_t from, int64_t to) const {
  const StateMaps& m = StateMaps::shared();
  const RecordAutomaton automaton = automatonOf(*this);
  const uint8_t* bytes = text().data();
  StateMap result{0, 1, 2, 3, 4};
  const CancelToken cancel = currentCancel();
  for (int64_t p = from; p < to; p += kStep) {
    if (cancel.isCancelled()) return std::nullopt;
    const uint16_t u =
        composeRange(automaton, m, bytes, p, std::min(p + kStep, to), m.identity);
    for (auto& s : result) s = m.maps[u][s];
  }
  return result;
}

CSVTable CSVFile::preview(int64_t records) const {
  const int64_t limit = std::max<int64_t>(records, 0);
  const uint8_t* bytes = text().data();
  const int64_t textCount = static_cast<int64_t>(text().size());
  const int64_t titlesEnd = titles().end;
  std::vector<int64_t> starts;
  starts.reserve(static_cast<size_t>(
      std::min(limit, (textCount - contentStart()) / 48 + 16) + 2));
  starts.push_back(contentStart());
  Widest widest;
  ScanPosition at;
  bool stopped = limit == 0;
  if (!stopped) {
    stopped = !scanRecords(automatonOf(*this), bytes, contentStart(), textCount, at,
                           [&](int64_t end, int64_t count) {
                             if (titlesEnd < end) {
                               widest.offer(count, static_cast<int64_t>(starts.size()) - 1);
                             }
                             starts.push_back(end);
                             return static_cast<int64_t>(starts.size()) - 1 < limit;
                           });
  }
  bool lastTerminated = true;
  bool isComplete = false;
  if (stopped) {
    isComplete = starts.back() == textCount && !isPartial();
  } else if (!isPartial()) {
    if (at.state == RecordState::afterCR) {
      widest.offer(at.count, static_cast<int64_t>(starts.size()) - 1);
      starts.push_back(textCount);
    }
    if (starts.back() < textCount) {
      if (static_cast<int64_t>(starts.size()) - 1 < limit) {
        widest.offer(at.count, static_cast<int64_t>(starts.size()) - 1);
        starts.push_back(textCount);
        lastTerminated = false;
        isComplete = true;
      }
    } else {
      isComplete = true;
    }
  }
  return makeTable(shared_from_this(), std::move(starts), lastTerminated,
                   RecordWidths{widest.best, widest.index}, isComplete);
}

Task<CSVTable> CSVFile::index(std::optional<int64_t> chunks, Executor& executor) const {
  return spawn(executor, [file = shared_from_this(), chunks, &executor] {
    return indexFile(file, chunks, executor);
  });
}

CSVTable CSVFile::unindexedTable() const {
  return makeTable(shared_from_this(), {contentStart()}, true, RecordWidths{}, false);
}

const CSVTable& emptyTable() {
  static const CSVTable table = CSVFile::open(std::vector<uint8_t>{})->preview(0);
  return table;
}

}  // namespace tsr
