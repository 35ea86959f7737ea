#include "core/document/title_path.h"

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr RawValueTable<TitlePathVia, 2> kVias{{
    {TitlePathVia::hover, "hover"},
    {TitlePathVia::click, "click"},
}};
static_assert(casesOf(kVias) == kAllTitlePathVias);

}  // namespace

std::string_view rawValue(TitlePathVia via) { return rawValueIn(kVias, via); }

std::optional<TitlePathVia> titlePathViaFromRawValue(std::string_view raw) {
  return valueIn(kVias, raw);
}

}  // namespace tsr
