// The maker's web service client against a local HTTPS server.

#include "core/app/brackwell_service.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/foundation/json.h"
#include "core/foundation/log.h"
#include "core/foundation/telemetry_guard.h"
#include "support/https_server.h"

namespace tsr {
namespace {

using tsr::testing::HttpsServer;
using tsr::testing::RecordedRequest;

constexpr double kDay = 86400;
// A fixed launch time keeps the window tests independent of the real clock.
const Date kLaunch = Date::fromUnix(1.9e9);

// The log's messages without their time stamps.
std::vector<std::string> logMessages() {
  std::vector<std::string> out;
  // Cuts through the first space. A line without one stays whole, because npos + 1 wraps to 0.
  for (const std::string& line : Log::lines()) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Tokens handed out in turn; none once the list is used up.
struct Tokens {
  std::mutex lock;
  std::deque<std::optional<std::string>> queue;
  int asked = 0;

  // The returned source captures this, so the Tokens must still exist whenever the source is
  // called.
  IdTokenSource source() {
    return [this]() -> Task<std::optional<std::string>> {
      std::optional<std::string> next;
      {
        std::lock_guard guard(lock);
        ++asked;
        if (!queue.empty()) {
          next = queue.front();
          queue.pop_front();
        }
      }
      co_return next;
    };
  }
};

BrackwellService::Device device(std::string zone = "Europe/London") {
  return {DeviceFacts{{6, 1, 0}, "ThinkPad X1"}, icu::Locale("en_GB"), std::move(zone)};
}

// The window is open for less than 14 days after the stored start: 1,209,599 seconds is on,
// 1,209,600 is off. Any change of version, up or down, starts a new window at the current time.
// With an unchanged version nothing restarts it, so a missing start means off, while a start in
// the future, after the clock was set back, still counts as on.
TEST(BrackwellWindowTest, TheFourteenDayWindow) {
  struct Case {
    const char* name;
    std::optional<std::string> storedVersion;
    std::optional<DefaultsValue> storedStart;
    const char* appVersion;
    double nowAfterLaunch;
    bool on;
    bool windowMoves;
  };
  const double start = kLaunch.unixSeconds();
  const std::array<Case, 8> cases{{
      {"first launch", std::nullopt, std::nullopt, "1.0", 0, true, true},
      {"13.99 days", "1.0", start, "1.0", 14 * kDay - 1, true, false},
      {"14 days", "1.0", start, "1.0", 14 * kDay, false, false},
      {"update after 30 days", "1.0", start, "1.1", 30 * kDay, true, true},
      {"back to an older version", "1.1", start, "1.0", 30 * kDay, true, true},
      {"no start", "1.0", std::nullopt, "1.0", 0, false, false},
      {"clock set back", "1.0", start, "1.0", -3 * kDay, true, false},
      {"start stored as an integer", "1.0", static_cast<int64_t>(start), "1.0", kDay, true, false},
  }};
  for (const Case& c : cases) {
    MemoryUserDefaults defaults;
    // Stored beforehand, so the check below shows that the constructor keeps an existing id in
    // every case, even when the window restarts.
    defaults.set(BrackwellService::kAttrIdKey, std::string("0123abcd-kept"));
    if (c.storedVersion) defaults.set(BrackwellService::kWindowVersionKey, *c.storedVersion);
    if (c.storedStart) defaults.set(BrackwellService::kWindowStartKey, *c.storedStart);
    const Date now = Date::fromUnix(start + c.nowAfterLaunch);
    BrackwellService service(defaults, std::make_shared<CurlTransport>(), c.appVersion, now,
                             Tokens().source(), device());
    EXPECT_EQ(service.telemetryOn(), c.on) << c.name;
    EXPECT_EQ(service.attrId(), "0123abcd-kept") << c.name;
    // The constructor does the writing: once it has run, the stored version is the running one,
    // which is what makes the next launch of the same version leave the window alone.
    EXPECT_EQ(defaults.string(BrackwellService::kWindowVersionKey), c.appVersion) << c.name;
    if (c.windowMoves) {
      EXPECT_EQ(defaults.doubleValue(BrackwellService::kWindowStartKey), now.unixSeconds()) << c.name;
    }
    // Outside the window send() returns no task at all, so there is nothing to wait for.
    if (!c.on) {
      EXPECT_FALSE(service.send("e", {})) << c.name;
    }
  }
}

// A new id has 36 characters, lowercase hex digits and hyphens, and is written to the defaults. A
// second service on the same defaults must read it back instead of making another.
TEST(BrackwellWindowTest, TheInstallIdIsMadeOnceAndTheSupportIdCutsWholeCharacters) {
  MemoryUserDefaults defaults;
  BrackwellService first(defaults, std::make_shared<CurlTransport>(), "1.0", kLaunch,
                         Tokens().source(), device());
  const std::string id = first.attrId();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  EXPECT_EQ(defaults.string(BrackwellService::kAttrIdKey), id);
  EXPECT_EQ(first.supportId(), id.substr(0, 8));
  BrackwellService again(defaults, std::make_shared<CurlTransport>(), "1.0", kLaunch,
                         Tokens().source(), device());
  EXPECT_EQ(again.attrId(), id);

  // The support id is the first eight characters as a reader sees them, not bytes or code points.
  // Nine umlauts are cut to eight, which is 16 bytes. In the last row the e with its combining
  // accent is one character and the thumb with its skin tone another, so six letters follow and
  // "gh" is dropped. A shorter id stays as it is.
  const std::array<std::pair<std::string, std::string>, 3> stored{{
      {"abc", "abc"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC",
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"},
      {"e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "abcdefgh", "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "abcdef"},
  }};
  for (const auto& [attrId, supportId] : stored) {
    MemoryUserDefaults d;
    d.set(BrackwellService::kAttrIdKey, attrId);
    BrackwellService s(d, std::make_shared<CurlTransport>(), "1.0", kLaunch, Tokens().source(), device());
    EXPECT_EQ(s.attrId(), attrId);
    EXPECT_EQ(s.supportId(), supportId);
  }
}

TEST(BrackwellBodyTest, TheSignInBodyDescribesTheDeviceInTheMakersWords) {
  MemoryUserDefaults defaults;
  // Offsets are minutes east of Greenwich: GMT-03:30 gives -(3 * 60 + 30) = -210. These zones have
  // no daylight saving, so the expected numbers hold on whatever day the test runs.
  const std::array<std::pair<const char*, int64_t>, 3> zones{
      {{"GMT-03:30", -210}, {"GMT+05:30", 330}, {"Etc/UTC", 0}}};
  for (const auto& [zone, minutes] : zones) {
    BrackwellService s(defaults, std::make_shared<CurlTransport>(), "2.4+112", kLaunch,
                       Tokens().source(), device(zone));
    auto body = parseJson(s.signInBody());
    ASSERT_TRUE(body && body->size() == 1);
    const Json& info = (*body)["deviceInfo"];
    // The eleven checks below cover each field, so a field added to the body fails here until the
    // test names it.
    EXPECT_EQ(info.size(), 11u);
    EXPECT_EQ(info["client"], "macos");
    EXPECT_EQ(info["platform"], "macOS");
    EXPECT_EQ(info["deviceName"], "Mac");
    EXPECT_EQ(info["appVersion"], "2.4+112");
    EXPECT_EQ(info["osVersion"], "6.1.0");
    EXPECT_EQ(info["deviceModel"], "ThinkPad X1");
    EXPECT_EQ(info["locale"], "en_GB");
    EXPECT_EQ(info["language"], "en");
    EXPECT_EQ(info["countryCode"], "GB");
    EXPECT_EQ(info["timezone"], zone);
    EXPECT_EQ(info["timezoneOffsetMin"], minutes) << zone;
  }
}

// One server whose answers the test sets; it can also hold requests until
// released, as a server that went silent does.
class BrackwellServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::clear();
    auto& s = server.server();
    // One request per connection, so an idle client connection does not keep a server thread busy.
    s.set_keep_alive_max_count(1);
    // Runs on the server's threads. The wait gives up the lock while hold is set, so several
    // requests can be held at once and releaseAll() can still take the lock.
    auto answer = [this](const httplib::Request& q, httplib::Response& r) {
      std::unique_lock guard(lock);
      released.wait(guard, [&] { return !hold; });
      if (q.path == "/v1/signin" && !signinAnswers.empty()) {
        // Copies the pair, since pop_front() below would leave a reference dangling. The last
        // answer is not popped and repeats for further requests; with no answers set, a sign-in
        // falls through to telemetryStatus.
        auto [status, body] = signinAnswers.front();
        if (signinAnswers.size() > 1) signinAnswers.pop_front();
        r.status = status;
        if (status == -2) {  // hangs up half-way through the body
          r.status = 200;
          // Promises 100 bytes but sends 9, then fails on the second call, where offset is 9. The
          // client has seen a good status line and must still treat the answer as failed.
          r.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write("{\"error\":", 9);
            return true;
          });
          return;
        }
        r.set_content(body, "application/json");
        return;
      }
      r.status = telemetryStatus;
    };
    s.Post("/v1/telemetry", answer);
    s.Post("/v1/signin", answer);
    server.start();
    addresses.apiURL = server.url("");
  }

  // Handlers wait on members of this fixture. The server is declared first and so destroyed last,
  // after the lock and the condition variable; a handler left waiting would outlast both.
  void TearDown() override { releaseAll(); }

  void releaseAll() {
    {
      // Cleared under the lock, so a handler cannot miss the change between checking hold and
      // going to sleep.
      std::lock_guard guard(lock);
      hold = false;
    }
    released.notify_all();
  }

  // An untrusted service knows only the system's CAs, never the test's.
  std::unique_ptr<BrackwellService> service(double timeout = 8, bool trusted = true) {
    auto transport = std::make_shared<CurlTransport>(trusted ? std::optional(server.caFile()) : std::nullopt);
    // All services of one test share the fixture's defaults and tokens: they keep the same install
    // id and draw from the same queue.
    return std::make_unique<BrackwellService>(defaults, transport, "1.0", kLaunch, tokens.source(),
                                              device(), addresses, timeout);
  }

  void signInAndWait(BrackwellService& s) {
    Task<void> running = s.signIn();
    running.wait();
  }

  // The server's record grows over the whole test, so a test that loops over cases must compare
  // with a count taken beforehand.
  std::vector<RecordedRequest> requestsTo(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Searches the raw log lines, time stamps included, so a token is found wherever it stands.
  void expectNoTokenLogged(const std::vector<std::string>& tokens) {
    for (const std::string& line : Log::lines()) {
      for (const std::string& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
  }

  HttpsServer server;
  MakerAddresses addresses = MakerAddresses::build();
  MemoryUserDefaults defaults;
  Tokens tokens;
  std::mutex lock;
  std::condition_variable released;
  bool hold = false;
  // Also the status of a sign-in when signinAnswers is empty.
  int telemetryStatus = 200;
  // Status and body, in the order given out. Set them before the request starts.
  std::deque<std::pair<int, std::string>> signinAnswers;
};

TEST_F(BrackwellServerTest, AnEventGoesOutScrubbedWithOnlyTheServicesHeaders) {
  // Holds each kind of punctuation a bearer token may have, plus the closing padding, to show that
  // it is sent unaltered.
  tokens.queue = {"tok.A-1_b~c+d/e=="};
  auto s = service();
  const TelemetryProperties properties{
      {"rows", 12}, {"sorted", true}, {"via", "menu"}, {"file", "/home/ann/salaries.csv"}};
  auto upload = s->send("document_opened", properties);
  ASSERT_TRUE(upload);
  upload->wait();
  EXPECT_EQ(upload->result(), 200);
  EXPECT_FALSE(s->send("e", {{"via", "\xFF"}})) << "not UTF-8: dropped, never altered";

  auto seen = requestsTo("/v1/telemetry");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  auto body = parseJson(seen[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 5u);
  EXPECT_EQ((*body)["attr_id"], s->attrId());
  EXPECT_EQ((*body)["event"], "document_opened");
  // The expected value comes from the same scrub() the service should apply, so the next two lines
  // check separately that "file" went and "rows" stayed.
  EXPECT_EQ((*body)["properties"], telemetryJson(TelemetryGuard::scrub(properties)));
  EXPECT_FALSE((*body)["properties"].contains("file"));
  EXPECT_EQ((*body)["properties"]["rows"], 12);
  EXPECT_EQ((*body)["context"], (Json{{"appVersion", "1.0"}, {"client", "macos"}}));
  EXPECT_EQ((*body)["device"], (Json{{"platform", "macos"}}));

  // Compares the full set of names, sorted because their order does not matter. An extra header,
  // such as the Accept that libcurl adds on its own, fails the test.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Length", "Content-Type",
                                             "Host", "X-App-Id"}));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok.A-1_b~c+d/e==");
  EXPECT_EQ(seen[0].header("X-App-Id"), "tsr");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // A delivered event leaves no log line; the next test shows the line for a 503.
  EXPECT_TRUE(logMessages().empty());
}

TEST_F(BrackwellServerTest, WithoutATokenEventsGoBareAndTheSignInIsSkipped) {
  // A token outside the bearer characters could carry a header of its own.
  tokens.queue = {std::nullopt, "evil\r\nX-Injected: 1", "two words", std::nullopt};
  telemetryStatus = 503;
  auto s = service();
  for (int i = 0; i < 2; ++i) {
    // The only property is scrubbed, yet the event still goes out, with an empty properties
    // object.
    auto upload = s->send("scrubbed_away", {{"path", "/tmp/x.csv"}});
    ASSERT_TRUE(upload);
    upload->wait();
    EXPECT_EQ(upload->result(), 503);
  }
  signInAndWait(*s);
  signInAndWait(*s);
  auto seen = requestsTo("/v1/telemetry");
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_FALSE(r.header("X-Injected"));
    EXPECT_EQ(parseJson(r.body).value()["properties"], Json::object());
  }
  // Unlike an event, a sign-in is pointless without a token, so an unusable one sends no request
  // and logs the same line as a missing one.
  EXPECT_TRUE(requestsTo("/v1/signin").empty());
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"brackwell /v1/telemetry -> 503",
                                                     "brackwell /v1/telemetry -> 503",
                                                     "signin: skipped, no id token",
                                                     "signin: skipped, no id token"}));
}

// What the sign-in logs for each way the server answers.
TEST_F(BrackwellServerTest, SignInStatusesAndTheirLogLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    std::vector<std::optional<std::string>> tokens;
    int requests;
    std::vector<std::string> log;
  };
  const std::string longError(300, 'e');
  // An HTTP error status first logs a "brackwell" line for each answer, then one sign-in line
  // closes the attempt with the final status. A 401 asks for another token and retries once: with
  // none left there is one request, and "t3" is never used. A broken transfer reports -1. A body
  // of over 70 KiB keeps its status but loses its error text. In a logged error control characters
  // become spaces and the text ends at 200 characters: "a b" and two spaces make 5, so 195 of the
  // 300 e's remain.
  const std::vector<Case> cases{
      {"200", {{200, "{}"}}, {"t1"}, 1, {"signin: POST /v1/signin HTTP 200"}},
      {"200 with an error", {{200, R"({"error":"quota","x":1})"}}, {"t1"}, 1,
       {"signin: POST /v1/signin HTTP 200 quota"}},
      {"error not a string", {{200, R"({"error":5})"}}, {"t1"}, 1, {"signin: POST /v1/signin HTTP 200"}},
      {"302", {{302, ""}}, {"t1"}, 1,
       {"brackwell /v1/signin -> 302", "signin: POST /v1/signin HTTP 302"}},
      {"503", {{503, R"({"error":"down"})"}}, {"t1"}, 1,
       {"brackwell /v1/signin -> 503", "signin: POST /v1/signin HTTP 503 down"}},
      {"401, no fresh token", {{401, R"({"error":"expired"})"}}, {"t1"}, 1,
       {"brackwell /v1/signin -> 401", "signin: POST /v1/signin HTTP 401 expired"}},
      {"401, then a fresh token", {{401, "{}"}, {200, "{}"}}, {"t1", "t2"}, 2,
       {"brackwell /v1/signin -> 401", "signin: POST /v1/signin HTTP 200"}},
      {"401 twice", {{401, "{}"}, {401, R"({"error":"again"})"}}, {"t1", "t2", "t3"}, 2,
       {"brackwell /v1/signin -> 401", "brackwell /v1/signin -> 401",
        "signin: POST /v1/signin HTTP 401 again"}},
      {"cut mid-body", {{-2, ""}}, {"t1"}, 1, {"signin: POST /v1/signin HTTP -1"}},
      {"over the cap", {{200, R"({"error":")" + std::string(70 * 1024, 'x') + "\"}"}}, {"t1"}, 1,
       {"signin: POST /v1/signin HTTP 200"}},
      {"an error of many lines", {{200, "{\"error\":\"a\\nb\\r\\u0007" + longError + "\"}"}}, {"t1"}, 1,
       {"signin: POST /v1/signin HTTP 200 a b  " + longError.substr(0, 195)}},
      {"an echo of the token", {{400, R"({"error":"bad token t1"})"}}, {"t1"}, 1,
       {"brackwell /v1/signin -> 400", "signin: POST /v1/signin HTTP 400 bad token [token]"}},
  };
  for (const Case& c : cases) {
    Log::clear();
    // Earlier cases' requests are still in the record, so this case's own are counted from here.
    const size_t before = requestsTo("/v1/signin").size();
    signinAnswers = {c.answers.begin(), c.answers.end()};
    tokens.queue = {c.tokens.begin(), c.tokens.end()};
    auto s = service();
    signInAndWait(*s);
    auto seen = requestsTo("/v1/signin");
    EXPECT_EQ(seen.size() - before, static_cast<size_t>(c.requests)) << c.name;
    EXPECT_EQ(logMessages(), c.log) << c.name;
    // The retry must carry the fresh token, not the one just refused.
    if (c.requests == 2) {
      EXPECT_EQ(seen.back().header("Authorization"), "Bearer t2") << c.name;
    }
    // Without a new request, back() would check an older one or read an empty list. The bodies are
    // compared as parsed JSON, so key order and spacing do not matter.
    if (seen.size() > before) {
      EXPECT_EQ(parseJson(seen.back().body), parseJson(s->signInBody())) << c.name;
      EXPECT_EQ(seen.back().header("Content-Type"), "application/json");
    }
    expectNoTokenLogged({"t1", "t2", "t3"});
  }
}

// A refused certificate and a timeout both end without an HTTP status. The sign-in line then
// reports -1 and no "brackwell" line comes before it.
TEST_F(BrackwellServerTest, NoConnectionLogsOnlyTheSignInLine) {
  struct Case {
    const char* name;
    bool silent;
  };
  for (const Case& c : std::array<Case, 2>{{{"foreign CA", false}, {"silent server", true}}}) {
    Log::clear();
    tokens.queue = {"t1"};
    hold = c.silent;
    // The silent case waits out its full timeout, so it gets one second instead of eight.
    auto s = c.silent ? service(1) : service(8, false);
    signInAndWait(*s);
    // Frees the handler still holding the silent request and clears hold.
    releaseAll();
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"signin: POST /v1/signin HTTP -1"})) << c.name;
  }
}

// A silent server holds each upload's socket: past 64 the events drop, and
// the tracking caller never waits.
TEST_F(BrackwellServerTest, AtMost64UploadsWaitOnASilentServer) {
  hold = true;
  auto s = service();
  std::vector<Task<long>> uploads;
  int dropped = 0;
  // Six sends more than the limit. As nothing finishes while hold is set, exactly those six must
  // come back without a task.
  for (int i = 0; i < BrackwellService::kMaxUploads + 6; ++i) {
    auto upload = s->send("e", {{"n", i}});
    if (upload) uploads.push_back(*upload);
    else ++dropped;
  }
  EXPECT_EQ(uploads.size(), static_cast<size_t>(BrackwellService::kMaxUploads));
  EXPECT_EQ(dropped, 6);
  releaseAll();
  for (auto& u : uploads) u.wait();
  // Finished uploads give their places back, so a new event is accepted. The count below is then
  // 64 + 1: dropped events were not queued for later.
  auto after = s->send("e", {});
  ASSERT_TRUE(after);
  after->wait();
  EXPECT_EQ(requestsTo("/v1/telemetry").size(), static_cast<size_t>(BrackwellService::kMaxUploads) + 1);
}

// An equals sign counts only as padding at the end, after at least one other character: "abc=="
// passes, "ab=c" and "=" do not. Spaces, line breaks and bytes outside ASCII make the whole token
// invalid; nothing is stripped to rescue it.
TEST(BrackwellTokenTest, OnlyBearerCharactersMakeAToken) {
  const std::array<std::pair<const char*, bool>, 9> cases{{
      {"abc", true}, {"a.b-c_d~e+f/g", true}, {"abc==", true}, {"ab=c", false}, {"", false},
      {"=", false}, {"a b", false}, {"a\r\nb", false}, {"\xC3\xA4", false}}};
  for (const auto& [token, valid] : cases) EXPECT_EQ(BrackwellService::isBearerToken(token), valid) << token;
}

}  // namespace
}  // namespace tsr
