// The feature votes: the readers of the service's replies, and the model on
// a transport whose replies the test holds and releases.

#include "core/app/feature_votes.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <limits>

#include "core/app/feature_votes_reader.h"
#include "core/foundation/recording_telemetry.h"
#include "support/manual_runtime.h"

namespace tsr {
namespace {

using tsr::testing::ManualRuntime;
// The largest count an int64_t holds; one more would overflow, so the tests use it to check that
// counts stop there.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A reply that did arrive, whatever its status. The tests write one that never came as
// std::nullopt.
FeatureVotesReply reply(long status, std::string body) { return {status, std::move(body)}; }

TEST(FeatureListReaderTest, StatusesAndBodies) {
  // An empty failure means the reply must parse into count items; otherwise count is not looked
  // at.
  struct Case {
    const char* name;
    FeatureVotesReply reply;
    std::optional<FeatureVotesFailure> failure;
    size_t count;
  };
  // An object with a missing title or an unusable id is skipped, while an element that is no
  // object fails the whole list. Of the ids "", ".", ".." and "..." only the last can be a path
  // segment, so one item is left. The 404 carries a valid list and is still rejected, so the
  // status is decisive before the body. In the invalid text, C3 opens a two-byte sequence that 28
  // cannot continue.
  const std::array<Case, 14> cases{{
      {"empty list", reply(200, R"({"features":[]})"), std::nullopt, 0},
      {"two", reply(200, R"({"features":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})"),
       std::nullopt, 2},
      {"skips without title or with a number id",
       reply(200, R"({"features":[{"id":"a"},{"id":3,"title":"T"},{"id":"c","title":"C"}]})"),
       std::nullopt, 1},
      {"skips ids that are no segment",
       reply(200, R"({"features":[{"id":"","title":"E"},{"id":".","title":"D"},{"id":"..","title":"U"},{"id":"...","title":"K"}]})"),
       std::nullopt, 1},
      {"an element not an object", reply(200, R"({"features":[{"id":"a","title":"A"},7]})"),
       FeatureVotesFailure::server, 0},
      {"top-level array", reply(200, R"([{"features":[]}])"), FeatureVotesFailure::server, 0},
      {"not json", reply(200, "<html>"), FeatureVotesFailure::server, 0},
      {"bare value", reply(200, "5"), FeatureVotesFailure::server, 0},
      {"no features", reply(200, R"({"items":[]})"), FeatureVotesFailure::server, 0},
      {"invalid utf-8", reply(200, "{\"features\":[{\"id\":\"a\",\"title\":\"\xC3\x28\"}]}"),
       FeatureVotesFailure::server, 0},
      {"429 is a server failure", reply(429, ""), FeatureVotesFailure::server, 0},
      {"404", reply(404, R"({"features":[]})"), FeatureVotesFailure::rejected, 0},
      {"500", reply(500, ""), FeatureVotesFailure::server, 0},
      {"304", reply(304, ""), FeatureVotesFailure::server, 0},
  }};
  for (const Case& c : cases) {
    FeatureListResult result = parseFeatureList(c.reply);
    if (c.failure) {
      // std::get throws when the variant holds the other type, so the type is asserted first.
      ASSERT_TRUE(std::holds_alternative<FeatureVotesFailure>(result)) << c.name;
      EXPECT_EQ(std::get<FeatureVotesFailure>(result), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::vector<FeatureItem>>(result)) << c.name;
      EXPECT_EQ(std::get<std::vector<FeatureItem>>(result).size(), c.count) << c.name;
    }
  }
}

TEST(FeatureListReaderTest, ABodyPastTheCapFails) {
  std::string body = R"({"features":[{"id":"a","title":")";
  // The title alone is as long as the cap, so the text around it takes the body over. The JSON is
  // well formed, which leaves its size as the reason to fail.
  body += std::string(kFeatureListCap, 'x') + R"("}]})";
  EXPECT_EQ(std::get<FeatureVotesFailure>(parseFeatureList(reply(200, body))),
            FeatureVotesFailure::server);
}

TEST(FeatureItemReaderTest, FieldsAndTheirDefaults) {
  struct Case {
    const char* json;
    FeatureStage stage;
    int64_t votes;
    bool voted;
  };
  // A bad optional field gives its default and does not cost the item. An unknown stage reads as
  // open, and the match minds case, as Building shows. Votes that are negative, fractional, text
  // or too large read as 0, while 5.0 is whole and reads as 5. The largest int64_t must come
  // through exactly, which it would not by way of a double; 18446744073709551615 fits only an
  // unsigned integer and reads as 0.
  const std::array<Case, 12> cases{{
      {R"({"id":"x","title":"T","stage":"planned","votes":5,"voted":true})", FeatureStage::planned, 5, true},
      {R"({"id":"x","title":"T","stage":"shipped","votes":5.0})", FeatureStage::shipped, 5, false},
      {R"({"id":"x","title":"T","stage":"Building"})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","stage":"later"})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","stage":3})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","votes":-3})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","votes":"12"})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","votes":1.5})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","votes":1e30})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","votes":9223372036854775807})", FeatureStage::open, kMax, false},
      {R"({"id":"x","title":"T","votes":18446744073709551615})", FeatureStage::open, 0, false},
      {R"({"id":"x","title":"T","voted":"yes"})", FeatureStage::open, 0, false},
  }};
  for (const Case& c : cases) {
    std::optional<FeatureItem> item = parseFeatureItem(*parseJson(c.json));
    ASSERT_TRUE(item) << c.json;
    EXPECT_EQ(*item, (FeatureItem{"x", "T", c.stage, c.votes, c.voted})) << c.json;
  }
}

TEST(VoteReplyReaderTest, ConfirmedStateFailuresAndFallbacks) {
  // asked is the state the request wished for; heldVoted and heldVotes are what was confirmed
  // before it was sent.
  struct Case {
    const char* name;
    FeatureVotesReply reply;
    bool asked;
    bool heldVoted;
    int64_t heldVotes;
    VoteReplyResult result;
  };
  // What the body leaves out is worked out from the request: voted becomes the state asked for,
  // and the count moves by one from the held count, so 7 becomes 8 after a vote and 6 after an
  // unvote. Readable values in the body win, even against the wish. A fraction counts as left out,
  // so 4 becomes 5, but a negative count reads as 0. The steps stop at the largest count and at 0.
  const std::array<Case, 12> cases{{
      {"204 empty after a vote", reply(204, ""), true, false, 7, ConfirmedVote{true, 8}},
      {"200 empty after an unvote", reply(200, ""), false, true, 7, ConfirmedVote{false, 6}},
      {"overruled", reply(200, R"({"voted":false,"votes":5})"), true, false, 4, ConfirmedVote{false, 5}},
      {"whole float", reply(200, R"({"voted":true,"votes":9.0})"), true, false, 4, ConfirmedVote{true, 9}},
      {"fraction falls back", reply(200, R"({"votes":1.5})"), true, false, 4, ConfirmedVote{true, 5}},
      {"negative reads 0", reply(200, R"({"votes":-2})"), true, false, 4, ConfirmedVote{true, 0}},
      {"array body", reply(200, R"([true])"), true, false, 4, ConfirmedVote{true, 5}},
      {"largest count saturates", reply(200, ""), true, false, kMax, ConfirmedVote{true, kMax}},
      {"never below 0", reply(200, ""), false, true, 0, ConfirmedVote{false, 0}},
      {"429", reply(429, ""), true, false, 1, FeatureVotesFailure::limit},
      {"404", reply(404, ""), true, false, 1, FeatureVotesFailure::rejected},
      {"500", reply(500, ""), true, false, 1, FeatureVotesFailure::server},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(parseVoteReply(c.reply, c.asked, c.heldVoted, c.heldVotes), c.result) << c.name;
  }
  // Past the cap the body is ignored, not treated as a failure as it is for the list: the status
  // still confirms the vote, so the result is 3 + 1 and not the false and 1 written in the body.
  std::string big = R"({"voted":false,"votes":1,"pad":")" + std::string(kVoteReplyCap, ' ') + "\"}";
  EXPECT_EQ(parseVoteReply(reply(200, big), true, false, 3), (VoteReplyResult{ConfirmedVote{true, 4}}));
}

TEST(FeatureVotesAddressTest, IdsStayOneSegment) {
  MakerAddresses addresses = MakerAddresses::build();
  addresses.votesURL = "https://votes.example";
  addresses.webDomain = "maker.example";
  EXPECT_EQ(FeatureVotes::listURL(addresses), "https://votes.example/v1/features/tessarine");
  EXPECT_EQ(FeatureVotes::suggestURL(addresses), "https://maker.example/apps/tsr/#whats-next");
  // A bare slash would start another segment, a question mark the query and a hash the fragment.
  // Dots and the tilde are encoded as well, although URLs allow them as they are. The é is two
  // bytes in UTF-8, and each gets its own escape.
  const std::array<std::pair<const char*, const char*>, 5> ids{{
      {"dark-mode_2", "dark-mode_2"},
      {"..", "%2E%2E"},
      {"a/../x", "a%2F%2E%2E%2Fx"},
      {"?q#f", "%3Fq%23f"},
      {"\xC3\xA9 ~", "%C3%A9%20%7E"},
  }};
  for (const auto& [id, segment] : ids) {
    EXPECT_EQ(FeatureVotes::voteURL(id, addresses),
              std::string("https://votes.example/v1/features/tessarine/") + segment + "/vote");
  }
}

// Replies come only when the test releases them: a send waits on `held`.
class HeldTransport final : public FeatureVotesTransport {
 public:
  struct Request {
    FeatureVotesMethod method;
    std::string url;
    std::optional<std::string> bearer;
  };
  // The pool is kept by reference and must outlive the transport, so the fixture declares it
  // first.
  explicit HeldTransport(ManualPool& held) : held_(held) {}

  Task<std::optional<FeatureVotesReply>> send(FeatureVotesMethod method, std::string url,
                                             std::optional<std::string> bearer) override {
    // Recorded before the wait, so a test can look at a request whose reply is still held.
    requests.push_back({method, std::move(url), std::move(bearer)});
    co_await resumeOn(held_);
    // Taken after the wait, so the test may decide on a reply long after the send. A reply must be
    // queued before the pool runs, because front on an empty deque is undefined.
    std::optional<FeatureVotesReply> next = replies.front();
    replies.pop_front();
    if (!next && throws) throw std::runtime_error("offline");
    co_return next;
  }

  std::vector<Request> requests;
  std::deque<std::optional<FeatureVotesReply>> replies;  // none: no reply
  bool throws = false;

 private:
  ManualPool& held_;
};

// The id a appears twice, so a test can see which entry a vote changes. The entry b starts out
// voted, so its first toggle is an unvote.
const char* kList =
    R"({"features":[{"id":"a","title":"A","votes":3},{"id":"b","title":"B","votes":1,"voted":true},{"id":"a","title":"A again","votes":40}]})";

struct VotesFixture : ::testing::Test {
  ManualRuntime rt;
  ManualPool held;
  ManualPool tokenPool;
  // When set, a request for a token waits on tokenPool, which lets a test act between the toggle
  // and the send.
  bool holdTokens = false;
  // Tokens for the next requests, used up one by one before lastToken applies. An empty entry is a
  // single request that gets no token.
  std::deque<std::optional<std::string>> tokens;
  std::optional<std::string> lastToken = std::string("tok");
  std::shared_ptr<HeldTransport> transport = std::make_shared<HeldTransport>(held);
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::vector<std::string> opened;
  std::shared_ptr<FeatureVotes> votes;
  int changes = 0;

  void SetUp() override {
    // The test thread stands for the main actor, so the model's queued work moves only when a test
    // calls run.
    rt.main.bindToCurrentThread();
    MakerAddresses addresses = MakerAddresses::build();
    addresses.votesURL = "https://votes.example";
    IdTokenSource source = [this]() -> Task<std::optional<std::string>> {
      if (holdTokens) co_await resumeOn(tokenPool);
      // Read after the wait, so a change made while the token is held still counts.
      std::optional<std::string> next = lastToken;
      if (!tokens.empty()) {
        next = tokens.front();
        tokens.pop_front();
      }
      co_return next;
    };
    votes = FeatureVotes::make(transport, source, telemetry,
                               [this](const std::string& url) { opened.push_back(url); }, rt.main,
                               addresses);
    votes->onChange = [this] { ++changes; };
  }

  void run() { rt.runMain(); }
  // Releases the oldest held reply and lets the main actor take it.
  void release(std::optional<FeatureVotesReply> next) {
    // The reply goes in first, because the resumed send takes it at once. With no request waiting,
    // runOne returns false and the assertion fails.
    transport->replies.push_back(std::move(next));
    ASSERT_TRUE(held.runOne());
    run();
  }
  void loadList(const char* body = kList) {
    Task<void> loading = votes->load();
    // Takes the load as far as its held send; without this there would be nothing to release.
    run();
    release(reply(200, body));
    ASSERT_TRUE(loading.isReady());
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : telemetry->events()) names.push_back(e.name);
    return names;
  }
  // Looks the item up anew on each call, since a load replaces the list.
  const FeatureItem& first() const { return votes->features().front(); }
  std::string voteURL(const char* id) const {
    MakerAddresses addresses = MakerAddresses::build();
    addresses.votesURL = "https://votes.example";
    return FeatureVotes::voteURL(id, addresses);
  }
};

TEST_F(VotesFixture, LoadWithAndWithoutToken) {
  EXPECT_EQ(votes->phase(), FeatureVotesPhase::loading);
  EXPECT_FALSE(votes->votingNote());
  loadList();
  EXPECT_EQ(votes->phase(), FeatureVotesPhase::loaded);
  ASSERT_EQ(votes->features().size(), 3u);
  EXPECT_TRUE(votes->canVote());
  EXPECT_EQ(transport->requests.at(0).method, FeatureVotesMethod::get);
  EXPECT_EQ(transport->requests.at(0).url, "https://votes.example/v1/features/tessarine");
  EXPECT_EQ(transport->requests.at(0).bearer, "tok");
  EXPECT_EQ(telemetry->events().back(),
            (RecordingTelemetry::Event{"roadmap_view", {{"via", "app"}, {"product", "tessarine"}}}));

  // Without a token the list still loads, only without a bearer, but voting is off: the toggle
  // below changes no count and sends nothing, so the two loads remain the only requests.
  lastToken.reset();
  loadList();
  EXPECT_FALSE(transport->requests.at(1).bearer);
  EXPECT_FALSE(votes->canVote());
  EXPECT_EQ(votes->votingNote(), FeatureVotes::offlineLine);
  votes->toggle("a");
  run();
  EXPECT_EQ(first().votes, 3);
  EXPECT_EQ(transport->requests.size(), 2u);
}

TEST_F(VotesFixture, LoadFailures) {
  struct Case {
    std::optional<FeatureVotesReply> reply;
    const char* cause;
  };
  const std::array<Case, 4> cases{{
      {std::nullopt, "network"},
      {reply(429, ""), "server"},
      {reply(403, ""), "rejected"},
      {reply(200, "[]"), "server"},
  }};
  for (const Case& c : cases) {
    // Each round begins with a good list, so the empty one after the failure is the work of the
    // failed load.
    loadList();
    Task<void> loading = votes->tryAgain();
    run();
    EXPECT_EQ(votes->phase(), FeatureVotesPhase::loading);
    EXPECT_EQ(votes->features().size(), 3u) << "the list stays shown while loading";
    release(c.reply);
    EXPECT_EQ(votes->phase(), FeatureVotesPhase::failed) << c.cause;
    EXPECT_TRUE(votes->features().empty());
    EXPECT_EQ(votes->notice(), FeatureVotes::loadFailedLine);
    EXPECT_FALSE(votes->votingNote());
    EXPECT_EQ(telemetry->events().back(),
              (RecordingTelemetry::Event{"roadmap_load_failed", {{"cause", c.cause}, {"product", "tessarine"}}}));
    // The failed load left no item to vote on, so the toggle has nothing to change.
    votes->toggle("a");
    EXPECT_TRUE(votes->features().empty());
  }
  // With this set, the empty reply released below is thrown as an error inside send and not
  // returned.
  transport->throws = true;
  Task<void> loading = votes->load();
  run();
  release(std::nullopt);
  EXPECT_EQ(telemetry->events().back().properties.at("cause"), TelemetryValue("network"))
      << "a throwing transport counts as no reply";
}

TEST_F(VotesFixture, AVoteShowsAtOnceAndIsConfirmed) {
  loadList();
  const int before = changes;
  votes->toggle("a");
  // Checked before the main actor runs: toggle changes the item itself, from 3 to 4, and the
  // request follows later.
  EXPECT_TRUE(first().voted);
  EXPECT_EQ(first().votes, 4);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(votes->features().at(2).votes, 40) << "the duplicate id is left alone";
  run();
  // Request 0 was the load, so the vote is number 1.
  ASSERT_EQ(transport->requests.size(), 2u);
  EXPECT_EQ(transport->requests[1].method, FeatureVotesMethod::put);
  EXPECT_EQ(transport->requests[1].url, voteURL("a"));
  EXPECT_EQ(transport->requests[1].bearer, "tok");
  EXPECT_EQ(eventNames().back(), "feature_vote") << "reported once the token is in hand";
  // A 204 has no body, so the confirmed count is the held 3 plus 1, the same as already shown.
  release(reply(204, ""));
  EXPECT_TRUE(first().voted);
  EXPECT_EQ(first().votes, 4);
  // Ready only if the worker has finished, so the next toggle starts from an idle model.
  Task<void> idle = votes->waitUntilIdle();
  run();
  EXPECT_TRUE(idle.isReady());
  votes->toggle("a");
  run();
  EXPECT_EQ(transport->requests.back().method, FeatureVotesMethod::delete_);
  release(reply(200, R"({"voted":false,"votes":3})"));
  EXPECT_FALSE(first().voted);
  EXPECT_EQ(first().votes, 3);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"roadmap_view", "feature_vote", "feature_unvote"}));
}

TEST_F(VotesFixture, TogglesCoalesce) {
  loadList();
  // Twice before the worker first runs: nothing sent, both events reported.
  votes->toggle("a");
  // The wish is back at the confirmed state by the time the worker looks, so the load stays the
  // only request.
  votes->toggle("a");
  run();
  EXPECT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(first().votes, 3);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"roadmap_view", "feature_vote", "feature_unvote"}));

  // Twice while the token is awaited: the same.
  holdTokens = true;
  votes->toggle("a");
  run();
  votes->toggle("a");
  // The token arrives after the second toggle, so the worker must compare the wish with the
  // confirmed state again before it sends.
  tokenPool.runAll();
  run();
  EXPECT_EQ(transport->requests.size(), 1u);
  holdTokens = false;

  // Once more during a request: a second request with the newer wish.
  votes->toggle("a");
  run();
  votes->toggle("a");
  // The empty 200 confirms the vote at 3 + 1 = 4. The wish is already an unvote, so the item shows
  // 4 - 1 = 3 and the second request goes out within this same call.
  release(reply(200, ""));
  ASSERT_EQ(transport->requests.size(), 3u);
  EXPECT_EQ(transport->requests[2].method, FeatureVotesMethod::delete_);
  EXPECT_FALSE(first().voted);
  EXPECT_EQ(first().votes, 3) << "the confirmed count with the unsent change";
  release(reply(200, ""));
  EXPECT_EQ(first().votes, 3);

  // Two more during a request: none.
  votes->toggle("a");
  run();
  votes->toggle("a");
  votes->toggle("a");
  release(reply(200, ""));
  // The load, the vote and unvote from above, and this vote. The two later toggles cancel out, so
  // the confirmation leaves nothing to send.
  EXPECT_EQ(transport->requests.size(), 4u);
  EXPECT_TRUE(first().voted);
  EXPECT_EQ(first().votes, 4);
}

TEST_F(VotesFixture, FailedVotesRollBack) {
  struct Case {
    std::optional<FeatureVotesReply> reply;
    const char* cause;
    const char* notice;
  };
  const std::array<Case, 4> cases{{
      {std::nullopt, "network", FeatureVotes::voteFailedLine},
      {reply(429, ""), "limit", FeatureVotes::limitLine},
      {reply(404, ""), "rejected", FeatureVotes::voteFailedLine},
      {reply(503, ""), "server", FeatureVotes::voteFailedLine},
  }};
  loadList();
  // Each failure puts b back to voted with 1, so the next round starts from the same state without
  // a new load.
  for (const Case& c : cases) {
    votes->toggle("b");
    run();
    votes->toggle("b");
    votes->toggle("b");  // queued during the request
    EXPECT_FALSE(votes->features()[1].voted);
    // The failure also drops the wishes queued behind the request: b shows the last confirmed
    // state again and no retry is sent.
    release(c.reply);
    EXPECT_TRUE(votes->features()[1].voted) << c.cause;
    EXPECT_EQ(votes->features()[1].votes, 1);
    EXPECT_EQ(votes->notice(), c.notice);
    auto events = telemetry->events();
    // Guards the index arithmetic below, which counts back from the end of the events.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 3].name, "feature_vote");
    EXPECT_EQ(events[events.size() - 2].name, "feature_unvote");
    EXPECT_EQ(events.back(), (RecordingTelemetry::Event{
                                 "feature_vote_failed", {{"cause", c.cause}, {"product", "tessarine"}}}));
  }
  EXPECT_EQ(first().votes, 3) << "another feature is not touched";
}

TEST_F(VotesFixture, OverruledAndNoToken) {
  loadList();
  votes->toggle("a");
  run();
  // The service answers a vote with voted false and 9. Its word replaces the shown state, and as
  // the request did succeed there is no notice.
  release(reply(200, R"({"voted":false,"votes":9})"));
  EXPECT_FALSE(first().voted);
  EXPECT_EQ(first().votes, 9);
  EXPECT_FALSE(votes->notice());
  EXPECT_EQ(eventNames().back(), "feature_vote");

  // Only the next token request comes back empty; later ones get lastToken again, which is why the
  // load below succeeds in restoring the vote.
  tokens.push_back(std::nullopt);
  votes->toggle("a");
  run();
  EXPECT_FALSE(first().voted);
  EXPECT_EQ(first().votes, 9);
  EXPECT_FALSE(votes->canVote());
  EXPECT_EQ(votes->votingNote(), FeatureVotes::offlineLine);
  EXPECT_EQ(eventNames().back(), "feature_vote") << "the queued vote is dropped";
  EXPECT_EQ(transport->requests.size(), 2u);
  loadList();
  EXPECT_TRUE(votes->canVote()) << "a successful load clears the lost token";
}

TEST_F(VotesFixture, TheLargestCountSaturates) {
  loadList(R"({"features":[{"id":"m","title":"M","votes":9223372036854775807}]})");
  votes->toggle("m");
  EXPECT_EQ(first().votes, kMax);
  run();
  release(reply(204, ""));
  EXPECT_EQ(first().votes, kMax);
  // The confirmed count stayed at the largest value when the vote was added, so the unvote takes
  // one from there: a vote and its undoing end one lower than they began.
  votes->toggle("m");
  EXPECT_EQ(first().votes, kMax - 1);
  run();
  release(reply(204, ""));
  EXPECT_EQ(first().votes, kMax - 1);
}

TEST_F(VotesFixture, UnknownIdsSuggestAndClose) {
  loadList();
  votes->toggle("zz");
  votes->close();
  // A second close reports nothing, so the list below has a single roadmap_close.
  votes->close();
  votes->suggest();
  // The toggle on an unknown id does not count as a vote, hence had_vote is false.
  EXPECT_EQ(telemetry->events().at(1),
            (RecordingTelemetry::Event{"roadmap_close", {{"had_vote", false}, {"product", "tessarine"}}}));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"roadmap_view", "roadmap_close", "feature_request_open"}));
  // The default addresses serve here, because the fixture changes only votesURL and the suggestion
  // address does not use it.
  EXPECT_EQ(opened, (std::vector<std::string>{FeatureVotes::suggestURL()}));
}

TEST_F(VotesFixture, AWorkerOfADroppedModelDoesNothingButARunningOneKeepsIt) {
  loadList();
  votes->toggle("a");
  std::weak_ptr<FeatureVotes> weak = votes;
  // The worker is queued but has not begun, and it does not keep the model alive while it waits.
  // The last reference goes here, so run sends no vote.
  votes.reset();
  run();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(transport->requests.size(), 1u);

  // Makes a second model on the same transport and telemetry, whose records carry on from the
  // first half.
  SetUp();
  loadList();
  votes->toggle("a");
  // Now the worker is inside its send, where it holds the model until the reply has been dealt
  // with.
  run();
  weak = votes;
  votes.reset();
  EXPECT_FALSE(weak.expired());
  // The worker takes the reply, finishes and lets go of the last reference.
  release(reply(204, ""));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tsr
