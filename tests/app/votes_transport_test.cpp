// The votes transport and the review poster over HTTPS against a local
// server: the methods, paths and headers sent, and every status back.

#include <httplib.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "core/app/feature_votes.h"
#include "core/app/feature_votes_reader.h"
#include "core/app/review_poster.h"
#include "core/app/testimonial_form.h"
#include "core/foundation/recording_telemetry.h"
#include "support/https_server.h"

namespace tsr {
namespace {

using tsr::testing::HttpsServer;

// Each test gets its own local server, which gives the same configurable status and body on all
// routes and notes the method and raw target of each request. Tests set status and body before
// they send, then compare the reply with what the server saw.
class VotesServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    // The handler runs on the server's side while the test waits, so it takes the lock before it
    // touches the shared list. It keeps the target as sent, with its percent escapes, because a
    // decoded path would hide how an id was encoded.
    auto answer = [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard guard(lock);
      targets.push_back(q.method + " " + q.target);
      r.status = status;
      r.set_content(body, "application/json");
    };
    s.Get(R"(/v1/features/.*)", answer);
    s.Put(R"(/v1/features/.*)", answer);
    s.Delete(R"(/v1/features/.*)", answer);
    s.Post("/v1/reviews/app", answer);
    server.start();
    // Votes and reviews share one server, so the production URL builders can be used unchanged
    // with these addresses.
    addresses.votesURL = server.url("");
    addresses.reviewsURL = server.url("");
  }

  std::shared_ptr<HttpTransport> session() {
    // The server's own CA file is what lets the client verify its certificate; a transport made
    // without it is refused, as NoServerIsNoReply shows.
    return std::make_shared<CurlTransport>(server.caFile());
  }
  std::optional<FeatureVotesReply> send(FeatureVotesMethod method, const std::string& url,
                                        std::optional<std::string> bearer) {
    URLSessionFeatureVotesTransport transport(session());
    Task<std::optional<FeatureVotesReply>> sent = transport.send(method, url, std::move(bearer));
    // The transport is a local, so the wait must come before the return: it must not go away while
    // the request is still running.
    sent.wait();
    return sent.result();
  }
  std::vector<std::string> seen() {
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    std::lock_guard guard(lock);
    return targets;
  }

  HttpsServer server;
  MakerAddresses addresses = MakerAddresses::build();
  std::mutex lock;
  std::vector<std::string> targets;
  int status = 200;
  std::string body = R"({"features":[]})";
};

TEST_F(VotesServerTest, MethodsPathsAndOnlyTheirHeaders) {
  ASSERT_TRUE(send(FeatureVotesMethod::get, FeatureVotes::listURL(addresses), std::nullopt));
  // The slash and the dots of the id are escaped, so "a/../x" stays one path segment and cannot
  // climb to another route. The id ".." in the next call checks the same for a segment made only
  // of dots.
  ASSERT_TRUE(send(FeatureVotesMethod::put, FeatureVotes::voteURL("a/../x", addresses), "tok"));
  ASSERT_TRUE(send(FeatureVotesMethod::delete_, FeatureVotes::voteURL("..", addresses), "tok"));
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "GET /v1/features/tessarine",
                        "PUT /v1/features/tessarine/a%2F%2E%2E%2Fx/vote",
                        "DELETE /v1/features/tessarine/%2E%2E/vote",
                    }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].header("Authorization")) << "no token, no header at all";
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Accept"), "application/json");
    // These requests carry no body, the PUT included, so there is no type to declare.
    EXPECT_FALSE(request.header("Content-Type"));
    EXPECT_TRUE(request.body.empty());
  }
}

TEST_F(VotesServerTest, EveryStatusComesBackAsAReply) {
  const std::array<std::pair<int, FeatureVotesFailure>, 3> cases{{
      {429, FeatureVotesFailure::limit},
      {404, FeatureVotesFailure::rejected},
      {500, FeatureVotesFailure::server},
  }};
  for (const auto& [code, failure] : cases) {
    // The handler reads the status anew on each request, so one server can serve all the cases.
    status = code;
    std::optional<FeatureVotesReply> reply =
        send(FeatureVotesMethod::put, FeatureVotes::voteURL("a", addresses), "tok");
    // An HTTP error is still a reply; an empty result is kept for requests that got no answer.
    // Turning the code into a failure is left to parseVoteReply.
    ASSERT_TRUE(reply) << code;
    EXPECT_EQ(reply->status, code);
    EXPECT_EQ(std::get<FeatureVotesFailure>(parseVoteReply(*reply, true, false, 0)), failure);
  }
  status = 200;
  // One byte past the cap is the smallest body that must be dropped. The reply itself still
  // arrives, with an empty body.
  body = std::string(kVoteReplyCap + 1, ' ');
  std::optional<FeatureVotesReply> big =
      send(FeatureVotesMethod::put, FeatureVotes::voteURL("a", addresses), "tok");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->body.empty()) << "a body past the cap is not kept";
}

TEST_F(VotesServerTest, NoServerIsNoReply) {
  URLSessionFeatureVotesTransport transport(session());
  // Nothing is expected to listen on port 1, so the connection fails and there is no status to
  // report.
  Task<std::optional<FeatureVotesReply>> sent =
      transport.send(FeatureVotesMethod::get, "https://127.0.0.1:1/v1/features/tessarine", "tok");
  sent.wait();
  EXPECT_FALSE(sent.result());
  // Here the server is up, but the transport was not given its CA file, so the TLS handshake fails
  // and no reply comes back.
  URLSessionFeatureVotesTransport untrusted(std::make_shared<CurlTransport>());
  Task<std::optional<FeatureVotesReply>> refused =
      untrusted.send(FeatureVotesMethod::get, FeatureVotes::listURL(addresses), std::nullopt);
  refused.wait();
  EXPECT_FALSE(refused.result()) << "the peer is always verified";
}

TEST_F(VotesServerTest, TheReviewIsPostedWithItsContentTypeOnly) {
  // A status other than the default 200 shows that the poster passes on the server's code.
  status = 201;
  URLSessionReviewPoster poster(session());
  Task<std::optional<ReviewPostReply>> posted =
      poster.post(TestimonialForm::endpoint(addresses), R"({"consent":true})");
  posted.wait();
  ASSERT_TRUE(posted.result());
  EXPECT_EQ(posted.result()->status, 201);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/reviews/app");
  EXPECT_EQ(requests[0].body, R"({"consent":true})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
  // libcurl sends an Accept header of its own unless told not to, so its absence has to be
  // arranged by the client.
  EXPECT_FALSE(requests[0].header("Accept"));
}

}  // namespace
}  // namespace tsr
