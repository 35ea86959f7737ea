/*
 * Gives each test a small unsigned bundle in its own temporary folder, and lists as data the
 * preparations that make such a bundle pass or fail. A case's prepare changes the tree in place,
 * using the keys of the SigningKit it is handed; check() then has to be given that same kit, since
 * every kit generates its own keys. Many cases sign and notarize first and then alter one thing,
 * so that the expected reason can be traced to that change.
 */
#pragma once

// Application bundles for the signature tests: a fixture with a fresh
// bundle, and the table of ways a bundle meets or fails each requirement.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/json.h"
#include "core/platform/code_signature.h"
#include "tests/support/signing_kit.h"
#include "tests/support/temporary_folder.h"

namespace tsr::testing {

// An application bundle with an executable, a resource, a relative link and
// a nested service bundle.
class SignedBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // A relative TMPDIR is passed over for /tmp, so root_ is an absolute path and does not depend
    // on the working directory.
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tsr-sign-XXXXXX";
    // mkdtemp replaces the X characters in pattern itself, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ / "Tessarine.app";
    makeBundle(app_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Leaves the bundle unsigned. The contents matter to the cases below, which name these paths,
  // rely on the identifier in Info.json and change single bytes of the scripts.
  static void makeBundle(const std::filesystem::path& app) {
    std::filesystem::create_directories(app / "Contents/MacOS");
    std::filesystem::create_directories(app / "Contents/Resources");
    std::filesystem::create_directories(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS");
    writeFile(app / "Contents/Info.json",
              Json{{"CFBundleIdentifier", "com.example.tessarine"}, {"CFBundleVersion", "212"}}
                  .dump());
    writeFile(app / "Contents/MacOS/Tessarine", "#!/bin/sh\necho tessarine\n");
    std::filesystem::permissions(app / "Contents/MacOS/Tessarine", std::filesystem::perms(0755));
    writeFile(app / "Contents/Resources/data.txt", "resource bytes\n");
    // The target is relative to the link's own folder, so it stays inside the bundle wherever the
    // bundle lies.
    std::filesystem::create_symlink("data.txt", app / "Contents/Resources/link");
    writeFile(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller", "svc\n");
  }

  // Expects the kit's own team and trusts only its anchor and notary keys, so a bundle prepared
  // with another kit's keys is measured against this one.
  SignatureCheck check(const SigningKit& kit) const {
    return checkBundleSignature(app_, kit.team, kit.keys());
  }

  std::filesystem::path root_;
  std::filesystem::path app_;
};

// Signed by a team that the same anchor certified, but not the kit's team.
inline void signAsAnotherCertifiedTeam(const std::filesystem::path& app, const SigningKit& kit) {
  // Only the team name and team key of this second kit are used; its own anchor and certificate
  // are left aside.
  SigningKit other("OTHERTEAM1");
  // The kit's anchor issues the certificate, so it verifies against the trusted key and the team
  // name is what remains to be refused.
  std::string certificate =
      required(issueCertificate(kit.anchor.privateKey, other.team, other.teamKey.publicKey));
  required(signBundle(app, other.team, certificate, other.teamKey.privateKey));
}

// The manifest signBundle wrote, with its identifier replaced, signed again
// with the team key and notarized.
inline void resignManifestNaming(const std::filesystem::path& app, const SigningKit& kit, const char* identifier) {
  // Signing first yields a manifest that matches the tree. The one field is then replaced and
  // signManifestText writes fresh signatures over the new text, so neither signature is stale.
  kit.sign(app);
  Json manifest = Json::parse(readFile(app / "Contents/CodeSignature/manifest.json"));
  manifest["identifier"] = identifier;
  kit.signManifestText(app, manifest.dump());
}

// One row of the table: how to prepare the bundle, and what the check should answer. An empty
// reason goes with the valid cases, where no check fails.
struct BundleCase {
  const char* name;
  std::function<void(const std::filesystem::path& app, const SigningKit& kit)> prepare;
  SignatureStatus status;
  const char* reason;  // a part of the diagnostic that names the failing check
};

// Each way a bundle meets or fails a requirement, and the check that fails.
inline const std::vector<BundleCase> kBundleCases = {
    {"good", [](const std::filesystem::path& app, const SigningKit& kit) { kit.signAndNotarize(app); },
     SignatureStatus::valid, ""},
    {"unsigned", [](const std::filesystem::path&, const SigningKit&) {}, SignatureStatus::badSignature,
     "CodeSignature"},
    {"another team",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       signAsAnotherCertifiedTeam(app, kit);
       // Notarized with the kit's own notary key, so the team is the only thing out of place.
       required(notarizeBundle(app, kit.notary.privateKey));
     },
     SignatureStatus::badSignature, "another team"},
    {"certificate from another anchor",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       // The same team name with newly generated keys: the names agree, and the certificate comes
       // from an anchor the kit does not trust.
       SigningKit other(kit.team);
       other.signAndNotarize(app);
     },
     SignatureStatus::badSignature, "not signed by the anchor"},
    {"certificate edited to name the team",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       signAsAnotherCertifiedTeam(app, kit);
       std::filesystem::path file = app / "Contents/CodeSignature/certificate.json";
       Json edited = Json::parse(readFile(file));
       // Rewrites the team in a certificate the anchor has already signed. The name now matches
       // the kit's, but the anchor's signature was made for the old name.
       edited["team"] = kit.team;
       writeFile(file, edited.dump());
     },
     SignatureStatus::badSignature, "not signed by the anchor"},
    {"one changed byte",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       std::string text = readFile(app / "Contents/MacOS/Tessarine");
       // The last byte is the newline, so this is the final letter of the script: e (0x65) becomes
       // d (0x64). The length stays the same, so a comparison of sizes would not notice.
       text[text.size() - 2] ^= 1;
       writeFile(app / "Contents/MacOS/Tessarine", text);
     },
     SignatureStatus::badSignature, "changed Contents/MacOS/Tessarine"},
    {"a changed byte in a nested bundle",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // Four bytes again, as in the signed file, with only the third one different.
       writeFile(app / "Contents/XPCServices/TsrInstaller.xpc/Contents/MacOS/TsrInstaller",
                 "svd\n");
     },
     SignatureStatus::badSignature, "changed Contents/XPCServices"},
    {"an added file",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // The file is empty, so it has to be noticed by its path and not by any content.
       writeFile(app / "Contents/Resources/extra.txt", "");
     },
     SignatureStatus::badSignature, "not signed: Contents/Resources/extra.txt"},
    {"an added empty folder",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // Folders count as entries too; nothing is put inside, so no file could give the addition
       // away.
       std::filesystem::create_directory(app / "Contents/Plugins");
     },
     SignatureStatus::badSignature, "not signed: Contents/Plugins"},
    {"a removed file",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       std::filesystem::remove(app / "Contents/Resources/data.txt");
     },
     SignatureStatus::badSignature, "missing Contents/Resources/data.txt"},
    {"a mode change",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // The bytes are untouched; only the permission bits differ from those at signing.
       std::filesystem::permissions(app / "Contents/Resources/data.txt", std::filesystem::perms(0666));
     },
     SignatureStatus::badSignature, "changed Contents/Resources/data.txt"},
    {"a retargeted link",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       std::filesystem::remove(app / "Contents/Resources/link");
       // The new target also lies inside the bundle, so the link is refused for having changed and
       // not for leading outside.
       std::filesystem::create_symlink("../MacOS/Tessarine", app / "Contents/Resources/link");
     },
     SignatureStatus::badSignature, "changed Contents/Resources/link"},
    {"a file swapped for a link to it",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // The file moves up one folder and a link takes its place, so reading the old path still
       // gives the signed bytes. Only a check that looks at the link itself, without following it,
       // sees the difference.
       std::filesystem::rename(app / "Contents/Resources/data.txt", app / "Contents/data.txt");
       std::filesystem::create_symlink("../data.txt", app / "Contents/Resources/data.txt");
     },
     SignatureStatus::badSignature, "changed Contents/Resources/data.txt"},
    {"a setuid bit",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // Keeps the 0755 that makeBundle set and adds just the setuid bit.
       ASSERT_EQ(chmod((app / "Contents/MacOS/Tessarine").c_str(), 04755), 0);
     },
     SignatureStatus::badSignature, "setuid"},
    {"a link added that leaves the bundle",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       // Counted from Contents/Resources, the three steps up reach Contents, then the bundle, then
       // the folder that holds it, so the target is one level outside.
       std::filesystem::create_symlink("../../..", app / "Contents/Resources/out");
     },
     SignatureStatus::badSignature, "leads outside"},
    {"a manifest edited after signing",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       // The extra file is present while signing, so the manifest lists it. Removing both the file
       // and its entry afterwards makes tree and manifest agree again, which leaves the manifest's
       // signature as the check to fail.
       writeFile(app / "Contents/Resources/extra.txt", "");
       kit.signAndNotarize(app);
       std::filesystem::remove(app / "Contents/Resources/extra.txt");
       std::filesystem::path file = app / "Contents/CodeSignature/manifest.json";
       Json manifest = Json::parse(readFile(file));
       auto& entries = manifest["entries"];
       for (auto it = entries.begin(); it != entries.end(); ++it) {
         if ((*it)["path"] == "Contents/Resources/extra.txt") {
           // erase invalidates the iterator, so the loop must stop here; the path occurs once.
           entries.erase(it);
           break;
         }
       }
       writeFile(file, manifest.dump());
     },
     SignatureStatus::badSignature, "not signed by the certificate's key"},
    {"no notarization", [](const std::filesystem::path& app, const SigningKit& kit) { kit.sign(app); },
     SignatureStatus::notNotarized, "notarization.json"},
    {"notarized by another key",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.sign(app);
       // The key pair is made on the spot and its public half is dropped, so the kit's notary key
       // cannot verify the result.
       required(notarizeBundle(app, required(generateSigningKeyPair()).privateKey));
     },
     SignatureStatus::notNotarized, "not signed by the notary"},
    {"notarization of an older manifest",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       kit.signAndNotarize(app);
       writeFile(app / "Contents/Resources/data.txt", "new resource bytes\n");
       // Signing again covers the new content, so the signature itself is good, while the
       // notarization still refers to the manifest from before the change.
       kit.sign(app);
     },
     SignatureStatus::notNotarized, "another manifest"},
    {"another team's notarization of the same manifest",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       // The other team signs first so that the notarization is made out to it. The kit's
       // signature then replaces that team's, and with the manifest unchanged the team name is the
       // one mismatch left.
       signAsAnotherCertifiedTeam(app, kit);
       required(notarizeBundle(app, kit.notary.privateKey));
       kit.sign(app);  // the same tree, so the same manifest bytes
     },
     SignatureStatus::notNotarized, "the notarization names another team"},
    // The first shows that a manifest signed apart from signBundle passes,
    // so that the second fails on the identifier alone.
    {"a manifest signed again as it was",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       // The same identifier as in Info.json, so the manifest's meaning is unchanged.
       resignManifestNaming(app, kit, "com.example.tessarine");
     },
     SignatureStatus::valid, ""},
    {"a manifest signed for another bundle identifier",
     [](const std::filesystem::path& app, const SigningKit& kit) {
       // Info.json still says com.example.tessarine, so manifest and bundle disagree although both
       // signatures are newly made.
       resignManifestNaming(app, kit, "com.example.other");
     },
     SignatureStatus::badSignature, "another bundle identifier"},
};

}  // namespace tsr::testing
