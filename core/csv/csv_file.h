#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/csv/csv_sniffer.h"
#include "core/csv/dialect.h"
#include "core/csv/record_automaton.h"
#include "core/csv/record_index.h"
#include "core/csv/utf16_transcoder.h"
#include "core/foundation/task.h"
#include "core/platform/byte_buffer.h"

namespace tsr {

// One CSV or TSV file as the core reads it: mapped bytes, the text all
// scanners read, the detected dialect and title lines. Immutable; shared by
// reference between threads.
class CSVFile : public std::enable_shared_from_this<CSVFile> {
 public:
  // Maps the file and detects its dialect; throws AppError io when it cannot
  // be read.
  static std::shared_ptr<const CSVFile> open(const std::filesystem::path& location);
  // Opens bytes in memory; never fails.
  static std::shared_ptr<const CSVFile> open(Bytes data);
  static std::shared_ptr<const CSVFile> open(std::vector<uint8_t> data);
  // A result tab's file: comma, double quote, LF, header, UTF-8; nothing is examined.
  static std::shared_ptr<const CSVFile> openResult(const std::filesystem::path& location);
  // The same over bytes in memory (a result just written); never fails.
  static std::shared_ptr<const CSVFile> openResult(Bytes data);

  // Detects byte-order mark, encoding, dialect and title lines.
  explicit CSVFile(Bytes original);

  static const TransitionTable& transitions() { return recordTransitions(); }
  static ByteClasses byteClasses(uint8_t delimiter, uint8_t quote) {
    return tsr::byteClasses(delimiter, quote);
  }

  // For a partial file, a complete one (the whole UTF-16 content transcoded,
  // dialect and titles kept); nullptr when the calling task is cancelled
  // (currentCancel). A complete file returns itself (or, when no shared
  // pointer owns it, a copy sharing its buffers).
  std::shared_ptr<const CSVFile> completed() const;

  const Bytes& original() const { return original_; }
  // The bytes scanners read (the same buffer as original() unless UTF-16).
  const Bytes& textBuffer() const { return text_; }
  std::span<const uint8_t> text() const { return text_->span(); }
  int64_t contentStart() const { return contentStart_; }
  const ByteClasses& classes() const { return classes_; }
  const Dialect& dialect() const { return dialect_; }
  const TitleLines& titles() const { return titles_; }
  bool isPartial() const { return isPartial_; }
  int64_t byteCount() const { return original_->size(); }

  // --- Record index (record_index.cpp; the parallel index is a RecordIndexer's).

  // The first `records` records (negative counts as 0), scanned at once on
  // the calling thread.
  CSVTable preview(int64_t records) const;
  // Every record, scanned in parallel ranges on the background pool; absent
  // chunks means one range per usable processor (at least 256 KiB each).
  // Never fails: cancelling the caller gives unindexedTable().
  // The chunks run on the executor (the process's compute pool by default).
  Task<CSVTable> index(std::optional<int64_t> chunks = std::nullopt,
                       Executor& executor = ThreadPool::shared()) const;
  // The records of text [from, to) from a start state; nullopt when cancelled.
  std::optional<ChunkRecords> scanChunk(int64_t from, int64_t to, uint8_t state) const;
  // The state map of text [from, to); nullopt when cancelled.
  std::optional<StateMap> stateMap(int64_t from, int64_t to) const;
  // The table of a cancelled indexing: no records, not complete.
  CSVTable unindexedTable() const;

  // --- Detection steps under the names the rest of the core knows; the
  // work is the EncodingDetector's, the UTF16Transcoder's and the CSVSniffer's.

  static bool looksLikeUTF8(const uint8_t* bytes, int64_t count);
  using Head = UTF16Transcoder::Head;
  static Head transcodeHead(const uint8_t* bytes, int64_t count, bool bigEndian);
  static std::optional<std::vector<uint8_t>> transcodeAll(const uint8_t* bytes, int64_t count,
                                                          bool bigEndian);
  static std::pair<Dialect, TitleLines> sniff(std::span<const uint8_t> text, int64_t count,
                                              int64_t start, Dialect::Encoding encoding,
                                              bool hasBOM);
  static SampleRecords sampleRecords(std::span<const uint8_t> text, int64_t from, int64_t to,
                                     int64_t end, uint8_t delimiter, uint8_t quote);
  static int64_t titleLineCount(std::span<const uint8_t> text, const SampleRecords& records,
                                const Dialect& dialect);
  static bool isNumberLike(std::string_view field);

 private:
  struct Parts {
    Bytes original;
    Bytes text;
    int64_t contentStart = 0;
    Dialect dialect;
    TitleLines titles;
    bool isPartial = false;
  };
  explicit CSVFile(Parts parts);

  Bytes original_;
  Bytes text_;
  int64_t contentStart_ = 0;
  ByteClasses classes_{};
  Dialect dialect_;
  TitleLines titles_;
  bool isPartial_ = false;
};

}  // namespace tsr
