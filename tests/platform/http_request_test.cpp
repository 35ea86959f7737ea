// The general request against a real HTTPS server on loopback.

#include <httplib.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>

#include "core/platform/http_transport.h"
#include "support/https_server.h"

namespace tsr {
namespace {

using tsr::testing::HttpsServer;

// Awaits the request on no executor: the network thread finishes it alone,
// so no pool thread is needed (or held) while it runs.
std::optional<HttpReply> sendAndWait(HttpTransport& transport, HttpRequest request) {
  Task<std::optional<HttpReply>> task = transport.send(std::move(request));
  task.wait();
  return task.result();
}

// Routes are registered before the server starts, and the transport is built afterwards from the
// server's CA file so that the test certificate is accepted. TearDown lets any /silent handler go
// before the members are destroyed.
class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    s.set_keep_alive_max_count(1);  // no worker waits on an idle connection
    s.Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content("got " + q.body, "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content("put " + q.body, "text/plain");
    });
    s.Delete("/echo", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& r) {
      // A client that followed this would ask for GET /echo, which has no handler, and so would
      // not report 302.
      r.status = 302;
      r.set_header("Location", "/echo");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
      r.status = 503;
      r.set_content(std::string(5000, 'x'), "text/plain");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& r) {
      // The reply promises 1000 bytes, sends 500, and is abandoned when asked for more at offset
      // 500. The client has seen a status line by then, yet the case table expects no reply at
      // all.
      r.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // hangs up half-way
        sink.write(std::string(500, 'y').data(), 500);
        return true;
      });
    });
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& r) {
      std::unique_lock guard(lock);
      // Waiting on the flag as well as the signal covers both a spurious wake-up and a release
      // that came before the handler got here.
      released.wait(guard, [&] { return release; });
      r.set_content("late", "text/plain");
    });
    server.start();
    transport = std::make_unique<CurlTransport>(server.caFile());
  }

  void TearDown() override {
    {
      // Setting the flag under the lock closes the gap between a handler testing it and going to
      // sleep; otherwise the notification could fall in that gap and be lost.
      std::lock_guard guard(lock);
      release = true;
    }
    released.notify_all();
  }

  // The one-second time-out lets /silent run out quickly, and the 4096-byte cap lies below the
  // 5000 bytes of /big but well above the echoed bodies. Tests that need longer set timeoutSeconds
  // afterwards.
  HttpRequest request(std::string method, std::string path, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server.url(path);
    r.body = std::move(body);
    r.timeoutSeconds = 1;
    r.replyCap = 4096;
    return r;
  }

  HttpsServer server;
  std::unique_ptr<CurlTransport> transport;
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
};

TEST_F(HttpRequestTest, SendsTheMethodBodyAndOnlyTheCallersHeaders) {
  HttpRequest r = request("POST", "/echo", R"({"a":1})");
  r.headers = {{"X-App-Id", "tsr"}, {"Content-Type", "application/json"}};
  auto reply = sendAndWait(*transport, r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"(got {"a":1})");
  EXPECT_TRUE(reply->bodyReadable);

  auto put = sendAndWait(*transport, request("PUT", "/echo", "v"));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "put v");
  auto removed = sendAndWait(*transport, request("DELETE", "/echo"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);

  // Each request was awaited before the next was sent, so the server's record is in sending order
  // and can be indexed.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Two of these are the caller's; Host and Content-Length are what HTTP itself needs. An exact
  // list also catches additions such as User-Agent.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host", "X-App-Id"}));
  EXPECT_EQ(seen[1].method, "PUT");
  // This PUT set no headers of its own, so anything found here would come from libcurl, which by
  // default adds a form type to posted data, an Accept, and for larger bodies an Expect.
  EXPECT_FALSE(seen[1].header("Content-Type")) << "curl's own form type is not sent";
  EXPECT_FALSE(seen[1].header("Expect"));
  EXPECT_FALSE(seen[1].header("Accept"));
  EXPECT_EQ(seen[2].method, "DELETE");
}

// What each server behaviour gives the caller: a reply with its status, or none.
TEST_F(HttpRequestTest, RepliesAndTheirAbsence) {
  struct Case {
    const char* path;
    std::optional<long> status;  // none: no reply
    bool readable;
  };
  const std::array<Case, 4> cases{{
      {"/moved", 302, true},    // never followed
      {"/big", 503, false},     // over the cap: status kept, body not read
      {"/cut", std::nullopt, false},
      {"/silent", std::nullopt, false},
  }};
  for (const Case& c : cases) {
    auto reply = sendAndWait(*transport, request("GET", c.path));
    // Stopping here on a mismatch is what makes reading *c.status below valid: past the skip, a
    // reply exists and so does the expected status.
    ASSERT_EQ(reply.has_value(), c.status.has_value()) << c.path;
    if (!reply) continue;
    EXPECT_EQ(reply->status, *c.status) << c.path;
    EXPECT_EQ(reply->bodyReadable, c.readable) << c.path;
    if (!c.readable) {
      // An oversized body is dropped whole, not cut to the first 4096 bytes, so a caller cannot
      // take a fragment for the full text.
      EXPECT_EQ(reply->body, "") << c.path;
    }
  }
}

TEST_F(HttpRequestTest, AForeignCAOrAHeaderWithALineBreakGivesNoReply) {
  CurlTransport trusting;  // the system's trust store knows no test CA
  EXPECT_FALSE(sendAndWait(trusting, request("POST", "/echo", "x")));

  // A line break inside a value would end that header and begin another, here X-Evil. The last
  // value needs its explicit length of 3: built from the literal alone it would stop at the null
  // and become a harmless "a".
  const std::array<std::pair<std::string, std::string>, 3> bad{{
      {"Authorization", "Bearer a\r\nX-Evil: 1"}, {"X-A\nB", "v"}, {"X-Null", std::string("a\0b", 3)}}};
  for (const auto& header : bad) {
    HttpRequest r = request("POST", "/echo", "x");
    r.headers = {header};
    EXPECT_FALSE(sendAndWait(*transport, r)) << header.first;
  }
  // Covers all four sends above: the failed certificate check and the three bad headers end before
  // any request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequestTest, ManyRequestsShareTheNetworkThreadAndADroppedTransportEndsItsTransfers) {
  // The test server answers a few connections at a time; the rest wait
  // their turn without a byte, longer than the short time-out.
  std::vector<Task<std::optional<HttpReply>>> tasks;
  // All twenty are started before any is awaited, so they overlap; the differing bodies then show
  // that each task gets its own reply.
  for (int i = 0; i < 20; ++i) {
    HttpRequest r = request("POST", "/echo", std::to_string(i));
    r.timeoutSeconds = 20;
    tasks.push_back(transport->send(r));
  }
  for (int i = 0; i < 20; ++i) {
    tasks[i].wait();
    ASSERT_TRUE(tasks[i].result());
    EXPECT_EQ(tasks[i].result()->body, "got " + std::to_string(i));
  }
  HttpRequest held = request("GET", "/silent");
  // Far longer than the test should take, so the transfer is ended by dropping the transport and
  // not by its time-out.
  held.timeoutSeconds = 30;
  Task<std::optional<HttpReply>> waiting = transport->send(held);
  // The task outlives the transport. Its wait must still return, with an empty result, or whoever
  // awaits it would hang.
  transport.reset();
  waiting.wait();
  EXPECT_FALSE(waiting.result());
}

}  // namespace
}  // namespace tsr
