#pragma once

// Shared by the view engine's tests: tables made from cells, random cells of
// many scripts and forms, and a reference of what a filter keeps, worked out
// from the decoded cell text with ICU's collator, search and normalizer
// called directly.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "core/csv/csv_table.h"
#include "core/view/column_data.h"
#include "core/view/filter.h"

namespace tsr::testing {

// A table of a header row and data rows, every field quoted. In a
// windows-1252 table a cell is stored in that code page where it can be,
// else as its UTF-8 bytes (which then read as windows-1252 characters).
CSVTable tableOfRows(const std::vector<std::vector<std::string>>& rows, bool windows1252);

// A random cell text: words in several scripts and cases, composed and
// decomposed accents, numbers, dates, yes/no words, blanks and misfits; the
// mix leans to one kind of column.
enum class CellMix { text, number, date, boolean };
std::string randomCell(std::mt19937_64& random, CellMix mix);

// The texts filters are tried with.
const std::vector<std::string>& needles();

class ReferenceFilter {
 public:
  explicit ReferenceFilter(const icu::Locale& locale);

  // Whether row `row`, whose cell reads `text`, passes the filter on a
  // column of this data; `localeOrder` reads day/month operands.
  bool passes(const Filter& filter, const std::string& text, const ColumnData& data, int64_t row,
              DateOrder localeOrder) const;

  // The collator's order of two texts: -1, 0 or 1.
  int compare(const std::string& a, const std::string& b) const;

 private:
  bool textPasses(const Filter::Condition& c, const std::string& text) const;
  bool search(Comparison comparison, const std::string& text, const std::string& needle) const;
  std::unique_ptr<icu::Collator> collator_;
};

// NFC of a UTF-8 text, through ICU's UTF-16 interface.
std::string nfc(const std::string& text);

}  // namespace tsr::testing
