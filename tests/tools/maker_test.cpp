// tsrtool maker and settings: their lines, against a local HTTPS server.

#include <httplib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/foundation/json.h"
#include "support/https_server.h"
#include "support/temporary_folder.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

using tsr::testing::quotedPath;
using tsr::testing::runToolWithin;

// getline also yields a last line without a newline. A line that does not parse is kept as null,
// so the line counts checked below still match the output.
std::vector<Json> linesOf(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(parseJson(line).value_or(Json()));
  return lines;
}

// Each test gets its own HTTPS server and folder. SetUp registers the handlers before starting the
// server, then builds the options that point the tool at its address and certificate file.
class MakerToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/v1/telemetry", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
    server.server().Post("/v1/signin", [](const httplib::Request& q, httplib::Response& r) {
      // Accepts the token "second" and turns down the rest. The body is the same either way, which
      // is why the log line for the 200 also ends in "no".
      r.status = q.get_header_value("Authorization") == "Bearer second" ? 200 : 401;
      r.set_content(R"({"error":"no"})", "application/json");
    });
    server.start();
    common = " --api-url " + server.url("") + " --ca " + quotedPath(server.caFile());
  }
  tsr::testing::HttpsServer server;
  tsr::testing::TemporaryFolder folder;
  std::string common;
};

TEST_F(MakerToolTest, TrackPrintsTheIdsTheUploadAndTheLog) {
  // The first run creates this file and the later run reads it again, which is how both print the
  // same attrId.
  const auto defaults = folder / "defaults.json";
  auto run = runToolWithin(60, "maker track doc_opened --props '{\"rows\":3}' --defaults " +
                                   quotedPath(defaults) + " --app-version 1.0 --token tok" + common);
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // 36 characters is the length of a UUID in text with its hyphens; the support id is its first 8.
  EXPECT_EQ(lines[0]["attrId"].get<std::string>().size(), 36u);
  EXPECT_EQ(lines[0]["supportId"], lines[0]["attrId"].get<std::string>().substr(0, 8));
  EXPECT_EQ(lines[0]["telemetryOn"], true);
  // sent is true because the request went out and was answered, even though the answer was 503.
  EXPECT_EQ(lines[1], (Json{{"sent", true}, {"status", 503}}));
  EXPECT_NE(lines[2]["log"].get<std::string>().find("brackwell /v1/telemetry -> 503"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(defaults.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Fifteen days on, the same version sends nothing.
  auto later = runToolWithin(60, "maker track doc_opened --defaults " + quotedPath(defaults) +
                                     " --app-version 1.0 --now " +
                                     std::to_string(static_cast<long>(time(nullptr)) + 15 * 86400) + common);
  auto closed = linesOf(later.out);
  // Two lines, not three: nothing was sent, so there is no log line and the status is null.
  ASSERT_EQ(closed.size(), 2u) << later.out;
  EXPECT_EQ(closed[0]["attrId"], lines[0]["attrId"]);
  EXPECT_EQ(closed[0]["telemetryOn"], false);
  EXPECT_EQ(closed[1], (Json{{"sent", false}, {"status", nullptr}}));
}

TEST_F(MakerToolTest, SignInRetriesOnceWithTheNextToken) {
  auto run = runToolWithin(60, "maker signin --token first --token second" + common);
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_NE(lines[0]["log"].get<std::string>().find("brackwell /v1/signin -> 401"), std::string::npos);
  EXPECT_NE(lines[1]["log"].get<std::string>().find("signin: POST /v1/signin HTTP 200 no"), std::string::npos);
  // Neither token's text may appear anywhere in the output, log lines included.
  EXPECT_EQ(run.out.find("first"), std::string::npos);
  EXPECT_EQ(run.out.find("second"), std::string::npos);
}

TEST(SettingsToolTest, TheWindowThenEachActionsCalls) {
  auto run = runToolWithin(60, "settings --channel direct --support-id ab12 --open-fails theme:light support");
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = linesOf(run.out);
  // One line for the window, three for theme:light (host call, event, new state) and four for
  // support (event, host call, second event, new state): 1 + 3 + 4 = 8.
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0]["theme"], "system");
  EXPECT_EQ(lines[0]["sections"][2]["rows"].size(), 4u);  // no store link on direct
  EXPECT_EQ(lines[0]["footer"][0], "Support ID ab12");
  EXPECT_EQ(lines[1], (Json{{"host", "apply"}, {"value", "light"}}));
  EXPECT_EQ(lines[2]["telemetry"], "appearance_changed");
  EXPECT_EQ(lines[3], (Json{{"theme", "light"}, {"mailNote", nullptr}}));
  EXPECT_EQ(lines[4]["telemetry"], "support_mail_opened");
  EXPECT_EQ(lines[5]["host"], "open");
  // Follows from --open-fails: the host's open call fails, so the tool reports it and the final
  // state carries a note.
  EXPECT_EQ(lines[6]["telemetry"], "mail_unavailable_shown");
  // rfind from position 0 gives 0 only if the note starts with this text; what comes after it is
  // left unchecked.
  EXPECT_EQ(lines[7]["mailNote"].get<std::string>().rfind("Can't open Mail · write to ", 0), 0u);
  EXPECT_EQ(runToolWithin(60, "settings bogus").status, 2);
}

}  // namespace
}  // namespace tsr
