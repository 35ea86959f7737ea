/*
 * Converts view operations and their sources to and from their text names through one table each,
 * so both directions read the same pairs, and derives a step's operation from the alternative its
 * variant holds.
 */
#include "core/view/view_step.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<ViewOp, 3> kOps{{
    {ViewOp::sort, "sort"},
    {ViewOp::filter, "filter"},
    {ViewOp::hide, "hide"},
}};

constexpr RawValueTable<ViewSource, 4> kSources{{
    {ViewSource::header, "header"},
    {ViewSource::chip, "chip"},
    {ViewSource::undo, "undo"},
    {ViewSource::headerIcon, "header_icon"},
}};

}  // namespace

std::string_view rawValue(ViewOp op) { return rawValueIn(kOps, op); }
std::optional<ViewOp> viewOpFromRawValue(std::string_view raw) { return valueIn(kOps, raw); }
std::string_view rawValue(ViewSource source) { return rawValueIn(kSources, source); }
std::optional<ViewSource> viewSourceFromRawValue(std::string_view raw) { return valueIn(kSources, raw); }

ViewOp ViewStep::op() const {
  if (std::holds_alternative<Sort>(step)) return ViewOp::sort;
  if (std::holds_alternative<Filter>(step)) return ViewOp::filter;
  // Hide is what remains once the other two are ruled out, so an alternative added to the variant
  // needs its own test above.
  return ViewOp::hide;
}

ViewStep ViewStep::filter(Filter filter) { return {std::move(filter)}; }

}  // namespace tsr
