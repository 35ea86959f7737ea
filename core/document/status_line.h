#pragma once

// The bottom line of a document window: the row count, the draft's state and
// how the file is encoded and separated, with the formatters other places
// reuse, and the elapsed-time measure of timed telemetry properties.

#include <unicode/locid.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/csv/dialect.h"
#include "core/document/document_values.h"
#include "core/foundation/date.h"

namespace tsr {

struct StatusLine {
  std::string rows;
  std::string draft;
  std::string dialect;

  bool operator==(const StatusLine&) const = default;

  // What decides the draft text, in the order it is checked.
  struct DraftFacts {
    bool isResult = false;
    bool isUntitled = false;
    bool hasMinimumSize = false;  // a new sheet rather than pasted text
    bool hasDraft = false;
  };

  // The count with the locale's grouping, then " row" for exactly 1 and
  // " rows" otherwise: "1,234 rows" in en_US, "1.234 rows" in de_DE.
  static std::string rowsText(int64_t count, const icu::Locale& locale);
  // Encoding, delimiter and line ending joined by " · ", e.g.
  // "UTF-8 · comma · CRLF".
  static std::string dialectText(const Dialect& dialect);
  // "Draft saved <time> · original untouched", "Pasted · not saved to a
  // file", "New sheet · not saved to a file" or "No changes"; `time` is the
  // clock text of when the draft was saved.
  static std::string draftText(const DraftFacts& facts, std::string_view time);

  // "Empty sheet", "No changes" and no dialect: nothing else is looked at.
  static StatusLine emptySheet();
  // The rows and dialect texts of a phase beside the given draft text:
  // "Reading…"; "Reading… <rows> so far" and the dialect while previewing;
  // the rows and the dialect once indexed; the error's user message and no
  // dialect when reading failed.
  static StatusLine inPhase(const DocumentPhase& phase, int64_t rowCount, const Dialect& dialect,
                            std::string draft, const icu::Locale& locale);
};

// The whole number with the locale's grouping (the integer format style).
std::string integerText(int64_t value, const icu::Locale& locale);

// Hours and minutes of a date in the current time zone, 24-hour, ASCII
// digits: "09:05".
std::string clockText(Date date);

// Whole milliseconds from `since` to `now` on the monotonic clock, rounded to
// nearest with halves away from zero; negative when `since` lies ahead.
int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point since,
                            std::chrono::steady_clock::time_point now);
int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point since);

}  // namespace tsr
