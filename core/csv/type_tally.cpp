/*
 * Narrows a column's type by elimination: the type flags start true and can only be cleared, while
 * counts add up and widths keep their maximum. add() takes one cell, merge() folds in the tally of
 * the rows that follow, and the rest reads the outcome. The first currency seen is kept, so
 * merging must follow row order.
 */
#include "core/csv/type_tally.h"

#include <algorithm>
#include <cmath>

namespace tsr {
namespace {

// The one order both readings do not share, if there is one.
std::optional<DateOrder> singleOrder(bool dayMonth, bool monthDay) {
  if (dayMonth == monthDay) return std::nullopt;
  return dayMonth ? DateOrder::dayMonth : DateOrder::monthDay;
}

}  // namespace

void TypeTally::add(const CellClass& c) {
  if (c.blank) return;
  integerWidth = std::max(integerWidth, c.integerWidth);
  fractionWidth = std::max(fractionWidth, c.fractionWidth);
  // A missing cell can widen the column, but it counts as no value and rules out no type.
  if (c.missing) return;

  ++values;
  if (c.isoCode) ++codes;
  if (c.number) {
    if (c.exponent) ++exponents;
    if (c.fraction) {
      ++fractions;
      if (c.digits <= 5) ++shortFractions;
    }
    if (c.currency != CurrencySymbol::none) {
      ++symbols;
      if (currency == CurrencySymbol::none) currency = c.currency;
      else if (c.currency != currency) number = false;
    }
  } else {
    number = false;
  }
  // An infinite cell leaves percent standing even when it is no percent itself.
  if (!c.percent && !std::isinf(c.key)) percent = false;
  if (!c.boolean) boolean = false;

  if (c.date) return;
  if (c.dayMonthForm) {
    sawDayMonthForm = true;
    if (!c.dayMonthFits) dayMonth = false;
    if (!c.monthDayFits) monthDay = false;
    // 13/02 clears monthDay and a later 02/13 clears dayMonth; with no order left, the column is
    // no date.
    if (!dayMonth && !monthDay) date = false;
  } else {
    date = false;
  }
}

void TypeTally::merge(const TypeTally& t) {
  values += t.values;
  exponents += t.exponents;
  fractions += t.fractions;
  shortFractions += t.shortFractions;
  symbols += t.symbols;
  codes += t.codes;
  integerWidth = std::max(integerWidth, t.integerWidth);
  fractionWidth = std::max(fractionWidth, t.fractionWidth);
  if (t.currency != CurrencySymbol::none) {
    if (currency == CurrencySymbol::none) currency = t.currency;
    else if (t.currency != currency) number = false;
  }
  number = number && t.number;
  date = date && t.date;
  boolean = boolean && t.boolean;
  dayMonth = dayMonth && t.dayMonth;
  monthDay = monthDay && t.monthDay;
  percent = percent && t.percent;
  sawDayMonthForm = sawDayMonthForm || t.sawDayMonthForm;
  // Each side alone may have kept one order, such as dayMonth here and monthDay in t; only
  // together do they rule out the date.
  if (sawDayMonthForm && !dayMonth && !monthDay) date = false;
}

ColumnType TypeTally::decidedType() const {
  if (values == 0) return ColumnType::empty;
  // The order settles cells that fit several types: number wins over date, and date over boolean.
  if (number) return ColumnType::number;
  if (date) return ColumnType::date;
  if (boolean) return ColumnType::boolean;
  return ColumnType::text;
}

std::optional<DateOrder> TypeTally::decidedOrder() const {
  if (decidedType() != ColumnType::date || !sawDayMonthForm) return std::nullopt;
  return singleOrder(dayMonth, monthDay);
}

bool TypeTally::isAmbiguous() const {
  return decidedType() == ColumnType::date && sawDayMonthForm && dayMonth && monthDay;
}

ColumnTypeInfo::ColumnTypeInfo(const TypeTally& tally, ColumnType type) : type(type) {
  if (type != ColumnType::date || !tally.sawDayMonthForm) return;
  decidedOrder = singleOrder(tally.dayMonth, tally.monthDay);
  ambiguous = tally.dayMonth && tally.monthDay;
}

}  // namespace tsr
