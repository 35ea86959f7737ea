#pragma once

#include <filesystem>

#include "core/drafts/csv_writer_output.h"
#include "core/drafts/draft_info.h"

namespace tsr {

class CSVTable;
class Overlay;

// One draft: its record and its folder, whose name is the record's id.
struct Draft {
  DraftInfo info;
  std::filesystem::path folder;

  std::filesystem::path baseURL() const { return folder / "base.csv"; }
  std::filesystem::path workingCopyURL() const { return folder / "working.csv"; }
  std::filesystem::path journalURL() const { return folder / "journal.jsonl"; }

  // Replaces working.csv with the writer's output of the table under the
  // overlay, atomically: on failure the previous working copy stays. Throws
  // AppError io.
  void writeWorkingCopy(const CSVWriter::Output& output) const;
  // The same for the table under its overlay, in the file's own dialect.
  void writeWorkingCopy(const CSVTable& table, const Overlay& overlay) const;

  bool operator==(const Draft&) const = default;
};

}  // namespace tsr
