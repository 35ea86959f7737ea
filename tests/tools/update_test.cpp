// tsrtool update check against a real HTTPS server on loopback.

#include <httplib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "support/https_server.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

// A line that does not parse is kept as a null Json, so the number of lines and their positions
// stay true to the output.
std::vector<Json> linesOf(const std::string& out) {
  std::vector<Json> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(parseJson(out.substr(at, end - at)).value_or(Json()));
    at = end + 1;
  }
  return lines;
}

TEST(TsrtoolUpdate, PrintsTheCheckAndItsEvents) {
  testing::HttpsServer server;
  // The handler is set before the server starts but builds the download address only when a
  // request comes in, by which time the server is running.
  server.server().Get("/apps/tsr/version.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"version":"2.0","build":121,"url":")" + server.url("/d/T.dmg") +
                      R"(","sha256":")" + std::string(64, 'a') +
                      R"(","minimumSystemVersion":"15","published":"p"})",
                  "application/json");
  });
  server.start();
  const std::string url = testing::quotedPath(server.url("/apps/tsr/version.json"));
  // Build 120 is one below the manifest's 121, so the check must find an update.
  auto run = testing::runTool("update check --build 120 --manifest-url " + url + " --ca " +
                              testing::quotedPath(server.caFile()));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<Json> lines = linesOf(run.out);
  // The order counts as well: the check's event, the prompt, the event that it was shown, and the
  // outcome last.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0]["telemetry"], "update_check");
  EXPECT_EQ(lines[0]["properties"]["result"], "available");
  EXPECT_EQ(lines[1]["prompt"], "Update available: Tessarine 2.0");
  EXPECT_EQ(lines[2]["telemetry"], "update_prompt_shown");
  EXPECT_EQ(lines[3]["outcome"], "available");
  EXPECT_EQ(lines[3]["build"], 121);

  // Without the test's CA the server is not trusted: a failure, exit 1.
  auto untrusted = testing::runTool("update check --manifest-url " + url);
  // Searched as raw text, so outcome and cause must stand next to each other in this order.
  EXPECT_NE(untrusted.out.find(R"("outcome":"failed","cause":"network")"), std::string::npos)
      << untrusted.out;
  EXPECT_EQ(untrusted.status, 1);
}

}  // namespace
}  // namespace tsr
