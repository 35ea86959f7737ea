// tsrtool sign end to end: what the maker's build runs to sign a bundle.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/foundation/json.h"
#include "support/tool_run.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;

using ToolResult = testing::ToolRun;

ToolResult tsrtool(const std::string& arguments) { return testing::runTool(arguments); }

// Output that is not a JSON document becomes a null Json, so the comparisons on it fail with a
// message rather than stop the test program.
Json line(const ToolResult& run) { return parseJson(run.out).value_or(Json()); }

// The steps depend on each other: the anchor key certifies the team key, the team key signs the
// bundle, and the notary key then notarizes it. Verify is run between the steps to see its answer
// change.
TEST(TsrtoolSign, KeygenCertifyBundleNotarizeVerify) {
  char pattern[] = "/tmp/tsr-tool-sign-XXXXXX";
  // mkdtemp writes the final name into pattern, which is why it is a writable array. The name has
  // no spaces, so the paths below can go into the argument string unquoted.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const std::string r = root.string();
  // keygen makes its folder when it is missing.
  fs::create_directory(root / "anchor");
  for (const char* name : {"anchor", "team", "notary"}) {
    ToolResult run = tsrtool("sign keygen " + r + "/" + name);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(line(run)["private"], r + "/" + name + "/private.key");
    EXPECT_EQ(fs::status(root / name / "private.key").permissions(), fs::perms(0600));
  }
  EXPECT_EQ(fs::status(root / "team").permissions(), fs::perms(0700));
  // Only the last folder of the path is made; here its parent is missing too, so keygen fails.
  EXPECT_EQ(tsrtool("sign keygen " + r + "/none/keys").status, 1);
  const fs::path app = root / "Tessarine.app";
  fs::create_directories(app / "Contents/MacOS");
  // The unnamed streams close at the end of each statement, so both files are complete before the
  // tool reads them.
  std::ofstream(app / "Contents/Info.json") << R"({"CFBundleIdentifier":"com.example.tsr"})";
  std::ofstream(app / "Contents/MacOS/Tessarine") << "binary";

  const std::string a = r + "/Tessarine.app";
  const std::string trust = " --anchor " + r + "/anchor/public.key --notary " + r +
                            "/notary/public.key";
  EXPECT_EQ(tsrtool("sign certify --anchor-key " + r + "/anchor/private.key --team ZR71NNB604 " +
                    "--key " + r + "/team/public.key --out " + r + "/team.cert")
                .status,
            0);
  // A refusal is not a success.
  ToolResult unsigned_ = tsrtool("sign verify " + a + " --team ZR71NNB604" + trust);
  EXPECT_EQ(line(unsigned_), Json({{"refusal", "bad_signature"}}));
  EXPECT_EQ(unsigned_.status, 1);
  ToolResult signedRun = tsrtool("sign bundle " + a + " --team ZR71NNB604 --team-key " + r +
                        "/team/private.key --cert " + r + "/team.cert");
  EXPECT_EQ(signedRun.status, 0) << signedRun.out;
  ToolResult notNotarized = tsrtool("sign verify " + a + " --team ZR71NNB604" + trust);
  // The signature now passes, and the refusal moves on to the missing notarization.
  EXPECT_EQ(line(notNotarized), Json({{"refusal", "not_notarized"}}));
  EXPECT_EQ(notNotarized.status, 1);
  EXPECT_EQ(tsrtool("sign notarize " + a + " --notary-key " + r + "/notary/private.key").status, 0);
  ToolResult accepted = tsrtool("sign verify " + a + " --team ZR71NNB604" + trust);
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.out, "{\"accepted\":true}\n");
  EXPECT_EQ(line(tsrtool("sign verify " + a + " --team OTHERTEAM1" + trust)),
            Json({{"refusal", "bad_signature"}}));
  // The built-in anchor did not certify this test's team.
  EXPECT_EQ(line(tsrtool("sign verify " + a + " --team ZR71NNB604")),
            Json({{"refusal", "bad_signature"}}));

  // Refusals and failures of the tool itself.
  ToolResult wrongTeam = tsrtool("sign bundle " + a + " --team OTHERTEAM1 --team-key " + r +
                          "/team/private.key --cert " + r + "/team.cert");
  EXPECT_EQ(wrongTeam.status, 1);
  EXPECT_EQ(line(wrongTeam)["error"], "not_signable");
  ToolResult again = tsrtool("sign keygen " + r + "/team");
  // keygen must not overwrite an existing private key, because certificates already made for the
  // team would no longer match it.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(line(again)["cause"], "open_EEXIST");
  // Exit status 2 marks wrong usage, here a missing team and an unknown command, while refusals
  // and failures give 1.
  EXPECT_EQ(tsrtool("sign verify " + a).status, 2);
  EXPECT_EQ(tsrtool("sign frobnicate " + a).status, 2);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tsr
