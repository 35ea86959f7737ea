/*
 * Maps stages and failure causes to fixed strings, and stage strings back to stages, through two
 * constant tables, and works out a vote count after a change. That count serves both a tap shown
 * at once and a vote reply that carries no usable number.
 */
#include "core/app/feature_item.h"

#include <limits>

#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

constexpr RawValueTable<FeatureStage, 4> kStages{{
    {FeatureStage::open, "open"},
    {FeatureStage::planned, "planned"},
    {FeatureStage::building, "building"},
    {FeatureStage::shipped, "shipped"},
}};

constexpr RawValueTable<FeatureVotesFailure, 4> kFailures{{
    {FeatureVotesFailure::network, "network"},
    {FeatureVotesFailure::limit, "limit"},
    {FeatureVotesFailure::server, "server"},
    {FeatureVotesFailure::rejected, "rejected"},
}};

}  // namespace

std::string_view rawValue(FeatureStage stage) { return rawValueIn(kStages, stage); }

std::optional<FeatureStage> featureStageFromRawValue(std::string_view raw) {
  return valueIn(kStages, raw);
}

std::string_view rawValue(FeatureVotesFailure failure) { return rawValueIn(kFailures, failure); }

int64_t shiftedCount(int64_t votes, bool plusOne, bool minusOne) {
  if (votes < 0) votes = 0;
  // One added and one taken is no change, even at the largest count.
  if (plusOne == minusOne) return votes;
  // The largest count stays as it is, because adding 1 would overflow a signed integer, which is
  // undefined.
  if (plusOne) return votes < std::numeric_limits<int64_t>::max() ? votes + 1 : votes;
  return votes > 0 ? votes - 1 : 0;
}

}  // namespace tsr
