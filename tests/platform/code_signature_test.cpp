/*
 * Builds app bundles on disk and checks what signing, notarizing and verifying accept or refuse. A
 * bundle is signed with the team's key and certificate first, then notarized, then checked; a
 * change to its files after signing breaks that chain. Refusals come back as outcomes with a code
 * and a message, and a failed file call also carries an ioError that names the call and its errno.
 * The tests also look at the disk afterwards, since a refusal must not leave signature files
 * behind or harm those already there.
 */
#include "core/platform/code_signature.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "core/foundation/app_error.h"
#include "tests/support/signed_bundles.h"
#include "tests/support/signing_kit.h"
#include "tests/support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::BundleCase;
using testing::kBundleCases;
using testing::required;
using testing::SignedBundleTest;
using testing::SigningKit;
using testing::readFile;
using testing::writeFile;

TEST_F(SignedBundleTest, EachBundleMeetsOrFailsTheRightRequirement) {
  const SigningKit kit;
  for (const BundleCase& c : kBundleCases) {
    SCOPED_TRACE(c.name);
    // prepare() changes the bundle in place, so each case starts from a newly made one.
    fs::remove_all(app_);
    makeBundle(app_);
    c.prepare(app_, kit);
    SignatureCheck result = check(kit);
    EXPECT_EQ(result.status, c.status) << result.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;

  }
}

TEST_F(SignedBundleTest, SigningRefusesABundleThatCouldNeverBeAccepted) {
  const SigningKit kit;
  // Each pair holds a text that the refusal's message must contain and the change to a good bundle
  // that must bring it about.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"setuid", [](const fs::path& app) {
         ASSERT_EQ(chmod((app / "Contents/MacOS/Tessarine").c_str(), 04755), 0);
       }},
      {"setuid or setgid", [](const fs::path& app) {
         ASSERT_EQ(chmod((app / "Contents/MacOS/Tessarine").c_str(), 02755), 0);
       }},
      {"leads outside", [](const fs::path& app) {
         fs::create_symlink("/etc/passwd", app / "Contents/Resources/abs");
       }},
      {"leads outside", [](const fs::path& app) {
         fs::create_symlink("../../../x", app / "Contents/Resources/up");
       }},
      // Each link alone stays inside, together they lead out.
      {"leads outside", [](const fs::path& app) {
         // Read as plain text, here/.. cancels out and the target seems to lie inside. Followed on
         // disk, here is the bundle itself, so the .. after it is the folder above the bundle.
         fs::create_symlink(".", app / "here");
         fs::create_symlink("here/../Tessarine.app", app / "again");
       }},
      {"leads outside", [](const fs::path& app) {
         // The two links point at each other and never reach an item, and such a loop is refused
         // with the same text as a link that leads out.
         fs::create_symlink("loop2", app / "Contents/loop1");
         fs::create_symlink("loop1", app / "Contents/loop2");
       }},
      {"not a file, folder or link", [](const fs::path& app) {
         ASSERT_EQ(mkfifo((app / "Contents/pipe").c_str(), 0644), 0);
       }},
      {"not UTF-8", [](const fs::path& app) { writeFile(app / "Contents/\xff.txt", ""); }},
      {"CFBundleIdentifier", [](const fs::path& app) {
         writeFile(app / "Contents/Info.json", "{\"CFBundleVersion\":\"1\"}");
       }},
  };
  for (const auto& [reason, prepare] : cases) {
    SCOPED_TRACE(reason);
    fs::remove_all(app_);
    makeBundle(app_);
    prepare(app_);
    const CodeSignOutcome outcome = kit.trySign(app_);
    if (outcome) {
      ADD_FAILURE() << "signed";
    } else {
      EXPECT_EQ(outcome.failure().code, "not_signable");
      EXPECT_NE(outcome.failure().message.find(reason), std::string::npos)
          << outcome.failure().message;
    }
    // The refusal has to come before anything is written, so not even the signature folder may
    // exist.
    EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature"));
  }
}

TEST_F(SignedBundleTest, LinksThatStayInsideAndSetGroupIdFoldersAreSigned) {
  const SigningKit kit;
  // Folders inherit the bit from where the bundle lies; it grants nothing.
  ASSERT_EQ(chmod((app_ / "Contents/Resources").c_str(), 02755), 0);
  fs::create_symlink(".", app_ / "here");
  // Followed step by step this goes through here to the bundle, down to Contents/Resources and
  // back up to Contents/MacOS. The .. alone is no reason to refuse, as no step leaves the bundle.
  fs::create_symlink("here/Contents/./Resources/../MacOS", app_ / "Contents/tools");
  // A link whose target does not exist is signed as well, as long as its path stays inside.
  fs::create_symlink("missing/../Info.json", app_ / "Contents/dangling");
  fs::create_symlink("XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller",
                     app_ / "Contents/installer");
  kit.signAndNotarize(app_);
  EXPECT_EQ(check(kit).status, SignatureStatus::valid) << check(kit).reason;
}

TEST_F(SignedBundleTest, SigningChecksTheCertificateAgainstTeamAndKey) {
  const SigningKit kit;
  const SigningKeyPair stranger = required(generateSigningKeyPair());
  // What each refusal must be: a broken rule, a key that is none, or a file
  // call that failed with the error it made.
  auto failedAs = [](const auto& result, const std::string& code) {
    if (result) return ::testing::AssertionFailure() << "done";
    if (result.failure().code != code) {
      return ::testing::AssertionFailure() << "failed as " << result.failure().code;
    }
    // The two must agree in both directions: code "io" needs an ioError, and with another code an
    // ioError must be absent.
    if ((code == "io") != result.failure().ioError.has_value()) {
      return ::testing::AssertionFailure() << "io error " << (code == "io" ? "missing" : "set");
    }
    return ::testing::AssertionSuccess();
  };
  // The certificate was made for kit.team, so another team name does not match it.
  EXPECT_TRUE(failedAs(signBundle(app_, "OTHERTEAM1", kit.certificate, kit.teamKey.privateKey),
                       "not_signable"));
  // The stranger's key is a well-formed one, so it is refused as not matching the certificate, not
  // as a bad key.
  EXPECT_TRUE(failedAs(signBundle(app_, kit.team, kit.certificate, stranger.privateKey),
                       "not_signable"));
  EXPECT_TRUE(failedAs(signBundle(app_, kit.team, "{}", kit.teamKey.privateKey), "not_signable"));
  EXPECT_TRUE(failedAs(signBundle(app_, kit.team, kit.certificate, "not a key"), "bad_key"));
  // A team name with a space in it is refused before a certificate is made.
  EXPECT_TRUE(failedAs(issueCertificate(kit.anchor.privateKey, "ZR 71", kit.teamKey.publicKey),
                       "not_signable"));
  EXPECT_TRUE(failedAs(issueCertificate(kit.anchor.privateKey, kit.team, "not a key"), "bad_key"));
  EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature"));
  // A notary only notarizes what the team's signature covers.
  EXPECT_TRUE(failedAs(kit.tryNotarize(app_), "io"));  // no signature files at all
  kit.sign(app_);
  // The signature was made over the earlier bytes of this file, so it no longer covers the bundle.
  writeFile(app_ / "Contents/Resources/data.txt", "changed");
  EXPECT_TRUE(failedAs(kit.tryNotarize(app_), "not_signable"));
  EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature/notarization.json"));
}

TEST_F(SignedBundleTest, AFailedWriteLeavesTheSignatureFilesAsTheyWere) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  const fs::path folder = app_ / "Contents/CodeSignature";
  // The map sorts by file name, so two snapshots compare equal whatever order the folder is listed
  // in.
  auto snapshot = [&]() {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
      files[item.path().filename().string()] = readFile(item.path());
    }
    return files;
  };
  const auto before = snapshot();
  // With changed content a signing that went through would write different signature files, so
  // equal snapshots show that the old ones survived.
  writeFile(app_ / "Contents/Resources/data.txt", "new resource bytes\n");

  // The file size limit makes every write past 64 bytes fail with EFBIG.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets write() return EFBIG, which the code
  // under test can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CodeSignOutcome outcome = kit.trySign(app_);
  // The error is taken out first and asserted later: limit and signal handler hold for the whole
  // process and must be restored before an ASSERT can leave the test.
  const std::optional<AppError> error = outcome ? std::nullopt : outcome.failure().ioError;
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->cause(), "write_EFBIG");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SignedBundleTest, ASignatureFolderThatIsNotAFolderFailsAsIo) {
  const SigningKit kit;
  // A plain file takes the folder's name, so opening a path below it gives ENOTDIR. The file must
  // be neither removed nor overwritten.
  writeFile(app_ / "Contents/CodeSignature", "in the way");
  const CodeSignOutcome outcome = kit.trySign(app_);
  ASSERT_FALSE(outcome) << "signed";
  ASSERT_TRUE(outcome.failure().ioError.has_value()) << outcome.failure().message;
  EXPECT_EQ(outcome.failure().ioError->cause(), "open_ENOTDIR");
  EXPECT_EQ(readFile(app_ / "Contents/CodeSignature"), "in the way");
}

TEST_F(SignedBundleTest, KeyFilesAreNeverReplaced) {
  const SigningKeyPair pair = required(generateSigningKeyPair());
  EXPECT_EQ(required(publicKeyOf(pair.privateKey)), pair.publicKey);
  EXPECT_EQ(publicKeyOf("not a key").failure().code, "bad_key");
  const fs::path file = root_ / "private.key";
  required(writeKeyFile(file, pair.privateKey, true));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(required(readKeyFile(file)), pair.privateKey);
  // The second key is valid too, so the refusal is due to the existing file alone. EEXIST shows
  // that the open itself refuses, with no gap between a check and the write.
  const CodeSignOutcome replaced =
      writeKeyFile(file, required(generateSigningKeyPair()).privateKey, true);
  ASSERT_FALSE(replaced) << "replaced";
  ASSERT_TRUE(replaced.failure().ioError.has_value());
  EXPECT_EQ(replaced.failure().ioError->cause(), "open_EEXIST");
  EXPECT_EQ(required(readKeyFile(file)), pair.privateKey);
  writeFile(root_ / "garbage.key", "not a key\n");
  const CodeSignResult<std::string> garbage = readKeyFile(root_ / "garbage.key");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.failure().code, "bad_key");
  // The file could be read and only its content is wrong, so there is no ioError, unlike for the
  // missing file below.
  EXPECT_FALSE(garbage.failure().ioError.has_value());
  const CodeSignResult<std::string> missing = readKeyFile(root_ / "missing.key");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.failure().ioError.has_value());
  EXPECT_EQ(missing.failure().ioError->cause(), "open_ENOENT");
}

}  // namespace
}  // namespace tsr
