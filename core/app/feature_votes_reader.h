#pragma once

// Readers of the votes service's replies: pure, never throwing; every
// unreadable list is a failure, every unreadable vote reply falls back to
// what was asked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/app/feature_item.h"
#include "core/app/feature_votes_transport.h"
#include "core/foundation/json.h"

namespace tsr {

inline constexpr size_t kFeatureListCap = 1024 * 1024;
inline constexpr size_t kVoteReplyCap = 64 * 1024;

// What the service holds for one feature after a vote.
struct ConfirmedVote {
  bool voted = false;
  int64_t votes = 0;
  bool operator==(const ConfirmedVote&) const = default;
};

using FeatureListResult = std::variant<std::vector<FeatureItem>, FeatureVotesFailure>;
using VoteReplyResult = std::variant<ConfirmedVote, FeatureVotesFailure>;

// A body past kFeatureListCap, or one that is not UTF-8 JSON, is a server failure.
FeatureListResult parseFeatureList(const FeatureVotesReply& reply);
// None for an object without a string "id" and "title", and for the ids
// "", "." and "..", which cannot stand as one path segment.
std::optional<FeatureItem> parseFeatureItem(const Json& object);
// A body past kVoteReplyCap is read as no body.
VoteReplyResult parseVoteReply(const FeatureVotesReply& reply, bool asked, bool heldVoted,
                               int64_t heldVotes);

// A JSON number that is whole and within int64 (5 and 5.0, not 1.5 or
// 1e30), as the platform reads an integer; none otherwise.
std::optional<int64_t> wholeJsonNumber(const Json& value);

}  // namespace tsr
