/*
 * Builds the two kinds of filter, so that a condition made here does not test equality against an
 * empty text, and names a filter by its kind.
 */
#include "core/view/filter.h"

namespace tsr {

Filter Filter::condition(int64_t column, Comparison comparison, std::string value,
                         std::optional<std::string> second) {
  // The rewrite drops a given second operand too. Other comparisons keep an empty value as it is.
  if (value.empty() && (comparison == Comparison::equal || comparison == Comparison::notEqual)) {
    const Comparison test = comparison == Comparison::equal ? Comparison::isEmpty : Comparison::isNotEmpty;
    return Filter(column, Condition{test, std::string(), std::nullopt});
  }
  return Filter(column, Condition{comparison, std::move(value), std::move(second)});
}

Filter Filter::values(int64_t column, std::set<std::string> texts) {
  // Emplaced in place: a temporary variant here trips a false uninitialised
  // warning in g++ 12.
  Filter filter;
  filter.column = column;
  filter.mode.emplace<Values>(Values{std::move(texts)});
  return filter;
}

std::string_view Filter::eventName() const {
  if (const auto* c = std::get_if<Condition>(&mode)) return tsr::eventName(c->comparison);
  return "in";
}

}  // namespace tsr
