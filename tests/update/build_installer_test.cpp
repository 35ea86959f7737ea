/*
 * Runs the update installer against real images mounted through FUSE, and checks the answer, the
 * log and what is left on disk. A test packs bundles into an image with image(), passes it to
 * install() on an installer() that logs into the fixture, and ends with expectCleanedUp(). The
 * swap tests start later, from a staged copy made by hand, and follow the renames that put it in
 * place or roll it back. The last tests cover the removal of leftover staged copies and the
 * clearing of the quarantine attribute. SetUp() must have pointed TMPDIR into the test's own
 * folder before install() runs, because the cleanup check looks there.
 */
#include "core/update/build_installer.h"
#include "core/update/code_sign_verifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/platform/info_dictionary.h"
#include "core/platform/mount_table.h"
#include "core/platform/squash_mount.h"
#include "core/platform/uuid.h"
#include "core/platform/xattr.h"
#include "support/fault_injection.h"
#include "support/installer_fixture.h"
#include "support/signing_kit.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::MountableFolder;

// Answers a fixed refusal and remembers what it was asked about.
class FakeVerifier final : public BuildVerifier {
 public:
  // Without an argument the answer is nullopt, which means the build is accepted.
  explicit FakeVerifier(std::optional<BuildRefusal> answer = std::nullopt) : answer_(answer) {}
  std::optional<BuildRefusal> verify(const fs::path& app) const override {
    std::lock_guard guard(lock_);
    asked_.push_back(app.string());
    return answer_;
  }
  std::vector<std::string> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  std::optional<BuildRefusal> answer_;
  // Mutable because verify() is const in the interface and still has to record each question.
  mutable std::mutex lock_;
  mutable std::vector<std::string> asked_;
};

// In the refusal table, none leads to badSignature and signedOnly to notNotarized.
enum class Signing { none, signedOnly, notarized };

// Each test gets its own tree: tmp for mount folders, Applications with the running bundle, and
// the sources and images directly under the root. Images stay out of tmp so that an empty tmp
// proves the mount folder is gone.
class BuildInstallerTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so no test meets a machine where FUSE
    // cannot mount.
    if (auto reason = testing::fuseUnavailable()) GTEST_SKIP() << *reason;
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    // Filled in here because the path is not known until now. The mount folder that install()
    // makes is expected below it.
    tmpdir_.emplace("TMPDIR", tmp_);
    apps_ = root_ / "Applications";
    running_ = apps_ + "/Tessarine.app";
    // Build 120 matches the number the tests pass to install() as the current build.
    testing::makeBundle(running_, testing::appInfo("com.example.tsr", "120"));
  }

  // An image holding the given bundles (name -> Info.json) at its top level,
  // signed and notarized by the test's team unless told otherwise.
  std::string image(const std::vector<std::pair<std::string, Json>>& apps,
                    const std::function<void(const std::string&)>& extra = {},
                    Signing signing = Signing::notarized) {
    // The counter keeps images of one test apart: the first call uses src1 and update1.dmg, the
    // second src2 and update2.dmg.
    std::string source = root_ / ("src" + std::to_string(++images_));
    fs::create_directories(source);
    for (auto& [name, info] : apps) {
      testing::makeBundle(source + "/" + name, info);
      // A bundle without an identifier stays unsigned whatever the signing argument says. The "no
      // identifier" case still expects wrongApp, so the identifier has to be checked before the
      // signature.
      if (signing != Signing::none && info.contains("CFBundleIdentifier")) {
        if (signing == Signing::notarized) {
          signer_.signAndNotarize(source + "/" + name);
        } else {
          signer_.sign(source + "/" + name);
        }
      }
    }
    // Runs after signing and before packing, so what it adds or changes ends up in the image
    // without being signed here.
    if (extra) extra(source);
    std::string dmg = root_ / ("update" + std::to_string(images_) + ".dmg");
    EXPECT_TRUE(testing::packImage(source, dmg));
    // Taken now because install() deletes the image, and the first log line is compared with this
    // size afterwards.
    imageSize_ = static_cast<int64_t>(fs::file_size(dmg));
    return dmg;
  }

  BuildInstaller installer(std::shared_ptr<const BuildVerifier> verifier = nullptr,
                           InstallerTools tools = {}) {
    // By default the real verifier is used, set up with the test signer's own team and keys, so
    // bundles from image() pass it unless they were signed differently.
    if (!verifier) {
      verifier = std::make_shared<CodeSignVerifier>(std::optional<std::string>(signer_.team),
                                                    signer_.keys());
    }
    // The log callback captures the fixture, so the installer must not outlive the test.
    return BuildInstaller(
        verifier,
        [this](const std::string& line) {
          std::lock_guard guard(logLock_);
          log_.push_back(line);
        },
        tools);
  }

  // Whatever the answer, nothing of the install may remain.
  void expectCleanedUp(const std::string& dmg) {
    // Looks below the whole root, not just tmp, so a test that mounts something itself has to
    // unmount it before this check.
    EXPECT_TRUE(mountPointsBelow(root_.path()).empty());
    EXPECT_TRUE(testing::listNames(tmp_).empty()) << "mount folder left behind";
    // The image is expected to be gone after a refusal as well as after a success.
    EXPECT_FALSE(testing::exists(dmg)) << "image left behind";
  }

  std::vector<std::string> log() {
    std::lock_guard guard(logLock_);
    return log_;
  }

  testing::SigningKit signer_;
  MountableFolder root_;
  std::string tmp_, apps_, running_;
  // Declared after root_ and therefore destroyed before it.
  std::optional<testing::ScopedEnvironment> tmpdir_;
  int images_ = 0;
  // Size in bytes of the image packed last.
  int64_t imageSize_ = 0;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(BuildInstallerTest, StagesANewerBuildBesideTheRunningOne) {
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  // Accepts the bundle without checking it, and records the path so the test can see which copy
  // was verified.
  auto verifier = std::make_shared<FakeVerifier>();
  InstallOutcome outcome = installer(verifier).install(dmg, running_, 120);
  ASSERT_TRUE(outcome.staged) << (outcome.refusal ? rawValue(*outcome.refusal) : "");
  const std::string staged = *outcome.staged;
  const std::string name = fs::path(staged).filename().string();
  // The staged copy has to share a folder with the running application because swap() moves it in
  // by renaming, which does not work across file systems.
  EXPECT_EQ(fs::path(staged).parent_path().string(), apps_);
  const std::string prefix = ".Tessarine.app.";
  // rfind() with position 0 can match at the start alone, so a result of 0 means "begins with".
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string tail = name.substr(prefix.size());
  EXPECT_TRUE(isUUIDString(tail)) << name;
  EXPECT_EQ(tail.find_first_of("abcdef"), std::string::npos) << "upper case: " << name;

  EXPECT_EQ(infoString(readInfoDictionary(staged), "CFBundleVersion"), "121");
  struct stat exe;
  ASSERT_EQ(stat((staged + "/Contents/MacOS/Tessarine").c_str(), &exe), 0);
  // The mask removes the file type and keeps the permission bits along with setuid, setgid and
  // sticky, so a stray special bit would fail the test too.
  EXPECT_EQ(exe.st_mode & 07777, 0755u);
  // The link must arrive as a link with its target text unchanged, not as a copy of the file it
  // points to.
  EXPECT_EQ(fs::read_symlink(staged + "/Contents/Resources/link"), "data.txt");
  char value[8];
  // A negative result means the attribute is absent. The log below reports one file cleared, so
  // the bundle did carry the mark when it was copied.
  EXPECT_LT(getxattr((staged + "/Contents/Resources/data.txt").c_str(), kQuarantineAttribute,
                     value, sizeof value),
            0)
      << "quarantine left on the staged copy";
  // The verifier was asked about the application inside the mounted image.
  ASSERT_EQ(verifier->asked().size(), 1u);
  EXPECT_EQ(verifier->asked()[0].rfind(tmp_ + "/", 0), 0u) << verifier->asked()[0];

  // The whole log is compared in order: the signature is verified before the build numbers are
  // compared, and the quarantine is cleared before the copy is announced as staged.
  auto lines = log();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "install: mount, " + std::to_string(imageSize_) + " bytes");
  EXPECT_EQ(lines[1], "install: verify the Developer ID team and the notarization");
  EXPECT_EQ(lines[2], "install: verify ok");
  EXPECT_EQ(lines[3], "install: build 121 is newer than 120");
  EXPECT_EQ(lines[4], "install: quarantine cleared on 1 files");
  EXPECT_EQ(lines[5], "install: staged build 121 as " + name);
  expectCleanedUp(dmg);
}

TEST_F(BuildInstallerTest, FindsTheMountThroughALinkedTemporaryFolder) {
  // The kernel lists mount points by their resolved path, so looking for the path as spelled in
  // TMPDIR would not find the mount. The link leads to tmp_, which keeps the cleanup check valid.
  fs::create_directory_symlink(tmp_, root_ / "linked-tmp");
  setenv("TMPDIR", (root_ / "linked-tmp").c_str(), 1);
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  EXPECT_TRUE(installer().install(dmg, running_, 120).staged);
  expectCleanedUp(dmg);
}

// The message is the text that follows the refusal code in the last log line.
struct RefusalCase {
  const char* name;
  std::vector<std::pair<std::string, Json>> apps;
  Signing signing;
  BuildRefusal refusal;
  const char* message;
};

// Works on its own copy, so the caller's dictionary keeps the key.
Json withoutKey(Json info, const char* key) {
  info.erase(key);
  return info;
}

TEST_F(BuildInstallerTest, RefusesWithItsCodeAndLeavesNothingBehind) {
  const Json newer = testing::appInfo("com.example.tsr", "121");
  // Identifiers are compared with case, so com.example.TSR is another application. A build must be
  // strictly greater than the running one, and one that is not a plain number within 64 bits is
  // logged as "none". The size is written out and has to follow the rows: with too few rows, the
  // loop would also run over zeroed entries.
  const std::array<RefusalCase, 11> cases = {{
      {"no application", {}, Signing::notarized, BuildRefusal::noApp, "the image holds 0 apps"},
      {"two applications",
       {{"Tessarine.app", newer}, {"Other.app", newer}},
       Signing::notarized,
       BuildRefusal::noApp,
       "the image holds 2 apps"},
      {"another identifier",
       {{"Tessarine.app", testing::appInfo("com.example.TSR", "121")}},
       Signing::notarized,
       BuildRefusal::wrongApp,
       "bundle id com.example.TSR, this app is com.example.tsr"},
      {"no identifier",
       {{"Tessarine.app", withoutKey(newer, "CFBundleIdentifier")}},
       Signing::notarized,
       BuildRefusal::wrongApp,
       "bundle id none, this app is com.example.tsr"},
      {"unsigned",
       {{"Tessarine.app", newer}},
       Signing::none,
       BuildRefusal::badSignature,
       "the signature check failed"},
      {"not notarized",
       {{"Tessarine.app", newer}},
       Signing::signedOnly,
       BuildRefusal::notNotarized,
       "the signature check failed"},
      {"same build",
       {{"Tessarine.app", testing::appInfo("com.example.tsr", "120")}},
       Signing::notarized,
       BuildRefusal::notNewer,
       "build 120 is not newer than 120"},
      {"dotted build",
       {{"Tessarine.app", testing::appInfo("com.example.tsr", "1.2.1")}},
       Signing::notarized,
       BuildRefusal::notNewer,
       "build none is not newer than 120"},
      {"empty build",
       {{"Tessarine.app", testing::appInfo("com.example.tsr", "")}},
       Signing::notarized,
       BuildRefusal::notNewer,
       "build none is not newer than 120"},
      {"missing build",
       {{"Tessarine.app", testing::appInfo("com.example.tsr", std::nullopt)}},
       Signing::notarized,
       BuildRefusal::notNewer,
       "build none is not newer than 120"},
      {"build beyond 64 bits",
       {{"Tessarine.app", testing::appInfo("com.example.tsr", "99999999999999999999")}},
       Signing::notarized,
       BuildRefusal::notNewer,
       "build none is not newer than 120"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dmg = image(c.apps, {}, c.signing);
    // Cleared for each case so that the last line cannot come from the case before.
    log_.clear();
    InstallOutcome outcome = installer().install(dmg, running_, 120);
    EXPECT_EQ(outcome, InstallOutcome::refused(c.refusal));
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    // For the first case this gives "install: refused, no_app: the image holds 0 apps".
    EXPECT_EQ(lines.back(),
              "install: refused, " + std::string(rawValue(c.refusal)) + ": " + c.message);
    expectCleanedUp(dmg);
    // The listing includes names with a leading dot, so a staged copy left behind would show up
    // here.
    EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
  }
}

TEST_F(BuildInstallerTest, RefusesAnApplicationThatIsALink) {
  // The bundle is called "Real", without the .app ending, so the link is the one entry that counts
  // as an application.
  std::string dmg = image({{"Real", testing::appInfo("com.example.tsr", "121")}},
                          [](const std::string& source) {
                            // The relative target resolves inside the image and leads to a signed,
                            // newer build, so the link itself is the reason for the refusal.
                            fs::create_directory_symlink("Real", source + "/Tessarine.app");
                          });
  EXPECT_EQ(installer().install(dmg, running_, 120), InstallOutcome::refused(BuildRefusal::noApp));
  EXPECT_EQ(log().back(), "install: refused, no_app: the image's app is a link");
  expectCleanedUp(dmg);
}

TEST_F(BuildInstallerTest, AnInfoFileThatIsALinkOrAFifoIsNotRead) {
  std::string outside = root_ / "outside.json";
  // This content would pass the identifier and build checks, so following the link would change
  // the answer.
  testing::writeFile(outside, dumpJson(testing::appInfo("com.example.tsr", "121")));
  // Opening a FIFO for reading normally blocks until a writer appears, so an installer that tried
  // a plain read would hang here.
  const std::array<std::function<void(const std::string&)>, 2> replacements = {
      [&](const std::string& info) { fs::create_symlink(outside, info); },
      [](const std::string& info) { ASSERT_EQ(mkfifo(info.c_str(), 0644), 0); },
  };
  for (const auto& replace : replacements) {
    // The bundle is made in the callback because its info file has to be replaced before packing.
    std::string dmg = image({}, [&](const std::string& source) {
      testing::makeBundle(source + "/Tessarine.app", testing::appInfo("com.example.tsr", "121"));
      std::string info = source + "/Tessarine.app/Contents/Info.json";
      // Both replacements fail if the name already exists, so the regular file has to go first.
      fs::remove(info);
      replace(info);
    });
    log_.clear();
    EXPECT_EQ(installer().install(dmg, running_, 120),
              InstallOutcome::refused(BuildRefusal::wrongApp));
    // An info file that is not read counts as a bundle without an identifier.
    EXPECT_EQ(log().back(),
              "install: refused, wrong_app: bundle id none, this app is com.example.tsr");
    expectCleanedUp(dmg);
  }
}

TEST_F(BuildInstallerTest, RefusesAFolderThatIsNotWritable) {
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  // Root ignores mode bits; a read-only mount is refused even to root.
  if (!testing::bindReadOnly(apps_)) GTEST_SKIP() << "bind mounts are not permitted here";
  InstallOutcome outcome = installer().install(dmg, running_, 120);
  // Undone before any check, because the bind mount lies below the root and expectCleanedUp()
  // would report it as left over.
  testing::unmount(apps_);
  EXPECT_EQ(outcome, InstallOutcome::refused(BuildRefusal::notWritable));
  EXPECT_EQ(log().back(), "install: refused, not_writable: the app's folder is not writable");
  expectCleanedUp(dmg);
  EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
}

TEST_F(BuildInstallerTest, RefusesATranslocatedApplication) {
  // macOS runs a translocated application from a temporary path with this component. The folder
  // here is an ordinary writable one, so the path alone has to cause the refusal.
  std::string translocated = root_ / "AppTranslocation/X/Tessarine.app";
  testing::makeBundle(translocated, testing::appInfo("com.example.tsr", "120"));
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  EXPECT_EQ(installer().install(dmg, translocated, 120),
            InstallOutcome::refused(BuildRefusal::notWritable));
  // writable() returns the refusal, so nullopt is the answer for a folder that can be written.
  EXPECT_EQ(BuildInstaller::writable(translocated), BuildRefusal::notWritable);
  EXPECT_EQ(BuildInstaller::writable(running_), std::nullopt);
  expectCleanedUp(dmg);
}

TEST_F(BuildInstallerTest, ACopyThatFailsHalfWayLeavesNoStagedCopy) {
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  InstallerTools tools;
  // The script's loop leaves the last argument, the destination, in $last. It then writes part of
  // a bundle there and exits with 1, which gives the installer a partial copy to remove.
  tools.copy = root_ / "bin/cp";
  // Copies part of the tree, then fails.
  testing::writeTool(tools.copy,
                  "for last; do :; done\nmkdir -p \"$last/Contents\"\n"
                  "echo half > \"$last/Contents/Info.json\"\nexit 1");
  // The null verifier selects the real one, and the signed image passes it, so the install gets as
  // far as the copy.
  EXPECT_EQ(installer(nullptr, tools).install(dmg, running_, 120),
            InstallOutcome::refused(BuildRefusal::installFailed));
  EXPECT_EQ(log().back(),
            "install: refused, install_failed: ditto could not copy the app beside the running one");
  expectCleanedUp(dmg);
  EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
}

TEST_F(BuildInstallerTest, AnImageThatDoesNotMountIsABadImage) {
  std::string dmg = root_ / "garbage.dmg";
  testing::writeFile(dmg, std::string(4096, 'x'));
  EXPECT_EQ(installer().install(dmg, running_, 120), InstallOutcome::refused(BuildRefusal::badDMG));
  // The size is logged before the attach is tried, so it appears even for an image that cannot be
  // mounted.
  EXPECT_EQ(log().front(), "install: mount, 4096 bytes");
  EXPECT_EQ(log().back(), "install: refused, bad_dmg: hdiutil could not attach it");
  expectCleanedUp(dmg);

  // A file of zero bytes gets the same answer and is deleted as well.
  std::string empty = root_ / "empty.dmg";
  testing::writeFile(empty, "");
  EXPECT_EQ(installer().install(empty, running_, 120),
            InstallOutcome::refused(BuildRefusal::badDMG));
  expectCleanedUp(empty);
}

TEST_F(BuildInstallerTest, TwoMountPointsAreBothDetachedAndRefused) {
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  InstallerTools tools;
  // The image is valid and newer, so the doubled mount is the reason for the refusal. Detaching
  // once would uncover the lower mount, and expectCleanedUp() would then find it.
  tools.squash.squashfuse = root_ / "bin/squashfuse";
  // Mounts the image twice over the same folder.
  testing::writeTool(tools.squash.squashfuse,
                  "/usr/bin/squashfuse \"$@\" && /usr/bin/squashfuse \"$@\"");
  EXPECT_EQ(installer(nullptr, tools).install(dmg, running_, 120),
            InstallOutcome::refused(BuildRefusal::badDMG));
  EXPECT_EQ(log().back(), "install: refused, bad_dmg: hdiutil could not attach it");
  expectCleanedUp(dmg);
}

TEST_F(BuildInstallerTest, AFailedDetachIsFollowedByALazyOne) {
  std::string calls = root_ / "calls";
  InstallerTools tools;
  tools.squash.fusermount = root_ / "bin/fusermount3";
  // The script records its first argument, fails for -u and hands anything else to the real tool.
  // The plain detach therefore fails and the lazy -uz one works.
  testing::writeTool(tools.squash.fusermount,
                  "echo \"$1\" >> " + calls + "\n[ \"$1\" = -u ] && exit 1\n"
                  "exec /usr/bin/fusermount3 \"$@\"");
  std::string dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "121")}});
  InstallOutcome outcome = installer(nullptr, tools).install(dmg, running_, 120);
  EXPECT_TRUE(outcome.staged);
  // One plain attempt and one lazy one, in that order, with no further retries.
  EXPECT_EQ(testing::readFile(calls), "-u\n-uz\n");
  expectCleanedUp(dmg);

  // A lazy detach that fails too does not change the answer.
  testing::writeTool(tools.squash.fusermount, "exit 1");
  // The tools still point to the same path, whose script has just been overwritten, so now both
  // kinds of detach fail.
  dmg = image({{"Tessarine.app", testing::appInfo("com.example.tsr", "122")}});
  outcome = installer(nullptr, tools).install(dmg, running_, 120);
  EXPECT_TRUE(outcome.staged);
  // expectCleanedUp() does not fit here because the mount is still present. The image must be
  // deleted all the same.
  EXPECT_FALSE(testing::exists(dmg));
  EXPECT_EQ(mountPointsBelow(tmp_).size(), 1u);  // the fixture detaches it
}

// Adds a shortcut that creates a staged copy directly, without an image or install(). SetUp() is
// inherited, so these tests are skipped without FUSE too.
class InstallerSwapTest : public BuildInstallerTest {
 public:
  // A staged copy of build `build` beside the running application.
  std::string stage(const std::string& build, const std::string& folder) {
    // The fixed UUID gives the name the shape isStagedName() accepts. Two calls for one folder
    // would yield the same path.
    std::string staged = folder + "/.Tessarine.app." + std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    testing::makeBundle(staged, testing::appInfo("com.example.tsr", build));
    return staged;
  }
};

TEST_F(InstallerSwapTest, PutsTheStagedCopyInPlaceAndRemovesTheOldOne) {
  std::string staged = stage("121", apps_);
  // As with writable(), nullopt means success.
  EXPECT_EQ(installer().swap(staged, running_), std::nullopt);
  EXPECT_EQ(infoString(readInfoDictionary(running_), "CFBundleVersion"), "121");
  // Both the staged name and the name the old application was set aside under must be gone.
  EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
  EXPECT_EQ(log(), std::vector<std::string>{"swap: Tessarine.app holds build 121"});
}

TEST_F(InstallerSwapTest, RefusesAndRollsBackWhenAMoveFails) {
  EXPECT_EQ(installer().swap(apps_ + "/.Tessarine.app.missing", running_),
            BuildRefusal::installFailed);
  EXPECT_EQ(log().back(), "swap: refused, install_failed: no staged copy");

  // A staged copy on another file system cannot be moved in: roll back.
  std::string other = root_ / "other";
  fs::create_directories(other);
  if (!testing::mountTmpfs(other)) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // A rename across file systems fails with EXDEV. By then the running application has been moved
  // aside, so the swap has to bring it back.
  std::string staged = stage("121", other);
  EXPECT_EQ(installer().swap(staged, running_), BuildRefusal::installFailed);
  EXPECT_EQ(log().back(),
            "swap: refused, install_failed: could not put the staged copy in place: \"" +
                fs::path(staged).filename().string() +
                "\" could not be moved to \"Tessarine.app\": Invalid cross-device link");
  EXPECT_EQ(infoString(readInfoDictionary(running_), "CFBundleVersion"), "120");
  EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
  // A refused swap leaves the staged copy where it was.
  EXPECT_TRUE(testing::exists(staged));
  testing::unmount(other);

  // The running application cannot be moved aside at all.
  staged = stage("121", apps_);
  if (!testing::bindReadOnly(apps_)) GTEST_SKIP() << "bind mounts are not permitted here";
  EXPECT_EQ(installer().swap(staged, running_), BuildRefusal::installFailed);
  testing::unmount(apps_);
  const std::string line = log().back();
  const std::string head =
      "swap: refused, install_failed: could not move the running app aside: "
      "\"Tessarine.app\" could not be moved to \".Tessarine.app.";
  // The set-aside name ends in a part the test cannot predict, so the line is checked by its
  // beginning and its end.
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  const std::string tail = "\": Read-only file system";
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_EQ(infoString(readInfoDictionary(running_), "CFBundleVersion"), "120");
  EXPECT_TRUE(testing::exists(staged));
}

TEST_F(InstallerSwapTest, AFailedRollBackLeavesTheOldApplicationAside) {
  std::string staged = stage("121", apps_);
  BuildInstaller swapper = installer();
  {
    // The second move fails; the roll-back then fails too.
    testing::FaultInjector faults;
    // The last two numbers are the first call to fail and how many fail. Call 1 moves the running
    // application aside, call 2 should put the staged copy in place, and call 3 is the roll-back,
    // so 2 and 2 break both later moves.
    faults.fail(testing::Call::renameat2, EIO, 2, 2);
    EXPECT_EQ(swapper.swap(staged, running_), BuildRefusal::installFailed);
  }
  EXPECT_FALSE(testing::exists(running_));
  auto names = testing::listNames(apps_);
  ASSERT_EQ(names.size(), 2u);
  // Nothing is lost: the old application waits under its set-aside name.
  for (const auto& name : names) {
    // The set-aside name has the same shape as a staged one, so the two cannot be told apart by
    // pattern. The test picks the one that differs from the name it staged.
    EXPECT_TRUE(BuildInstaller::isStagedName(name, "Tessarine.app")) << name;
  }
  std::string aside = names[0] == fs::path(staged).filename() ? names[1] : names[0];
  EXPECT_EQ(infoString(readInfoDictionary(apps_ + "/" + aside), "CFBundleVersion"), "120");

  // With a roll-back that works, the old application is back in place.
  fs::rename(apps_ + "/" + aside, running_);
  {
    testing::FaultInjector faults;
    // Here call 2 alone fails, so the roll-back in call 3 goes through.
    faults.fail(testing::Call::renameat2, EIO, 2, 1);
    EXPECT_EQ(swapper.swap(staged, running_), BuildRefusal::installFailed);
  }
  EXPECT_EQ(infoString(readInfoDictionary(running_), "CFBundleVersion"), "120");
  // The restored application and the staged copy that was not used.
  EXPECT_EQ(testing::listNames(apps_).size(), 2u);
}

TEST_F(BuildInstallerTest, RemovesOnlyStagedCopiesOfTheApplication) {
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // The first two names match, with the UUID in upper and in lower case. The others each break one
  // part of the pattern: no UUID, another application, no leading dot, or a character after the
  // UUID.
  for (const std::string& name : std::vector<std::string>{
           ".Tessarine.app." + uuid, ".Tessarine.app." + std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1"),
        std::string(".Tessarine.app.old"), ".Other.app." + uuid, "Tessarine.app." + uuid,
        ".Tessarine.app." + uuid + "x"}) {
    fs::create_directories(apps_ + "/" + name + "/Contents");
  }
  testing::writeFile(apps_ + "/.Tessarine.app.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2", "a file");
  // Two folders and the plain file below the same pattern make 3. Of the seven entries created
  // four remain, which with Tessarine.app gives the five names listed next.
  EXPECT_EQ(BuildInstaller::removeStaged(running_), 3);
  EXPECT_EQ(testing::listNames(apps_),
            (std::vector<std::string>{".Other.app." + uuid, ".Tessarine.app." + uuid + "x",
                                      ".Tessarine.app.old", "Tessarine.app",
                                      "Tessarine.app." + uuid}));
}

TEST_F(BuildInstallerTest, QuarantineIsClearedEverywhereButThroughLinks) {
  std::string app = root_ / "Q.app";
  testing::makeBundle(app, testing::appInfo("com.example.tsr", "1"));
  // A fresh bundle carries one mark. The second call returns 0, so the result counts attributes
  // actually removed, not files visited.
  EXPECT_EQ(Quarantine::clear(app), 1);
  EXPECT_EQ(Quarantine::clear(app), 0);
  std::string outside = root_ / "outside.txt";
  testing::writeFile(outside, "x");
  setxattr(outside.c_str(), kQuarantineAttribute, "1", 1, 0);
  fs::create_symlink(outside, app + "/Contents/out");
  // The bundle's top folder is marked as well, and it accounts for the 1 returned below. The file
  // behind the link is not counted.
  setxattr(app.c_str(), kQuarantineAttribute, "1", 1, 0);
  EXPECT_EQ(Quarantine::clear(app), 1);
  char value[8];
  // getxattr() returns the length of the value, so 1 means the one-byte mark is still there.
  EXPECT_EQ(getxattr(outside.c_str(), kQuarantineAttribute, value, sizeof value), 1);
}

TEST_F(BuildInstallerTest, AQuarantineWalkWhoseListingFailsStopsThere) {
  std::string app = root_ / "Q.app";
  testing::makeBundle(app, testing::appInfo("com.example.tsr", "1"));
  // Lies two levels below the bundle, so the walk reaches it only by listing folders.
  const std::string inner = app + "/Contents/Info.json";
  (void)Quarantine::clear(app);  // from here on only what each round marks
  char value[8];
  // Listing can fail when the folder is opened or when its entries are read, and both must end the
  // walk in the same way.
  for (const testing::Call call : {testing::Call::opendir, testing::Call::readdir}) {
    SCOPED_TRACE(std::string(testing::callName(call)));
    ASSERT_EQ(setxattr(app.c_str(), kQuarantineAttribute, "1", 1, 0), 0);
    ASSERT_EQ(setxattr(inner.c_str(), kQuarantineAttribute, "1", 1, 0), 0);
    {
      // The inner scope ends the fault before the checks, so the next clear() can list folders
      // again.
      testing::FaultInjector faults;
      faults.fail(call, EIO);
      EXPECT_EQ(Quarantine::clear(app), 1);  // the bundle itself, nothing below it
    }
    EXPECT_EQ(getxattr(inner.c_str(), kQuarantineAttribute, value, sizeof value), 1);
    // The interrupted walk gives no sign of failure except its count. A later call picks up the
    // mark that was left, and -1 below confirms it is gone.
    EXPECT_EQ(Quarantine::clear(app), 1);
    EXPECT_EQ(getxattr(inner.c_str(), kQuarantineAttribute, value, sizeof value), -1);
  }
}

}  // namespace
}  // namespace tsr
