#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/csv/csv_table.h"
#include "core/drafts/draft.h"
#include "core/drafts/edit.h"

namespace tsr {

// What a journal read gives: every edit that decoded, in file order; the
// header layout of each at the same position (header-row lines only); and how
// many lines this read moved to a rejected-lines file.
struct JournalRead {
  std::vector<Edit> edits;
  std::vector<std::optional<HeaderLayout>> layouts;
  int64_t setAside = 0;
};

// The decoder's result: `complete` when every whole line decoded, else
// `offset` is where the first line that does not decode starts.
struct DecodedLines {
  std::vector<Edit> edits;
  std::vector<std::optional<HeaderLayout>> layouts;
  int64_t offset = 0;
  bool complete = true;
};

// A draft's journal, journal.jsonl in its folder: one line per edit, appended
// under an exclusive flock that also excludes other processes, so that a
// crash at any moment leaves a journal that reads back. Everything runs on the
// caller's thread and throws AppError io; an edit with text that is not
// well-formed UTF-8 is refused with outOfRange(notText) before the file is
// touched, since replay could not read it back.
class Journal {
 public:
  explicit Journal(const Draft& draft) : path_(draft.journalURL()) {}
  explicit Journal(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  void append(const Operation& operation) const;
  void append(const Edit& edit) const;
  // With a layout the line is the header-row line, without one the plain line.
  void append(const Edit& edit, const std::optional<HeaderLayout>& layout) const;

  // Every single-cell operation of the journal's edits, in order.
  std::vector<Operation> operations() const;

  // A missing journal reads as empty and is not created. Lines from the first
  // one that does not decode are moved, byte for byte, to a rejected-lines
  // file beside the journal and cut from it.
  static JournalRead readJournal(const std::filesystem::path& at);

  // The steps, open for tests.
  static void appendLine(std::string_view line, const std::filesystem::path& to);
  // On an open, locked descriptor: cuts the bytes after the last newline.
  static void cutTornLastLine(int fd);
  static DecodedLines decodeLines(std::string_view data);
  // Appends to "rejected-<UTC stamp>.jsonl" in the journal's folder, synced.
  static void writeRejected(std::string_view bytes, const std::filesystem::path& beside);

 private:
  std::filesystem::path path_;
};

}  // namespace tsr
