#pragma once

// The values of the feature votes: what the service lists and how a request
// to it can fail.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsr {

enum class FeatureStage { open, planned, building, shipped };
// "open", "planned", "building", "shipped"; and back, matched exactly.
std::string_view rawValue(FeatureStage stage);
std::optional<FeatureStage> featureStageFromRawValue(std::string_view raw);
inline constexpr std::array<FeatureStage, 4> allFeatureStages = {
    FeatureStage::open, FeatureStage::planned, FeatureStage::building, FeatureStage::shipped};

// The "cause" of the failure events: "network", "limit", "server", "rejected".
enum class FeatureVotesFailure { network, limit, server, rejected };
std::string_view rawValue(FeatureVotesFailure failure);

struct FeatureItem {
  std::string id;
  std::string title;
  FeatureStage stage = FeatureStage::open;
  int64_t votes = 0;  // never below 0
  bool voted = false;

  bool operator==(const FeatureItem&) const = default;
};

// A count with one vote added and/or one taken away, never past INT64_MAX
// (the service may send the largest integer) and never below 0.
int64_t shiftedCount(int64_t votes, bool plusOne, bool minusOne);

}  // namespace tsr
