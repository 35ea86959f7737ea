#include "core/view/number_kinds.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<NumberKind, 5> kKinds{{
    {NumberKind::money, "money"},
    {NumberKind::price, "price"},
    {NumberKind::count, "count"},
    {NumberKind::scientific, "scientific"},
    {NumberKind::asWritten, "as_written"},
}};
static_assert(casesOf(kKinds) == kAllNumberKinds);

}  // namespace

std::string_view rawValue(NumberKind kind) { return rawValueIn(kKinds, kind); }

std::optional<NumberKind> numberKindFromRawValue(std::string_view raw) {
  return valueIn(kKinds, raw);
}

}  // namespace tsr
