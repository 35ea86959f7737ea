/*
 * Scans a file's text into record boundaries and builds tables from them. scanChunk lists the
 * records of a range from a known start state, while stateMap tells where every start state would
 * lead, which needs no knowledge of the text in front. preview scans in sequence up to a record
 * limit; index leaves the full scan to RecordIndexer in a task.
 */
#include "core/csv/record_index.h"

#include <algorithm>
#include <unordered_map>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/csv/record_indexer.h"
#include "core/csv/record_scanner.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"

namespace tsr {
namespace {

constexpr int64_t kStep = 0x100000;  // cancellation is polled this often

RecordAutomaton automatonOf(const CSVFile& file) {
  return RecordAutomaton(CSVFile::transitions().data(), file.classes().data());
}

// Grows the list from the identity map: each map is extended by each of the five classes, and a
// result not seen before is appended and extended in its turn. The loop ends when nothing new
// turns up.
StateMaps buildStateMaps() {
  StateMaps m;
  m.maps.push_back(StateMap{0, 1, 2, 3, 4});
  m.identity = 0;
  auto keyOf = [](const StateMap& map) {
    int key = 0;
    // States are below 5, so reading the map as base-5 digits gives distinct keys; the identity
    // 0,1,2,3,4 gives 194.
    for (uint8_t s : map) key = key * 5 + s;
    return key;
  };
  std::unordered_map<int, uint16_t> known{{keyOf(m.maps[0]), 0}};
  const auto& transitions = CSVFile::transitions();
  for (size_t i = 0; i < m.maps.size(); ++i) {
    for (int c = 0; c < 8; ++c) m.compose.push_back(0);
    for (uint8_t c = 0; c < 5; ++c) {
      StateMap next;
      // The mask drops the flags. One quote after the identity gives {2, 1, 3, 2, 2}.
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
      // One "other" byte stands for a whole run, since it leads to unquoted or quoted and further
      // ones change neither.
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
    // The first record may have begun before this range, so its count is kept apart as head for
    // the caller to add what came earlier.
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
    // u covers this step alone, so it is applied to the result so far: if 0 had led to 2 and u
    // takes 2 to 1, entry 0 becomes 1.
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
  RecordWidths widest;
  ScanPosition at;
  // onRecord can stop the scan only after a record has ended, so a limit of 0 must skip it
  // altogether.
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
    // A bare CR ends its record only when the next byte is seen; at the end of the text none
    // comes, so the record is closed here.
    if (at.state == RecordState::afterCR) {
      widest.offer(at.count, static_cast<int64_t>(starts.size()) - 1);
      starts.push_back(textCount);
    }
    // Bytes after the last line ending form an unterminated record: "a\nb" from 0 has starts 0 and
    // 2, then gets 3.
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
  return CSVTable(shared_from_this(), std::move(starts), lastTerminated, widest, isComplete);
}

Task<CSVTable> CSVFile::index(std::optional<int64_t> chunks, Executor& executor) const {
  // The task shares ownership of the file but holds the executor by reference, so the executor
  // must outlive it.
  return spawn(executor, [file = shared_from_this(), chunks, &executor] {
    return RecordIndexer(file, chunks, executor).index();
  });
}

CSVTable CSVFile::unindexedTable() const {
  return CSVTable(shared_from_this(), {contentStart()}, true, RecordWidths{}, false);
}

const CSVTable& emptyTable() {
  static const CSVTable table = CSVFile::open(std::vector<uint8_t>{})->preview(0);
  return table;
}

}  // namespace tsr
