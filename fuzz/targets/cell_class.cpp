// Cell classification: any bytes, in either encoding, classify without
// reading outside the cell and give a consistent class; the tally of the
// lines merged from two chunks equals the tally of all lines in order.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/csv/cell_class.h"
#include "core/csv/type_tally.h"

namespace {

// Aborts in every build type, unlike assert, which NDEBUG removes, so a broken rule always stops
// the run.
void check(bool condition) {
  if (!condition) std::abort();
}

// Compares field by field; a field added to CellClass goes unchecked here until it is listed.
bool sameClass(const tsr::CellClass& a, const tsr::CellClass& b) {
  // A key is NaN when the cell has no such value, and NaN never equals itself, so plain == would
  // report two identical classes as different.
  auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  return a.blank == b.blank && a.number == b.number && a.percent == b.percent &&
         a.missing == b.missing && same(a.key, b.key) && a.decimals == b.decimals &&
         a.date == b.date && a.dayMonthForm == b.dayMonthForm && a.dayMonthFits == b.dayMonthFits &&
         a.monthDayFits == b.monthDayFits && same(a.dateKey, b.dateKey) &&
         same(a.dayMonthKey, b.dayMonthKey) && same(a.monthDayKey, b.monthDayKey) &&
         a.boolean == b.boolean && a.exponent == b.exponent && a.fraction == b.fraction &&
         a.digits == b.digits && a.currency == b.currency && a.isoCode == b.isoCode &&
         a.integerWidth == b.integerWidth && a.fractionWidth == b.fractionWidth;
}

void checkCell(const uint8_t* data, int64_t size, bool windows1252) {
  // A copy of exactly the cell's bytes, so that ASan sees any read past it.
  std::vector<uint8_t> cell(data, data + size);
  const tsr::CellClass c(cell.data(), size, windows1252);
  // Trims spaces and tabs alone, to have a reference apart from the classifier. For "\t 12 " (5
  // bytes) kept ends at 4 and lead at 2, leaving 2 bytes. Bounding lead by kept makes the two
  // equal for an empty or all-blank cell.
  int64_t kept = size;
  while (kept > 0 && (cell[kept - 1] == ' ' || cell[kept - 1] == '\t')) --kept;
  int64_t lead = 0;
  while (lead < kept && (cell[lead] == ' ' || cell[lead] == '\t')) ++lead;
  check(c.blank == (kept == lead));
  check(c.number == !std::isnan(c.key));
  // Zero must come without a sign: 0.0 == -0.0 holds, so only signbit tells them apart.
  check(!(c.key == 0 && std::signbit(c.key)));
  check(!(c.number && (c.missing || c.date || c.dayMonthForm || c.boolean)));
  check(c.date == !std::isnan(c.dateKey));
  check(!(c.date && c.dayMonthForm));
  // The form alone is not enough: at least one of the two readings must fit, and each that fits
  // must have its key, as checked next.
  check(!c.dayMonthForm || c.dayMonthFits || c.monthDayFits);
  check(c.dayMonthFits == !std::isnan(c.dayMonthKey));
  check(c.monthDayFits == !std::isnan(c.monthDayKey));
  check(c.decimals >= 0 && c.digits >= 0 && c.integerWidth >= 0 && c.fractionWidth >= 0);
  // Both widths together can't exceed the trimmed bytes, so in the example above they sum to at
  // most 2.
  check(c.integerWidth + c.fractionWidth <= kept - lead);
  check(tsr::CellClass::textWidth(cell.data(), size, windows1252) <= kept - lead);
  // The constructor from text must equal the byte constructor followed by applyWidthRule, so c is
  // copied and widened first. Text is compared only with the reading that isn't Windows-1252.
  if (!windows1252) {
    tsr::CellClass widened = c;
    widened.applyWidthRule(cell.data(), size, false);
    const tsr::CellClass fromText(std::string_view(reinterpret_cast<const char*>(cell.data()), cell.size()));
    check(sameClass(fromText, widened));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto n = static_cast<int64_t>(size);
  checkCell(data, n, false);
  checkCell(data, n, true);

  // Lines as the cells of one column.
  std::vector<tsr::CellClass> cells;
  int64_t from = 0;
  // Runs one step past the last byte so that the end of input closes a line too: "a\nb" gives two
  // cells, "a\n" gives "a" and an empty one, and empty input gives one empty cell.
  for (int64_t i = 0; i <= n; ++i) {
    if (i == n || data[i] == '\n') {
      cells.emplace_back(data + from, i - from, false);
      from = i + 1;
    }
  }
  tsr::TypeTally whole;
  for (const auto& c : cells) whole.add(c);
  // Includes 0 and cells.size(), so merging into an empty tally and merging an empty tally are
  // both covered.
  for (size_t split = 0; split <= cells.size(); ++split) {
    tsr::TypeTally head, tail;
    for (size_t i = 0; i < cells.size(); ++i) (i < split ? head : tail).add(cells[i]);
    head.merge(tail);
    check(head == whole);
  }
  return 0;
}
