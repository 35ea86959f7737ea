/*
 * Turns raw replies into a feature list, a confirmed vote or a failure cause. Both readers judge
 * the HTTP status first and the body size next, and parse only after that. They differ in
 * strictness: a list with a broken frame fails as a whole, while a vote reply with a good status
 * succeeds and has its gaps filled from what was asked and held before.
 */
#include "core/app/feature_votes_reader.h"

#include <cmath>

namespace tsr {

namespace {

std::optional<FeatureVotesFailure> statusFailure(long status, FeatureVotesFailure onTooMany) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // Has to come before the 4xx test, which would take 429 as rejected. The list reader passes
  // server here and the vote reader limit; 404 gives rejected, while 301 and 500 both give server.
  if (status == 429) return onTooMany;
  if (status >= 400 && status <= 499) return FeatureVotesFailure::rejected;
  return FeatureVotesFailure::server;
}

// A top-level object or array only; invalid UTF-8 fails the parse.
std::optional<Json> parseBody(const std::string& body) {
  std::optional<Json> json = parseJson(body);
  if (!json || !(json->is_object() || json->is_array())) return std::nullopt;
  return json;
}

}  // namespace

std::optional<int64_t> wholeJsonNumber(const Json& value) {
  if (auto whole = jsonInt64(value)) return whole;
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  // 2^63 is the first double past the range; -2^63 itself is in it.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  // The range was tested first because casting a double outside int64 is undefined.
  return static_cast<int64_t>(d);
}

std::optional<FeatureItem> parseFeatureItem(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = object.find("id");
  auto title = object.find("title");
  if (id == object.end() || !id->is_string() || title == object.end() || !title->is_string()) {
    return std::nullopt;
  }
  FeatureItem item;
  item.id = id->get<std::string>();
  if (item.id.empty() || item.id == "." || item.id == "..") return std::nullopt;
  item.title = title->get<std::string>();
  // The optional fields never reject an item: an unknown stage reads as open, and votes of -4 or
  // 1.5 read as 0.
  if (auto stage = object.find("stage"); stage != object.end() && stage->is_string()) {
    item.stage = featureStageFromRawValue(stage->get_ref<const std::string&>())
                     .value_or(FeatureStage::open);
  }
  if (auto votes = object.find("votes"); votes != object.end()) {
    item.votes = std::max<int64_t>(0, wholeJsonNumber(*votes).value_or(0));
  }
  if (auto voted = object.find("voted"); voted != object.end() && voted->is_boolean()) {
    item.voted = voted->get<bool>();
  }
  return item;
}

FeatureListResult parseFeatureList(const FeatureVotesReply& reply) {
  if (auto failure = statusFailure(reply.status, FeatureVotesFailure::server)) return *failure;
  if (reply.body.size() > kFeatureListCap) return FeatureVotesFailure::server;
  std::optional<Json> json = parseBody(reply.body);
  if (!json || !json->is_object()) return FeatureVotesFailure::server;
  auto features = json->find("features");
  if (features == json->end() || !features->is_array()) return FeatureVotesFailure::server;
  std::vector<FeatureItem> items;
  for (const Json& element : *features) {
    // An element that is no object fails the whole list, while an object without a usable id or
    // title is only left out.
    if (!element.is_object()) return FeatureVotesFailure::server;
    if (auto item = parseFeatureItem(element)) items.push_back(std::move(*item));
  }
  return items;
}

VoteReplyResult parseVoteReply(const FeatureVotesReply& reply, bool asked, bool heldVoted,
                               int64_t heldVotes) {
  if (auto failure = statusFailure(reply.status, FeatureVotesFailure::limit)) return *failure;
  std::optional<Json> json;
  if (reply.body.size() <= kVoteReplyCap) json = parseBody(reply.body);
  if (json && !json->is_object()) json.reset();
  ConfirmedVote confirmed{asked, 0};
  std::optional<int64_t> votes;
  if (json) {
    if (auto voted = json->find("voted"); voted != json->end() && voted->is_boolean()) {
      confirmed.voted = voted->get<bool>();
    }
    if (auto count = json->find("votes"); count != json->end()) votes = wholeJsonNumber(*count);
  }
  // With a vote asked for and {false, 7} held, an unreadable body gives {true, 8}. A body that
  // only says voted is false gives {false, 7}, as nothing changed.
  confirmed.votes = votes ? std::max<int64_t>(0, *votes)
                          : shiftedCount(heldVotes, confirmed.voted, heldVoted);
  return confirmed;
}

}  // namespace tsr
