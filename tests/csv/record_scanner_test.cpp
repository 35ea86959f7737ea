/*
 * Holds the block-based record scan and the precomputed state maps to the results of a plain
 * automaton. The first test runs both over the same ranges of generated text from each start state
 * and compares record ends, delimiter counts and the final state. The others check stopping early
 * and the table of maps that composing a range relies on.
 */
#include "core/csv/record_scanner.h"

#include <gtest/gtest.h>

#include "tests/support/csv_fixtures.h"

namespace tsr {
namespace {

using testing::generatedCSV;
using testing::openText;
using testing::plainScan;

// The fast scan and the state maps must read every range exactly as the plain
// automaton does, from every start state, wherever the range starts and ends
// relative to the 64-byte blocks.
TEST(RecordScanner, AgreesWithThePlainAutomatonOnEveryRangeAndState) {
  for (uint64_t seed : {1, 2, 3}) {
    auto file = openText(generatedCSV(seed, 3000));
    const CSVFile& f = *file;
    const RecordAutomaton automaton(CSVFile::transitions().data(), f.classes().data());
    const int64_t size = static_cast<int64_t>(f.text().size());
    // Steps of 7 put the starts at varied offsets within the first three 64-byte blocks, and the
    // lengths fall just below, on and just above one block.
    for (int64_t from = 0; from < 140; from += 7) {
      for (int64_t to : {from, from + 1, from + 63, from + 64, from + 65, from + 200, size}) {
        to = std::min(to, size);
        for (uint8_t state = 0; state < 5; ++state) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " [" << from << ", " << to
                                          << ") state " << int(state));
          auto plain = plainScan(f, from, to, state);
          std::vector<int64_t> ends, counts;
          // The position goes in with the start state and no delimiters counted, and comes out
          // with the final state and the count of the record still open at the end of the range.
          ScanPosition at{state, 0};
          EXPECT_TRUE(scanRecords(automaton, f.text().data(), from, to, at,
                                  [&](int64_t end, int64_t count) {
                                    ends.push_back(end);
                                    counts.push_back(count);
                                    return true;
                                  }));
          EXPECT_EQ(ends, plain.ends);
          EXPECT_EQ(counts, plain.counts);
          EXPECT_EQ(at.count, plain.tail);
          EXPECT_EQ(at.state, plain.finalState);

          const StateMaps& maps = StateMaps::shared();
          // Folding the range from the identity map yields one map index that answers for all five
          // start states, so no start state is passed in.
          const uint16_t u =
              composeRange(automaton, maps, f.text().data(), from, to, maps.identity);
          EXPECT_EQ(maps.maps[u][state], plain.finalState);
        }
      }
    }
  }
}

TEST(RecordScanner, StopsRightAfterTheRecordThatAsksToStop) {
  auto file = openText("a,b\nc\r\nd\re\n");
  const RecordAutomaton automaton(CSVFile::transitions().data(), file->classes().data());
  std::vector<int64_t> ends;
  ScanPosition at;
  // The callback returns false at its second record, which makes the scan return false too. That
  // record ends at 7, after the whole CRLF, and the bare CR behind it is never reported.
  EXPECT_FALSE(scanRecords(automaton, file->text().data(), 0,
                           static_cast<int64_t>(file->text().size()), at,
                           [&](int64_t end, int64_t) {
                             ends.push_back(end);
                             return ends.size() < 2;
                           }));
  EXPECT_EQ(ends, (std::vector<int64_t>{4, 7}));
}

TEST(StateMaps, HoldEveryMapOnceWithComposeFollowingTheAutomaton) {
  const StateMaps& m = StateMaps::shared();
  ASSERT_EQ(m.maps.size(), 28u);
  EXPECT_EQ(m.identity, 0);
  EXPECT_EQ(m.maps[0], (StateMap{0, 1, 2, 3, 4}));
  ASSERT_EQ(m.compose.size(), 28u * 8);
  const auto& t = CSVFile::transitions();
  for (size_t i = 0; i < m.maps.size(); ++i) {
    for (size_t j = i + 1; j < m.maps.size(); ++j) EXPECT_NE(m.maps[i], m.maps[j]);
    for (int c = 0; c < 5; ++c) {
      const StateMap& next = m.maps[m.compose[i * 8 + c]];
      // A transition keeps the next state in its low three bits. Composing map i with class c must
      // therefore send s to the state reached from maps[i][s] on c.
      for (int s = 0; s < 5; ++s) EXPECT_EQ(next[s], t[m.maps[i][s] * 8 + c] & 7) << i << " " << c;
    }
    // Rows are 8 wide though only five classes exist, and the spare entries stay 0.
    for (int c = 5; c < 8; ++c) EXPECT_EQ(m.compose[i * 8 + c], 0);
  }
}

}  // namespace
}  // namespace tsr
