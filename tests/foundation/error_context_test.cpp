/*
 * Checks each listed ErrorContext against its text in both directions, then texts that come close
 * but must be refused.
 */
#include "core/foundation/error_context.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

TEST(ErrorContextTest, RawValuesAreTheTelemetryWords) {
  const std::pair<ErrorContext, std::string_view> cases[] = {
      {ErrorContext::open, "open"},     {ErrorContext::save, "save"},
      {ErrorContext::replace, "replace"}, {ErrorContext::paste, "paste"},
      {ErrorContext::draft, "draft"},   {ErrorContext::drop, "drop"},
      {ErrorContext::saveAs, "save_as"},
  };
  for (const auto& [context, raw] : cases) {
    EXPECT_EQ(rawValue(context), raw);
    EXPECT_EQ(errorContextFromRawValue(raw), context);
  }
  // saveAs is the one row whose text differs from its enumerator, so the C++ spelling finds
  // nothing. Matching is also case-sensitive.
  EXPECT_FALSE(errorContextFromRawValue("saveAs"));
  EXPECT_FALSE(errorContextFromRawValue("Open"));
}

}  // namespace
}  // namespace tsr
