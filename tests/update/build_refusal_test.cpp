/*
 * Holds one table of refusals and their texts against the shared list, so order, value-to-text and
 * text-to-value are checked from the same rows. Texts that differ from a row by case, space,
 * punctuation or an extra character must parse to nothing.
 */
#include "core/update/build_refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tsr {
namespace {

// The fixed order and words that cross the installer's socket and reach
// telemetry.
const std::pair<BuildRefusal, const char*> kTable[] = {
    {BuildRefusal::network, "network"},
    {BuildRefusal::httpStatus, "http_status"},
    {BuildRefusal::badHash, "bad_hash"},
    {BuildRefusal::badDMG, "bad_dmg"},
    {BuildRefusal::noApp, "no_app"},
    {BuildRefusal::wrongApp, "wrong_app"},
    {BuildRefusal::badSignature, "bad_signature"},
    {BuildRefusal::notNotarized, "not_notarized"},
    {BuildRefusal::notNewer, "not_newer"},
    {BuildRefusal::notWritable, "not_writable"},
    {BuildRefusal::installFailed, "install_failed"},
    {BuildRefusal::helperUnavailable, "helper_unavailable"},
};

TEST(BuildRefusal, AllCasesInTheirFixedOrderWithTheirRawValues) {
  // Fatal on purpose: the loop indexes kTable by positions in the list, so a longer list would
  // read past the table.
  ASSERT_EQ(kAllBuildRefusals.size(), std::size(kTable));
  for (size_t i = 0; i < kAllBuildRefusals.size(); ++i) {
    SCOPED_TRACE(kTable[i].second);
    EXPECT_EQ(kAllBuildRefusals[i], kTable[i].first);
    EXPECT_EQ(rawValue(kAllBuildRefusals[i]), kTable[i].second);
    EXPECT_EQ(buildRefusalFromRawValue(kTable[i].second), kTable[i].first);
  }
}

TEST(BuildRefusal, FromRawValueMatchesTheWholeTextExactly) {
  for (const char* text : {"Network", "bad-dmg", "bad_dmg ", " network", "", "BAD_HASH",
                           "helper_unavailable\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(buildRefusalFromRawValue(text), std::nullopt);
  }
  // The length 8 keeps the NUL after the seven letters; a parser stopping at it would see
  // "network" and accept.
  EXPECT_EQ(buildRefusalFromRawValue(std::string("network\0", 8)), std::nullopt);
}

}  // namespace
}  // namespace tsr
