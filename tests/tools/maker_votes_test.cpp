// tsrtool maker votes and review: their lines, against a local HTTPS server.

#include <httplib.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/foundation/json.h"
#include "support/https_server.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using tsr::testing::quotedPath;
using tsr::testing::runToolWithin;

// A line that does not parse becomes a null Json instead of being dropped, so the line count still
// matches the output and a comparison with an expected object fails at the right index.
std::vector<Json> jsonLines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(parseJson(line).value_or(Json()));
  return lines;
}

class MakerVotesToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    // The stub derives "voted" from the Authorization header alone: with a token it answers false,
    // without one true. The printed list therefore shows whether the tool sent its token.
    s.Get("/v1/features/tessarine", [](const httplib::Request& q, httplib::Response& r) {
      const bool signedIn = q.has_header("Authorization");
      r.set_content(std::string(R"({"features":[{"id":"a/b","title":"Split view","stage":"planned","votes":2,"voted":)") +
                        (signedIn ? "false" : "true") + "}]}",
                    "application/json");
    });
    // Each vote is refused with 429, whatever the feature id, which the tool is expected to report
    // as the cause "limit".
    s.Put(R"(/v1/features/tessarine/.*)", [](const httplib::Request&, httplib::Response& r) {
      r.status = 429;
    });
    s.Post("/v1/reviews/app", [](const httplib::Request&, httplib::Response& r) { r.status = 201; });
    server.start();
    // Begins with a space so that a test can append it straight to its last option.
    common = " --api-url " + server.url("") + " --ca " + quotedPath(server.caFile());
  }
  tsr::testing::HttpsServer server;
  std::string common;
};

TEST_F(MakerVotesToolTest, VotesPrintsTheEventsThenTheList) {
  // The served list has no feature "nope", so that toggle must leave neither an event line nor a
  // request: four lines and two requests in all. A vote the server refuses still ends with status
  // 0.
  auto run = runToolWithin(60, "maker votes --toggle a/b --toggle nope --token tok" + common);
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = jsonLines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], (Json{{"event", "roadmap_view"}, {"props", {{"product", "tessarine"}, {"via", "app"}}}}));
  EXPECT_EQ(lines[1], (Json{{"event", "feature_vote"}, {"props", {{"feature", "a/b"}, {"product", "tessarine"}}}}));
  EXPECT_EQ(lines[2], (Json{{"event", "feature_vote_failed"}, {"props", {{"cause", "limit"}, {"product", "tessarine"}}}}));
  // The refused vote leaves the list as it was served, with 2 votes and voted false; only the
  // notice tells of it.
  EXPECT_EQ(lines[3], (Json{{"phase", "loaded"},
                            {"notice", "You've voted a lot today. Try again tomorrow."},
                            {"canVote", true},
                            {"votingNote", nullptr},
                            {"features", Json::array({Json{{"id", "a/b"}, {"title", "Split view"}, {"stage", "planned"},
                                                           {"votes", 2}, {"voted", false}}})}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PUT");

  // Without --token the stub answers voted true, and the tool must keep that while reporting that
  // voting is not possible.
  auto offline = runToolWithin(60, "maker votes --toggle a/b" + common);
  ASSERT_EQ(offline.status, 0) << offline.out;
  auto last = jsonLines(offline.out).back();
  EXPECT_EQ(last["canVote"], false);
  EXPECT_EQ(last["votingNote"], "Voting needs an internet connection.");
  EXPECT_EQ(last["features"][0]["voted"], true);
}

TEST_F(MakerVotesToolTest, ReviewPrintsTheCheckThenTheOutcome) {
  auto run = runToolWithin(60,
                           "maker review --rating 5 --answer1 '  Opening big files took ages.' "
                           "--answer2 'Now it is instant.' --name '  Noa   T. ' --consent" + common);
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = jsonLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The outer spaces of the first answer go, a blank line joins the two answers, and the run of
  // spaces inside the name shrinks to one. The notice below greets with the first word, "Noa",
  // only.
  EXPECT_EQ(lines[0], (Json{{"canSend", true},
                            {"text", "Opening big files took ages.\n\nNow it is instant."},
                            {"cleanedName", "Noa T."}}));
  EXPECT_EQ(lines[1], (Json{{"outcome", "sent"},
                            {"notice", "Thank you, Noa. We read each one, and yours goes up once we have."}}));

  auto refused = runToolWithin(60, "maker review --rating 5 --answer1 'see www.example for more words' "
                                   "--answer2 '' --name Noa --consent" + common);
  ASSERT_EQ(refused.status, 0) << refused.out;
  auto refusedLines = jsonLines(refused.out);
  ASSERT_EQ(refusedLines.size(), 2u);
  EXPECT_EQ(refusedLines[0]["canSend"], false);
  EXPECT_EQ(refusedLines[1], (Json{{"outcome", nullptr}, {"notice", nullptr}}));
  // The server has counted both runs, so a total of 1 is the first run's POST and shows that the
  // refused review was never sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tsr
