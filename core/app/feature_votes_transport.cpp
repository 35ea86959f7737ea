/*
 * Builds the HTTP request for a list or vote call, hands it to the shared session and reduces the
 * answer to status and body. Nothing after the await reads a member, and the local session pointer
 * keeps the session alive until the reply is in.
 */
#include "core/app/feature_votes_transport.h"

#include "core/app/feature_votes_reader.h"
#include "core/foundation/raw_value_table.h"

namespace tsr {

namespace {

constexpr RawValueTable<FeatureVotesMethod, 3> kMethods{{
    {FeatureVotesMethod::get, "GET"},
    {FeatureVotesMethod::put, "PUT"},
    {FeatureVotesMethod::delete_, "DELETE"},
}};

}  // namespace

std::string_view rawValue(FeatureVotesMethod method) { return rawValueIn(kMethods, method); }

Task<std::optional<FeatureVotesReply>> URLSessionFeatureVotesTransport::send(
    FeatureVotesMethod method, std::string url, std::optional<std::string> bearer) {
  HttpRequest request;
  request.method = std::string(rawValue(method));
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"}};
  // Without a token the header is left out altogether, so the list can still be asked for.
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  request.timeoutSeconds = kTimeoutSeconds;
  // The same caps that the readers test against the body size.
  request.replyCap = method == FeatureVotesMethod::get ? kFeatureListCap : kVoteReplyCap;
  std::shared_ptr<HttpTransport> session = session_;
  Task<std::optional<HttpReply>> sent = session->send(std::move(request));
  std::optional<HttpReply> reply = co_await sent;
  if (!reply) co_return std::nullopt;
  // An uncapped body is dropped; the readers take an empty one as unreadable.
  if (!reply->bodyReadable) reply->body.clear();
  co_return FeatureVotesReply{reply->status, std::move(reply->body)};
}

}  // namespace tsr
