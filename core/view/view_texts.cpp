/*
 * Turns view steps, counts and selection sums into short display texts. Counts go through one ICU
 * helper, while the decimals of the selection summary are left to Formats::text. Words and
 * symbols, the latter written as UTF-8 byte escapes, are joined around the numbers, so the locale
 * changes the number parts alone.
 */
#include "core/view/view_texts.h"

#include <unicode/numberformatter.h>

#include <cmath>
#include <variant>

#include "core/view/number_display.h"
#include "core/view/selection_summary.h"
#include "core/view/selection_sum.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr {
namespace {

namespace number = icu::number;

// The flag integer picks whether whole or value is formatted. An ICU error or an empty text gives
// whole in plain ungrouped digits instead, so the result is never empty.
std::string formatted(const number::LocalizedNumberFormatter& format, double value, bool integer, int64_t whole) {
  UErrorCode status = U_ZERO_ERROR;
  const number::FormattedNumber done = integer ? format.formatInt(whole, status) : format.formatDouble(value, status);
  std::string out;
  if (U_SUCCESS(status)) {
    const icu::UnicodeString text = done.toTempString(status);
    if (U_SUCCESS(status)) text.toUTF8String(out);
  }
  return out.empty() ? std::to_string(whole) : out;
}

// A whole number in the locale's integer style (grouped as the locale groups).
std::string integerText(int64_t value, const icu::Locale& locale) {
  return formatted(number::NumberFormatter::withLocale(locale), 0, true, value);
}

}  // namespace

std::string noticeText(DateOrder order) {
  return std::string("Dates read as ") + (order == DateOrder::dayMonth ? "day/month" : "month/day") + " \xC2\xB7 switch";
}

std::string ViewChip::columnName(int64_t column, const std::vector<std::string>& names) {
  // A name within range is returned even when it is empty; only a position outside the list gets
  // the numbered form.
  if (column >= 0 && column < static_cast<int64_t>(names.size())) return names[static_cast<size_t>(column)];
  return "Column " + std::to_string(column + 1);
}

std::string ViewChip::labelFor(const ViewStep& step, const std::vector<std::string>& names,
                               const ValueOrder& valueOrder) {
  if (const auto* sort = std::get_if<ViewStep::Sort>(&step.step)) {
    return columnName(sort->column, names) + " " + (sort->ascending ? "\xE2\x86\x91" : "\xE2\x86\x93");
  }
  if (const auto* hide = std::get_if<ViewStep::Hide>(&step.step)) return "Hidden: " + columnName(hide->column, names);
  const Filter& filter = std::get<Filter>(step.step);
  const std::string name = columnName(filter.column, names);
  if (const auto* c = std::get_if<Filter::Condition>(&filter.mode)) {
    const std::string comparison(rawValue(c->comparison));
    switch (c->comparison) {
      // These two comparisons take no operand, so a value stored with the condition is not shown.
      case Comparison::isEmpty:
      case Comparison::isNotEmpty: return name + " " + comparison;
      case Comparison::between: return name + " " + c->value + " to " + c->second.value_or(std::string());
      default: return name + " " + comparison + " " + c->value;
    }
  }
  const auto& texts = std::get<Filter::Values>(filter.mode).texts;
  // Tested before the ordering, so valueOrder is asked about two texts at most; from three on, the
  // label needs only their number.
  if (texts.size() > 2) return name + ": " + std::to_string(texts.size()) + " values";
  std::vector<std::string> values(texts.begin(), texts.end());
  if (!values.empty() && valueOrder) values = valueOrder(values, filter.column);
  std::string label = name + ": ";
  for (size_t i = 0; i < values.size(); ++i) label += (i ? ", " : "") + values[i];
  return label;
}

std::string ViewState::countText(int64_t count, const icu::Locale& locale) {
  // 999,999 is still written in full. 1,234,567 is divided to 1.234567 and shown in English as
  // 1.2M, and 1,000,000 as 1.0M, since the fraction digit is fixed.
  if (count > 999'999) {
    const auto format = number::NumberFormatter::withLocale(locale).precision(number::Precision::fixedFraction(1));
    return formatted(format, static_cast<double>(count) / 1'000'000.0, false, count) + "M";
  }
  return integerText(count, locale);
}

std::string SelectionSummary::decimalText(double value, int least, int most, const icu::Locale& locale) {
  return Formats::text(value, least, most, locale);
}

std::string SelectionSummary::summingText(int64_t cells, const icu::Locale& locale) {
  return "Summing " + integerText(cells, locale) + " cells\xE2\x80\xA6";
}

std::optional<SelectionSummary> SelectionSummary::of(const ViewEngine::Sum& sum, const icu::Locale& locale) {
  const int64_t n = sum.numbers;
  // A single number would be its own sum and average, so a summary starts at two.
  if (n < 2) return std::nullopt;
  SelectionSummary summary;
  summary.count = n;
  summary.text = integerText(n, locale) + " numbers";
  const double infinity = HUGE_VAL;
  // Infinities of both signs add up to no number, so the text says so and sum and average are not
  // set.
  if (sum.positive && sum.negative) {
    summary.text += " \xC2\xB7 no sum (\xE2\x88\x9E and -\xE2\x88\x9E)";
  } else if (sum.positive || sum.negative) {
    // With infinities of one sign the finite numbers cannot change the sum, and dividing by n
    // leaves it infinite, so one value serves for both results.
    const std::string sign = sum.positive ? "\xE2\x88\x9E" : "-\xE2\x88\x9E";
    summary.text += " \xC2\xB7 Sum " + sign + " \xC2\xB7 Average " + sign;
    summary.sum = summary.average = sum.positive ? infinity : -infinity;
  } else {
    // The compensation is added to the total before the division, so the average includes it too.
    const double s = sum.total + sum.compensation;
    const double a = s / static_cast<double>(n);
    const std::string percent = sum.plain ? "" : "%";
    // The sum has a fixed number of fraction digits, held within 0 to 6: decimals of 9 gives 6.
    // The average has up to two, so 1, 2 and 4 with no decimals read in English as Sum 7 and
    // Average 2.33.
    const int digits = static_cast<int>(std::clamp<int64_t>(sum.decimals, 0, 6));
    summary.text += " \xC2\xB7 Sum " + decimalText(s, digits, digits, locale) + percent;
    summary.text += " \xC2\xB7 Average " + decimalText(a, 0, 2, locale) + percent;
    summary.sum = s;
    summary.average = a;
  }
  return summary;
}

}  // namespace tsr
