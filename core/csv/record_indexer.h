#pragma once

// The parallel record index of a whole file. The text is cut into ranges;
// each range is scanned once from where its start state stops mattering,
// and only the bytes before that point wait for the ranges in front of it.
// The records never depend on how the text was cut.

#include <cstdint>
#include <memory>
#include <optional>

namespace tsr {

class CSVFile;
class CSVTable;
class Executor;

class RecordIndexer {
 public:
  // Absent chunks means one range per usable processor, at least 256 KiB each.
  // The ranges run on the executor, beside the calling thread.
  RecordIndexer(std::shared_ptr<const CSVFile> file, std::optional<int64_t> chunks,
                Executor& executor);

  // Every record, the ranges scanned in parallel. Never fails: a cancelled
  // caller gets the file's unindexedTable().
  CSVTable index() const;

 private:
  std::shared_ptr<const CSVFile> file_;
  std::optional<int64_t> chunks_;
  Executor& executor_;
};

}  // namespace tsr
