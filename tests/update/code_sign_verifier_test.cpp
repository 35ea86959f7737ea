#include "core/update/code_sign_verifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/foundation/app_error.h"
#include "tests/support/signing_kit.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::SigningKit;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// An application bundle with an executable, a resource, a relative link and
// a nested service bundle.
class SignedBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tsr-sign-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ / "Tessarine.app";
    makeBundle(app_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void makeBundle(const fs::path& app) {
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources");
    fs::create_directories(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS");
    writeText(app / "Contents/Info.json",
              Json{{"CFBundleIdentifier", "com.example.tessarine"}, {"CFBundleVersion", "212"}}
                  .dump());
    writeText(app / "Contents/MacOS/Tessarine", "#!/bin/sh\necho tessarine\n");
    fs::permissions(app / "Contents/MacOS/Tessarine", fs::perms(0755));
    writeText(app / "Contents/Resources/data.txt", "resource bytes\n");
    fs::create_symlink("data.txt", app / "Contents/Resources/link");
    writeText(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller", "svc\n");
  }

  SignatureCheck check(const SigningKit& kit) const {
    return checkBundleSignature(app_, kit.team, kit.keys());
  }

  fs::path root_;
  fs::path app_;
};

// Signed by a team that the same anchor certified, but not the kit's team.
void signAsAnotherCertifiedTeam(const fs::path& app, const SigningKit& kit) {
  SigningKit other("OTHERTEAM1");
  std::string certificate =
      issueCertificate(kit.anchor.privateKey, other.team, other.teamKey.publicKey);
  signBundle(app, other.team, certificate, other.teamKey.privateKey);
}

// The manifest signBundle wrote, with its identifier replaced, signed again
// with the team key and notarized.
void resignManifestNaming(const fs::path& app, const SigningKit& kit, const char* identifier) {
  kit.sign(app);
  Json manifest = Json::parse(readText(app / "Contents/CodeSignature/manifest.json"));
  manifest["identifier"] = identifier;
  kit.signManifestText(app, manifest.dump());
}

struct BundleCase {
  const char* name;
  std::function<void(const fs::path& app, const SigningKit& kit)> prepare;
  SignatureStatus status;
  const char* reason;  // a part of the diagnostic that names the failing check
};

const BundleCase kBundleCases[] = {
    {"good", [](const fs::path& app, const SigningKit& kit) { kit.signAndNotarize(app); },
     SignatureStatus::valid, ""},
    {"unsigned", [](const fs::path&, const SigningKit&) {}, SignatureStatus::badSignature,
     "CodeSignature"},
    {"another team",
     [](const fs::path& app, const SigningKit& kit) {
       signAsAnotherCertifiedTeam(app, kit);
       notarizeBundle(app, kit.notary.privateKey);
     },
     SignatureStatus::badSignature, "another team"},
    {"certificate from another anchor",
     [](const fs::path& app, const SigningKit& kit) {
       SigningKit other(kit.team);
       other.signAndNotarize(app);
     },
     SignatureStatus::badSignature, "not signed by the anchor"},
    {"certificate edited to name the team",
     [](const fs::path& app, const SigningKit& kit) {
       signAsAnotherCertifiedTeam(app, kit);
       fs::path file = app / "Contents/CodeSignature/certificate.json";
       Json edited = Json::parse(readText(file));
       edited["team"] = kit.team;
       writeText(file, edited.dump());
     },
     SignatureStatus::badSignature, "not signed by the anchor"},
    {"one changed byte",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       std::string text = readText(app / "Contents/MacOS/Tessarine");
       text[text.size() - 2] ^= 1;
       writeText(app / "Contents/MacOS/Tessarine", text);
     },
     SignatureStatus::badSignature, "changed Contents/MacOS/Tessarine"},
    {"a changed byte in a nested bundle",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       writeText(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller",
                 "svd\n");
     },
     SignatureStatus::badSignature, "changed Contents/XPCServices"},
    {"an added file",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       writeText(app / "Contents/Resources/extra.txt", "");
     },
     SignatureStatus::badSignature, "not signed: Contents/Resources/extra.txt"},
    {"an added empty folder",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::create_directory(app / "Contents/Plugins");
     },
     SignatureStatus::badSignature, "not signed: Contents/Plugins"},
    {"a removed file",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::remove(app / "Contents/Resources/data.txt");
     },
     SignatureStatus::badSignature, "missing Contents/Resources/data.txt"},
    {"a mode change",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::permissions(app / "Contents/Resources/data.txt", fs::perms(0666));
     },
     SignatureStatus::badSignature, "changed Contents/Resources/data.txt"},
    {"a retargeted link",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::remove(app / "Contents/Resources/link");
       fs::create_symlink("../MacOS/Tessarine", app / "Contents/Resources/link");
     },
     SignatureStatus::badSignature, "changed Contents/Resources/link"},
    {"a file swapped for a link to it",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::rename(app / "Contents/Resources/data.txt", app / "Contents/data.txt");
       fs::create_symlink("../data.txt", app / "Contents/Resources/data.txt");
     },
     SignatureStatus::badSignature, "changed Contents/Resources/data.txt"},
    {"a setuid bit",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       ASSERT_EQ(chmod((app / "Contents/MacOS/Tessarine").c_str(), 04755), 0);
     },
     SignatureStatus::badSignature, "setuid"},
    {"a link added that leaves the bundle",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       fs::create_symlink("../../..", app / "Contents/Resources/out");
     },
     SignatureStatus::badSignature, "leads outside"},
    {"a manifest edited after signing",
     [](const fs::path& app, const SigningKit& kit) {
       writeText(app / "Contents/Resources/extra.txt", "");
       kit.signAndNotarize(app);
       fs::remove(app / "Contents/Resources/extra.txt");
       fs::path file = app / "Contents/CodeSignature/manifest.json";
       Json manifest = Json::parse(readText(file));
       auto& entries = manifest["entries"];
       for (auto it = entries.begin(); it != entries.end(); ++it) {
         if ((*it)["path"] == "Contents/Resources/extra.txt") {
           entries.erase(it);
           break;
         }
       }
       writeText(file, manifest.dump());
     },
     SignatureStatus::badSignature, "not signed by the certificate's key"},
    {"no notarization", [](const fs::path& app, const SigningKit& kit) { kit.sign(app); },
     SignatureStatus::notNotarized, "notarization.json"},
    {"notarized by another key",
     [](const fs::path& app, const SigningKit& kit) {
       kit.sign(app);
       notarizeBundle(app, generateSigningKeyPair().privateKey);
     },
     SignatureStatus::notNotarized, "not signed by the notary"},
    {"notarization of an older manifest",
     [](const fs::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       writeText(app / "Contents/Resources/data.txt", "new resource bytes\n");
       kit.sign(app);
     },
     SignatureStatus::notNotarized, "another manifest"},
    {"another team's notarization of the same manifest",
     [](const fs::path& app, const SigningKit& kit) {
       signAsAnotherCertifiedTeam(app, kit);
       notarizeBundle(app, kit.notary.privateKey);
       kit.sign(app);  // the same tree, so the same manifest bytes
     },
     SignatureStatus::notNotarized, "the notarization names another team"},
    // The first shows that a manifest signed apart from signBundle passes,
    // so that the second fails on the identifier alone.
    {"a manifest signed again as it was",
     [](const fs::path& app, const SigningKit& kit) {
       resignManifestNaming(app, kit, "com.example.tessarine");
     },
     SignatureStatus::valid, ""},
    {"a manifest signed for another bundle identifier",
     [](const fs::path& app, const SigningKit& kit) {
       resignManifestNaming(app, kit, "com.example.other");
     },
     SignatureStatus::badSignature, "another bundle identifier"},
};

TEST_F(SignedBundleTest, EachBundleMeetsOrFailsTheRightRequirement) {
  const SigningKit kit;
  for (const BundleCase& c : kBundleCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    makeBundle(app_);
    c.prepare(app_, kit);
    SignatureCheck result = check(kit);
    EXPECT_EQ(result.status, c.status) << result.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;

    std::optional<BuildRefusal> expected;
    if (c.status == SignatureStatus::badSignature) expected = BuildRefusal::badSignature;
    if (c.status == SignatureStatus::notNotarized) expected = BuildRefusal::notNotarized;
    CodeSignVerifier verifier(Json{{CodeSignVerifier::teamKey, kit.team}}, kit.keys());
    EXPECT_EQ(verifier.verify(app_), expected);
  }
}

TEST_F(SignedBundleTest, TheBundleMustBeARealFolder) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  fs::create_symlink(app_, root_ / "Link.app");
  CodeSignVerifier verifier(std::optional<std::string>(kit.team), kit.keys());
  EXPECT_EQ(verifier.verify(app_), std::nullopt);
  for (const fs::path& path : {root_ / "Link.app", fs::path((root_ / "Link.app").string() + "/"),
                               root_ / "Missing.app", app_ / "Contents/Info.json"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(verifier.verify(path), BuildRefusal::badSignature);
  }
}

TEST_F(SignedBundleTest, TheBuiltInKeysDoNotTrustAnotherAnchor) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  CodeSignVerifier verifier(Json{{"TsrTeamID", kit.team}});
  EXPECT_EQ(verifier.keys(), CodeSignKeys::builtIn());
  EXPECT_EQ(verifier.verify(app_), BuildRefusal::badSignature);
}

TEST_F(SignedBundleTest, WithoutAValidTeamNothingIsAccepted) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  for (const Json& info : {Json::object(), Json{{"TsrTeamID", 1234}}, Json{{"TsrTeamID", ""}},
                           Json{{"TsrTeamID", "ZR71 NNB604"}}, Json::array()}) {
    SCOPED_TRACE(info.dump());
    CodeSignVerifier verifier(info, kit.keys());
    EXPECT_EQ(verifier.verify(app_), BuildRefusal::badSignature);
  }
}

TEST(CodeSignVerifier, TeamIsLettersAndNumbersOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"ZR71NNB604", true},
      {"abc", true},
      {"\u00C4\u00D6\u00DC12", true},      // letters beyond ASCII
      {"\u0661\u0662\u0663", true},        // Arabic-Indic digits
      {"\u2167", true},                    // a letter number (Roman numeral eight)
      {"", false},
      {"ZR71 NNB604", false},
      {"ZR71\"NNB604", false},
      {"ZR71]NNB604", false},
      {"ZR71-NNB604", false},
      {"ZR71_NNB604", false},
      {"ZR71\nNNB604", false},
      {std::string("ZR71\0NB604", 10), false},
      {"ZR71\xC3", false},                 // cut-off UTF-8
      {"e\u0301", false},                  // a combining mark is neither
  };
  for (const auto& [team, valid] : cases) {
    SCOPED_TRACE(team);
    EXPECT_EQ(CodeSignVerifier::isValidTeam(team), valid);
  }
  EXPECT_EQ(CodeSignVerifier(Json{{"TsrTeamID", "ZR71NNB604"}}).team(), "ZR71NNB604");
  EXPECT_EQ(CodeSignVerifier(Json{{"TsrTeamID", 5}}).team(), std::nullopt);
  EXPECT_EQ(CodeSignVerifier::teamKey, "TsrTeamID");
}

TEST_F(SignedBundleTest, SigningRefusesABundleThatCouldNeverBeAccepted) {
  const SigningKit kit;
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
         fs::create_symlink(".", app / "here");
         fs::create_symlink("here/../Tessarine.app", app / "again");
       }},
      {"leads outside", [](const fs::path& app) {
         fs::create_symlink("loop2", app / "Contents/loop1");
         fs::create_symlink("loop1", app / "Contents/loop2");
       }},
      {"not a file, folder or link", [](const fs::path& app) {
         ASSERT_EQ(mkfifo((app / "Contents/pipe").c_str(), 0644), 0);
       }},
      {"not UTF-8", [](const fs::path& app) { writeText(app / "Contents/\xff.txt", ""); }},
      {"CFBundleIdentifier", [](const fs::path& app) {
         writeText(app / "Contents/Info.json", "{\"CFBundleVersion\":\"1\"}");
       }},
  };
  for (const auto& [reason, prepare] : cases) {
    SCOPED_TRACE(reason);
    fs::remove_all(app_);
    makeBundle(app_);
    prepare(app_);
    try {
      kit.sign(app_);
      ADD_FAILURE() << "signed";
    } catch (const CodeSignError& e) {
      EXPECT_EQ(e.code(), "not_signable");
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature"));
  }
}

TEST_F(SignedBundleTest, LinksThatStayInsideAndSetGroupIdFoldersAreSigned) {
  const SigningKit kit;
  // Folders inherit the bit from where the bundle lies; it grants nothing.
  ASSERT_EQ(chmod((app_ / "Contents/Resources").c_str(), 02755), 0);
  fs::create_symlink(".", app_ / "here");
  fs::create_symlink("here/Contents/./Resources/../MacOS", app_ / "Contents/tools");
  fs::create_symlink("missing/../Info.json", app_ / "Contents/dangling");
  fs::create_symlink("XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller",
                     app_ / "Contents/installer");
  kit.signAndNotarize(app_);
  EXPECT_EQ(check(kit).status, SignatureStatus::valid) << check(kit).reason;
}

TEST_F(SignedBundleTest, SigningChecksTheCertificateAgainstTeamAndKey) {
  const SigningKit kit;
  SigningKeyPair stranger = generateSigningKeyPair();
  EXPECT_THROW(signBundle(app_, "OTHERTEAM1", kit.certificate, kit.teamKey.privateKey),
               CodeSignError);
  EXPECT_THROW(signBundle(app_, kit.team, kit.certificate, stranger.privateKey), CodeSignError);
  EXPECT_THROW(signBundle(app_, kit.team, "{}", kit.teamKey.privateKey), CodeSignError);
  EXPECT_THROW(signBundle(app_, kit.team, kit.certificate, "not a key"), CodeSignError);
  EXPECT_THROW(issueCertificate(kit.anchor.privateKey, "ZR 71", kit.teamKey.publicKey),
               CodeSignError);
  EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature"));
  // A notary only notarizes what the team's signature covers.
  EXPECT_THROW(kit.notarize(app_), AppError);  // no signature files at all
  kit.sign(app_);
  writeText(app_ / "Contents/Resources/data.txt", "changed");
  EXPECT_THROW(kit.notarize(app_), CodeSignError);
  EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature/notarization.json"));
}

TEST_F(SignedBundleTest, AFailedWriteLeavesTheSignatureFilesAsTheyWere) {
  const SigningKit kit;
  kit.signAndNotarize(app_);
  const fs::path folder = app_ / "Contents/CodeSignature";
  auto snapshot = [&]() {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
      files[item.path().filename().string()] = readText(item.path());
    }
    return files;
  };
  const auto before = snapshot();
  writeText(app_ / "Contents/Resources/data.txt", "new resource bytes\n");

  // The file size limit makes every write past 64 bytes fail with EFBIG.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<AppError> error;
  try {
    kit.sign(app_);
  } catch (const AppError& e) {
    error = e;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->cause(), "write_EFBIG");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SignedBundleTest, ASignatureFolderThatIsNotAFolderFailsAsIo) {
  const SigningKit kit;
  writeText(app_ / "Contents/CodeSignature", "in the way");
  try {
    kit.sign(app_);
    ADD_FAILURE() << "signed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.cause(), "open_ENOTDIR");
  }
  EXPECT_EQ(readText(app_ / "Contents/CodeSignature"), "in the way");
}

TEST_F(SignedBundleTest, KeyFilesAreNeverReplaced) {
  SigningKeyPair pair = generateSigningKeyPair();
  EXPECT_EQ(publicKeyOf(pair.privateKey), pair.publicKey);
  const fs::path file = root_ / "private.key";
  writeKeyFile(file, pair.privateKey, true);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(readKeyFile(file), pair.privateKey);
  try {
    writeKeyFile(file, generateSigningKeyPair().privateKey, true);
    ADD_FAILURE() << "replaced";
  } catch (const AppError& e) {
    EXPECT_EQ(e.cause(), "open_EEXIST");
  }
  EXPECT_EQ(readKeyFile(file), pair.privateKey);
  writeText(root_ / "garbage.key", "not a key\n");
  EXPECT_THROW(readKeyFile(root_ / "garbage.key"), CodeSignError);
  EXPECT_THROW(readKeyFile(root_ / "missing.key"), AppError);
}

}  // namespace
}  // namespace tsr
