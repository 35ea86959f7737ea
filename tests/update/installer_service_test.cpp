/*
 * Tests the installer service at three levels: direct calls on the service and its listener check,
 * request frames dispatched to a recording object, and separate client and service processes
 * talking over a Unix socket. The fixtures share a temporary Applications folder with a host app
 * at build 120, plus a signing kit whose keys the service is given. For the process tests this
 * very binary is copied into the host bundle and started again with a client flag, because the
 * service judges a caller by the executable it runs.
 */
#include "core/update/installer_service.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/info_dictionary.h"
#include "core/platform/process.h"
#include "core/platform/squash_mount.h"
#include "core/platform/unix_socket.h"
#include "core/update/code_sign_verifier.h"
#include "core/update/installer_client.h"
#include "core/update/installer_protocol.h"
#include "core/update/listener_delegate.h"
#include "support/fault_injection.h"
#include "support/installer_fixture.h"
#include "support/signing_kit.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::MountableFolder;

constexpr const char* kClientFlag = "--tsr-installer-client";

// The host side run as its own process: this test program, copied into a
// bundle (or elsewhere), started with kClientFlag OP HOST SOCKET [ARGS...],
// prints the answer of one InstallerClient call as a JSON line and exits
// before any test runs.
void runAsClient(const std::vector<std::string>& args) {
  // args is the whole command line: 0 is the program, 1 the flag, 2 the operation, 3 the host and
  // 4 the socket. The operation's own arguments start at 5, and at() throws if one is missing.
  const std::string& op = args.at(2);
  InstallerClient client(args.at(3), args.at(4));
  Json out;
  auto refusalJson = [](const std::optional<BuildRefusal>& r) {
    return r ? Json(std::string(rawValue(*r))) : Json(nullptr);
  };
  if (op == "install") {
    InstallOutcome outcome = client.install(args.at(5), args.at(6), std::stoll(args.at(7)));
    out = {{"staged", outcome.staged ? Json(*outcome.staged) : Json(nullptr)},
           {"refusal", refusalJson(outcome.refusal)}};
  } else if (op == "swap") {
    out = {{"refusal", refusalJson(client.swap(args.at(5), args.at(6)))}};
  } else if (op == "checkWritable") {
    out = {{"refusal", refusalJson(client.checkWritable(args.at(5)))}};
  } else if (op == "removeStaged") {
    out = {{"removed", client.removeStaged(args.at(5))}};
  }
  std::string line = dumpJson(out) + "\n";
  ssize_t ignored = write(1, line.data(), line.size());
  (void)ignored;
  // Leaves without static destructors or exit handlers, as this runs while statics are still being
  // set up. The line went out through write(), so there is no buffer left to flush.
  _exit(0);
}

// The initializer runs before main, so a client process ends before the test framework sees its
// arguments. Statics in a file are set up from top to bottom, so client code may use the constexpr
// flag but not kUUID, which is not constructed yet.
const bool kClientMode = [] {
  // No argv is at hand before main. The kernel lists the arguments here with a NUL after each,
  // hence the NUL delimiter below.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() > 1 && args[1] == kClientFlag) runAsClient(args);
  return false;
}();

std::string executableOfThisTest() { return fs::read_symlink("/proc/self/exe").string(); }

// Creates the folders, replaces a file already there and makes the result runnable. The copy is a
// separate file, so the peer check tells it from its source although the bytes are equal.
void copyExecutable(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

const std::string kUUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// A host bundle Tessarine.app in an Applications folder, holding the service
// bundle where the host looks for it.
class InstallerServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    // Sends temporary files to tmp_, where a test can list what the service left behind. The
    // optional puts off the change until that folder exists.
    tmpdir_.emplace("TMPDIR", tmp_);
    apps_ = root_ / "Applications";
    host_ = apps_ + "/Tessarine.app";
    testing::makeBundle(host_, testing::appInfo("com.example.tsr", "120"));
    serviceBundle_ = host_ + "/Contents/XPCServices/TsrInstaller.xpc";
    testing::writeFile(serviceBundle_ + "/Contents/Info.json",
                    dumpJson(Json{{"CFBundleIdentifier", TsrInstallerInterface::serviceName},
                                  {"CFBundleExecutable", "TsrInstaller"}}));
  }

  // An empty argument means the fixture's own service bundle. The log callback holds the fixture's
  // address, so the returned service must not outlive the fixture.
  InstallerService service(const std::string& serviceBundle = {}) {
    auto verifier = std::make_shared<CodeSignVerifier>(std::optional<std::string>(signer_.team),
                                                       signer_.keys());
    return InstallerService(
        serviceBundle.empty() ? serviceBundle_ : serviceBundle,
        [this](const std::string& line) {
          std::lock_guard guard(logLock_);
          log_.push_back(line);
        },
        verifier, InstallerTools{});
  }

  // An image with one signed, notarized Tessarine.app of the given build.
  std::string image(const std::string& build) {
    std::string source = root_ / ("src" + build);
    testing::makeBundle(source + "/Tessarine.app", testing::appInfo("com.example.tsr", build));
    // Signing has to come before packing, since the image takes the bundle as it is at that
    // moment.
    signer_.signAndNotarize(source + "/Tessarine.app");
    std::string dmg = root_ / ("update" + build + ".dmg");
    // A fatal assertion cannot be used in a function that returns a value, so a failed pack is
    // recorded and the path is returned all the same.
    EXPECT_TRUE(testing::packImage(source, dmg));
    return dmg;
  }

  testing::SigningKit signer_;
  MountableFolder root_;
  std::string tmp_, apps_, host_, serviceBundle_;
  // Declared after root_ and so destroyed before it, while the folder TMPDIR points into still
  // exists.
  std::optional<testing::ScopedEnvironment> tmpdir_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(InstallerServiceTest, HostIsThreeLevelsUpWithLinksResolved) {
  // From TsrInstaller.xpc the three steps lead to XPCServices, then Contents, then Tessarine.app.
  EXPECT_EQ(service().host(), host_);
  fs::create_directory_symlink(apps_, root_ / "Linked");
  std::string viaLink = root_ / "Linked/Tessarine.app/Contents/XPCServices/TsrInstaller.xpc";
  EXPECT_EQ(InstallerService::hostOf(viaLink), host_);
}

TEST_F(InstallerServiceTest, HostCheckGoesByTheResolvedPath) {
  fs::create_directory_symlink(apps_, root_ / "Linked");
  // Same name, identifier and build as the host, so the location alone can tell them apart.
  std::string copy = root_ / "Elsewhere/Tessarine.app";
  testing::makeBundle(copy, testing::appInfo("com.example.tsr", "120"));
  InstallerService s = service();
  // Different spellings of the host's path are accepted once resolved. A relative path is refused,
  // and so is one with a NUL inside, which a C call would cut short and take for the host.
  const std::array<std::pair<std::string, bool>, 8> cases = {{
      {host_, true},
      {root_ / "Linked/Tessarine.app", true},
      {apps_ + "/./Tessarine.app", true},
      {apps_ + "/x/../Tessarine.app/", true},
      {copy, false},
      {"Applications/Tessarine.app", false},
      {host_ + std::string("\0x", 2), false},
      {"", false},
  }};
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(s.isHost(path), expected) << path;
  }
}

TEST_F(InstallerServiceTest, StagedCopyNameAndPlaceAreChecked) {
  fs::create_directories(root_ / "Other");
  InstallerService s = service();
  // The two accepted paths do not exist on disk, so the check goes by name and folder: a leading
  // dot, the host's name, then a UUID in either case, directly beside the host. The last row
  // starts with a valid name but ends in "..", so it means another folder.
  const std::array<std::pair<std::string, bool>, 7> cases = {{
      {apps_ + "/.Tessarine.app." + kUUID, true},
      {apps_ + "/.Tessarine.app.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
      {apps_ + "/Tessarine.app." + kUUID, false},
      {apps_ + "/.Tessarine.app.not-a-uuid", false},
      {apps_ + "/.Other.app." + kUUID, false},
      {root_ / ("Other/.Tessarine.app." + kUUID), false},
      {apps_ + "/.Tessarine.app." + kUUID + "/..", false},
  }};
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(s.isStagedCopy(path), expected) << path;
  }
  // A refused swap moves nothing.
  std::string foreign = root_ / ("Other/.Tessarine.app." + kUUID);
  testing::makeBundle(foreign, testing::appInfo("com.example.tsr", "121"));
  // The first call names a staged copy in the wrong folder; the second has a well-formed staged
  // name but a target that is not the host.
  EXPECT_EQ(s.swap(foreign, host_), BuildRefusal::installFailed);
  EXPECT_EQ(s.swap(apps_ + "/.Tessarine.app." + kUUID, root_ / "Other"),
            BuildRefusal::installFailed);
  EXPECT_TRUE(testing::exists(foreign));
  EXPECT_EQ(infoString(readInfoDictionary(host_), "CFBundleVersion"), "120");
}

TEST_F(InstallerServiceTest, ForeignApplicationsAreRefusedEveryOperation) {
  std::string copy = root_ / "Elsewhere/Tessarine.app";
  testing::makeBundle(copy, testing::appInfo("com.example.tsr", "120"));
  // A leftover that removeStaged would find if it searched beside the foreign app, so the 0 below
  // means refused and not merely nothing there.
  fs::create_directories(root_ / ("Elsewhere/.Tessarine.app." + kUUID));
  InstallerService s = service();
  UniqueFd none;
  // The handle is invalid too, which for the real host gives badDMG. Getting installFailed shows
  // that the host check comes before the handle is used.
  EXPECT_EQ(s.install(std::move(none), copy, 120),
            InstallOutcome::refused(BuildRefusal::installFailed));
  EXPECT_EQ(s.checkWritable(copy), BuildRefusal::installFailed);
  EXPECT_EQ(s.removeStaged(copy), 0);
  EXPECT_TRUE(testing::exists(root_ / ("Elsewhere/.Tessarine.app." + kUUID)));
  // The same call passes for the real host, so the refusals above are due to the path.
  EXPECT_EQ(s.checkWritable(host_), std::nullopt);
  EXPECT_TRUE(log_.empty());
}

TEST_F(InstallerServiceTest, CopiesTheHandleWholeInChunks) {
  std::string source = root_ / "big.bin";
  // 3 * 1048576 + 12345 = 3158073 bytes, an odd size, so chunks of an even size leave a partial
  // last one.
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  // A fixed seed gives the same bytes on each run, and varied bytes reveal a chunk that is
  // repeated or out of place.
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<char>(random());
  testing::writeFile(source, bytes);
  UniqueFd in(open(source.c_str(), O_RDONLY));
  lseek(in.get(), 1000, SEEK_SET);  // copied from the start whatever the offset
  std::string target = root_ / "copy.dmg";
  ASSERT_TRUE(InstallerService::copyHandle(in.get(), target));
  EXPECT_EQ(testing::readFile(target), bytes);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The copy must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A handle that cannot seek, and a target that exists already, fail.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  // A positioned read on a pipe fails with ESPIPE at once, so the call returns although the pipe
  // is empty and its write end is still open.
  EXPECT_FALSE(InstallerService::copyHandle(readEnd.get(), root_ / "pipe.dmg"));
  EXPECT_FALSE(InstallerService::copyHandle(in.get(), target));
}

TEST_F(InstallerServiceTest, CopyFailsOnAnyFailedCallAndSurvivesShortAndInterruptedOnes) {
  std::string source = root_ / "image.bin";
  const std::string bytes(200000, 'x');
  testing::writeFile(source, bytes);
  UniqueFd in(open(source.c_str(), O_RDONLY));
  using tsr::testing::Call;
  // One failure for each stage of the copy: creating the target, reading the source and writing
  // the target. Positioned reads leave the offset of the source alone, so one descriptor serves
  // all the attempts.
  const std::array<std::pair<Call, int>, 3> failures = {
      std::pair{Call::open, EACCES}, std::pair{Call::pread, EIO}, std::pair{Call::write, ENOSPC}};
  for (const auto& [call, error] : failures) {
    std::string target = root_ / ("failed-" + std::string(tsr::testing::callName(call)) + ".dmg");
    // Lives for one pass, so a fault set for one call does not reach the next case.
    tsr::testing::FaultInjector faults;
    faults.fail(call, error);
    EXPECT_FALSE(InstallerService::copyHandle(in.get(), target)) << tsr::testing::callName(call);
  }
  std::string target = root_ / "interrupted.dmg";
  {
    // The inner block ends the injection before the result is read back below.
    tsr::testing::FaultInjector faults;
    // With at most 4096 bytes a write, 200000 bytes need at least 49 writes, so the copy has to go
    // on from where a short write stopped. EINTR must lead to another try and not to failure.
    faults.limitWrites(4096).fail(Call::pread, EINTR, 2).fail(Call::write, EINTR, 3);
    ASSERT_TRUE(InstallerService::copyHandle(in.get(), target));
  }
  EXPECT_EQ(testing::readFile(target), bytes);
}

TEST_F(InstallerServiceTest, InstallsThroughATemporaryCopyThatIsAlwaysRemoved) {
  if (auto reason = testing::fuseUnavailable()) GTEST_SKIP() << *reason;
  InstallerService s = service();
  // An empty handle goes on to the installer, which cannot mount it.
  std::string empty = root_ / "empty.dmg";
  testing::writeFile(empty, "");
  // The handle is valid but has no bytes: copying succeeds and attaching fails, which is why this
  // refusal is logged.
  EXPECT_EQ(s.install(UniqueFd(open(empty.c_str(), O_RDONLY)), host_, 120),
            InstallOutcome::refused(BuildRefusal::badDMG));
  EXPECT_EQ(log_.back(), "install: refused, bad_dmg: hdiutil could not attach it");
  // An empty folder after a failure shows that the temporary copy is removed on that path as well.
  EXPECT_TRUE(testing::listNames(tmp_).empty());
  // A handle that cannot be copied never reaches the installer.
  log_.clear();
  // The refusal is the same as for the empty image, so the log is what tells them apart: here it
  // stays empty because the copying already failed.
  EXPECT_EQ(s.install(UniqueFd(), host_, 120), InstallOutcome::refused(BuildRefusal::badDMG));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(testing::listNames(tmp_).empty());

  std::string dmg = image("121");
  // Build 121 against the caller's own 120, so the image counts as newer.
  InstallOutcome outcome = s.install(UniqueFd(open(dmg.c_str(), O_RDONLY)), host_, 120);
  ASSERT_TRUE(outcome.staged);
  EXPECT_TRUE(s.isStagedCopy(*outcome.staged));
  EXPECT_TRUE(testing::listNames(tmp_).empty());
  EXPECT_TRUE(testing::exists(dmg)) << "the caller's own image is the caller's to remove";

  // The staged copy is checked again before it is swapped in.
  std::string data = *outcome.staged + "/Contents/Resources/data.txt";
  std::string original = testing::readFile(data);
  testing::writeFile(data, "tampered\n");
  EXPECT_EQ(s.swap(*outcome.staged, host_), BuildRefusal::badSignature);
  EXPECT_EQ(infoString(readInfoDictionary(host_), "CFBundleVersion"), "120");
  // Putting the old bytes back is enough for the swap to pass. The refused swap left the staged
  // copy in place, and the check goes by the file's contents.
  testing::writeFile(data, original);
  EXPECT_EQ(s.swap(*outcome.staged, host_), std::nullopt);
  EXPECT_EQ(infoString(readInfoDictionary(host_), "CFBundleVersion"), "121");
  EXPECT_EQ(log_.back(), "swap: Tessarine.app holds build 121");
  // Zero because the successful swap left no staged copy beside the host.
  EXPECT_EQ(s.removeStaged(host_), 0);
}

// Records the calls it gets and answers fixed values.
class RecordingProtocol final : public TsrInstallerProtocol {
 public:
  // Notes whether a handle came along as "fd" or "nofd", so the test can see what dispatch passed
  // on.
  InstallOutcome install(UniqueFd dmg, const std::string& runningApp, int64_t ownBuild) override {
    calls.push_back("install " + runningApp + " " + std::to_string(ownBuild) +
                    (dmg.valid() ? " fd" : " nofd"));
    return InstallOutcome::success("/A/.T.app." + kUUID);
  }
  std::optional<BuildRefusal> swap(const std::string& staged,
                                   const std::string& runningApp) override {
    calls.push_back("swap " + staged + " " + runningApp);
    return BuildRefusal::notNotarized;
  }
  std::optional<BuildRefusal> checkWritable(const std::string& runningApp) override {
    calls.push_back("checkWritable " + runningApp);
    return std::nullopt;
  }
  int64_t removeStaged(const std::string& runningApp) override {
    calls.push_back("removeStaged " + runningApp);
    return 2;
  }
  std::vector<std::string> calls;
};

TEST(TsrInstallerInterfaceTest, FramesBecomeCallsAndReplies) {
  auto interface = TsrInstallerInterface::make();
  RecordingProtocol exported;
  auto dispatch = [&](const std::string& body) {
    // No descriptor travels with these frames. Install is still dispatched, with an invalid
    // handle, so a missing one is left to the exported object to refuse.
    Frame frame{body, UniqueFd()};
    return interface.dispatch(frame, exported);
  };
  auto install = dispatch(TsrInstallerInterface::installRequest("/A/T.app", 120));
  ASSERT_TRUE(install);
  EXPECT_EQ(TsrInstallerInterface::installReply(*install),
            InstallOutcome::success("/A/.T.app." + kUUID));
  auto swap = dispatch(TsrInstallerInterface::swapRequest("/A/.s", "/A/T.app"));
  ASSERT_TRUE(swap);
  // Two layers: the outer optional is empty when the reply is malformed, and the inner one is
  // empty when there is no refusal. The comparison with nullopt further down therefore tests for a
  // malformed reply.
  EXPECT_EQ(TsrInstallerInterface::refusalReply(*swap),
            std::optional<std::optional<BuildRefusal>>(BuildRefusal::notNotarized));
  auto writable = dispatch(TsrInstallerInterface::checkWritableRequest("/A/T.app"));
  ASSERT_TRUE(writable);
  EXPECT_EQ(*writable, R"({"refusal":null})");
  auto removed = dispatch(TsrInstallerInterface::removeStagedRequest("/A/T.app"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(TsrInstallerInterface::removedReply(*removed), 2);
  EXPECT_EQ(exported.calls,
            (std::vector<std::string>{"install /A/T.app 120 nofd", "swap /A/.s /A/T.app",
                                      "checkWritable /A/T.app", "removeStaged /A/T.app"}));

  // Frames that name no operation, or carry the wrong kinds, are not answered.
  exported.calls.clear();
  // Besides text that is no request, the rows have a build that is a fraction, a string or absent,
  // a swap without its staged path, a numeric path and an unknown selector.
  const std::array<std::string, 8> bad = {
      "",
      "[]",
      R"({"selector":"installWithDmg:runningApp:ownBuild:reply:","runningApp":"/A","ownBuild":1.5})",
      R"({"selector":"installWithDmg:runningApp:ownBuild:reply:","runningApp":"/A","ownBuild":"1"})",
      R"({"selector":"installWithDmg:runningApp:ownBuild:reply:","runningApp":"/A"})",
      R"({"selector":"swapWithStaged:runningApp:reply:","runningApp":"/A"})",
      R"({"selector":"checkWritableWithRunningApp:reply:","runningApp":7})",
      R"({"selector":"rmWithRunningApp:reply:","runningApp":"/A"})",
  };
  for (const auto& body : bad) EXPECT_EQ(dispatch(body), std::nullopt) << body;
  // A rejected frame must not reach the exported object at all, not even with default values.
  EXPECT_TRUE(exported.calls.empty());

  // Replies that are not well formed are not trusted.
  EXPECT_EQ(TsrInstallerInterface::refusalReply(R"({"refusal":"Network"})"), std::nullopt);
  // An install reply has to carry a staged path or a refusal; with both null it says nothing and
  // is malformed.
  EXPECT_EQ(TsrInstallerInterface::installReply(R"({"staged":null,"refusal":null})"),
            std::nullopt);
  EXPECT_EQ(TsrInstallerInterface::removedReply(R"({"removed":1.5})"), std::nullopt);
}

// The connection's peer check, against the host's own executable.
class ListenerDelegateTest : public InstallerServiceTest {
 public:
  void SetUp() override {
    InstallerServiceTest::SetUp();
    setHostInfo(testing::appInfo("com.example.tsr", "120"));
  }
  void setHostInfo(const Json& info) {
    testing::writeFile(host_ + "/Contents/Info.json", dumpJson(info));
  }
  // A connection whose other end is this very process.
  bool acceptsSelf(const ListenerDelegate& delegate) {
    int pair[2];
    // For a socket pair the kernel records the creating process as the peer of both ends, so the
    // delegate looks up this test program.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    return delegate.shouldAcceptNewConnection(a.get());
  }
};

TEST_F(ListenerDelegateTest, AcceptsOnlyTheHostExecutable) {
  ListenerDelegate delegate(serviceBundle_, signer_.keys());
  std::string exe = host_ + "/Contents/MacOS/Tessarine";
  // The host's executable is this test program: accepted.
  fs::remove(exe);
  // The link resolves to the file this process runs from, so the host's executable and the peer's
  // are one and the same.
  fs::create_symlink(executableOfThisTest(), exe);
  EXPECT_TRUE(acceptsSelf(delegate));

  // A copy of it is another file.
  fs::remove(exe);
  copyExecutable(executableOfThisTest(), exe);
  EXPECT_FALSE(acceptsSelf(delegate));
  fs::remove(exe);
  // The accepted state is restored, so the refusals below can come from the changed dictionary
  // alone.
  fs::create_symlink(executableOfThisTest(), exe);

  Json info = testing::appInfo("com.example.tsr", "120");
  // A null value means that the key is removed. "../MacOS/Tessarine" would lead back to the
  // accepted executable, so it must be refused for being a path and not a plain file name.
  const std::array<std::pair<const char*, Json>, 5> refused = {{
      {"CFBundleIdentifier", nullptr},
      {"TsrTeamID", "ZR71 NNB604"},
      {"TsrTeamID", 42},
      {"CFBundleExecutable", "../MacOS/Tessarine"},
      {"CFBundleExecutable", ".."},
  }};
  for (const auto& [key, value] : refused) {
    Json changed = info;
    if (value.is_null()) {
      changed.erase(key);
    } else {
      changed[key] = value;
    }
    // The delegate was built before this change and still has to refuse, so it must read the
    // dictionary when a connection arrives and not keep an earlier one.
    setHostInfo(changed);
    EXPECT_FALSE(acceptsSelf(delegate)) << key << " " << dumpJson(value);
  }
}

TEST_F(ListenerDelegateTest, RefusesAnotherUserOrAnUnknownPeer) {
  std::string exe = host_ + "/Contents/MacOS/Tessarine";
  fs::remove(exe);
  fs::create_symlink(executableOfThisTest(), exe);
  ListenerDelegate delegate(serviceBundle_, signer_.keys());
  // The kernel's own record of this process, with one field changed per case:
  // the unchanged record is accepted, so only the change can refuse.
  struct Case {
    const char* name;
    std::function<std::optional<PeerCredentials>(PeerCredentials)> change;
    bool accepted;
  };
  const std::array<Case, 4> cases{{
      {"this process", [](PeerCredentials c) { return std::optional(c); }, true},
      {"another user",
       [](PeerCredentials c) {
         // Picks a user other than the current one even when the tests run as 65534.
         c.uid = c.uid == 65534 ? 65533 : 65534;
         return std::optional(c);
       },
       false},
      {"no process",
       [](PeerCredentials c) {
         c.pid = 0;
         return std::optional(c);
       },
       false},
      {"no credentials", [](PeerCredentials) { return std::optional<PeerCredentials>(); }, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.setPeerLookupForTesting([&c](int connection) -> std::optional<PeerCredentials> {
      const std::optional<PeerCredentials> real = UnixSocket::peer(connection);
      if (!real) return std::nullopt;
      EXPECT_EQ(real->uid, geteuid());
      return c.change(*real);
    });
    EXPECT_EQ(acceptsSelf(delegate), c.accepted);
  }
}

TEST_F(ListenerDelegateTest, RefusesAnotherUserOverARealConnection) {
  std::string exe = host_ + "/Contents/MacOS/Tessarine";
  fs::remove(exe);
  fs::create_symlink(executableOfThisTest(), exe);
  ListenerDelegate delegate(serviceBundle_, signer_.keys());
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::string folder = root_ / "sock";
  fs::create_directories(folder);
  // The other user must be able to pass through the fixture's folder and the socket's folder; the
  // socket itself needs write permission for connecting, hence the 0666 below.
  chmod(root_.path().c_str(), 0755);
  chmod(folder.c_str(), 0777);
  std::string path = folder + "/s";
  // Listening starts before the fork, so the child can connect at once without waiting for the
  // parent.
  UniqueFd listener(UnixSocket::listenAt(path));
  ASSERT_TRUE(listener.valid());
  chmod(path.c_str(), 0666);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit on each path, so it does not run the fixture's cleanup on
    // files the parent still uses. Codes 3 and 4 tell a failed user change from a failed
    // connection.
    if (setuid(65534) != 0) _exit(3);
    int fd = UnixSocket::connectTo(path);
    if (fd < 0) _exit(4);
    char byte;
    // Blocking here keeps the child alive while the parent looks up its process.
    ssize_t ignored = read(fd, &byte, 1);  // until the service drops it
    (void)ignored;
    _exit(0);
  }
  UniqueFd connection(UnixSocket::acceptFrom(listener.get()));
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(UnixSocket::peer(connection.get())->uid, 65534u);
  EXPECT_FALSE(delegate.shouldAcceptNewConnection(connection.get()));
  // Closing the connection ends the child's read. Without it, waitpid below would wait forever.
  connection = UniqueFd();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The whole road across processes: the host's client, copied into the host
// bundle, and the TsrInstaller executable inside it.
class EndToEndTest : public InstallerServiceTest {
 public:
  void SetUp() override {
    InstallerServiceTest::SetUp();
    if (auto reason = testing::fuseUnavailable()) GTEST_SKIP() << *reason;
    // Real copies and not links, so both processes run from executables inside the host bundle.
    copyExecutable(executableOfThisTest(), host_ + "/Contents/MacOS/Tessarine");
    copyExecutable(TSR_INSTALLER_PATH, serviceBundle_ + "/Contents/MacOS/TsrInstaller");
    socket_ = root_ / "run/" + TsrInstallerInterface::serviceName;
    fs::create_directories(root_ / "run");
  }
  void TearDown() override {
    // The services run from files in the fixture's folder, so they are stopped and waited for
    // before it is removed.
    for (int pid : services_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    InstallerServiceTest::TearDown();
  }

  // Starts the service from the bundle with the test's trust anchors.
  void startService() {
    // The service is a separate process, so the kit's public side goes over on the command line;
    // otherwise it could not accept bundles this kit signed.
    CodeSignKeys keys = signer_.keys();
    int pid = spawnDetached(serviceBundle_ + "/Contents/MacOS/TsrInstaller",
                            {"--socket", socket_, "--anchor-key", keys.anchor, "--notary-key",
                             keys.notary});
    ASSERT_GT(pid, 0);
    services_.push_back(pid);
    // A client run before the socket exists would find nobody answering and start a service
    // itself, and that client is never told the keys used here.
    ASSERT_TRUE(testing::waitForFile(socket_, 10000));
  }

  // Runs one client call from `client` and answers its JSON line.
  Json client(const std::string& client, const std::vector<std::string>& args) {
    // The flag has to be the first argument, as that is the place the start-up check looks at.
    std::vector<std::string> argv = {kClientFlag};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run = runTool(client, argv);
    EXPECT_TRUE(run.ok()) << client;
    // Output that is not JSON becomes a null value, which then fails the caller's comparison.
    return parseJson(run.output).value_or(Json());
  }
  std::string hostClient() const { return host_ + "/Contents/MacOS/Tessarine"; }

  std::string socket_;
  std::vector<int> services_;
};

TEST_F(EndToEndTest, TheHostInstallsThenSwaps) {
  startService();
  std::string dmg = image("121");
  // After the operation, host and socket come install's own arguments: the image, the running app
  // and its build.
  Json installed = client(hostClient(), {"install", host_, socket_, dmg, host_, "120"});
  ASSERT_TRUE(installed["staged"].is_string()) << installed.dump();
  std::string staged = installed["staged"];
  EXPECT_EQ(fs::path(staged).parent_path().string(), apps_);
  EXPECT_EQ(infoString(readInfoDictionary(staged), "CFBundleVersion"), "121");

  EXPECT_EQ(client(hostClient(), {"checkWritable", host_, socket_, host_}),
            Json({{"refusal", nullptr}}));
  // Wrong folder and no UUID: the service's refusal has to arrive in the client as the same word.
  EXPECT_EQ(client(hostClient(), {"swap", host_, socket_, root_ / "x/.Tessarine.app.1", host_}),
            Json({{"refusal", "install_failed"}}));
  // The client in the host is the one being replaced; it still asks as the host.
  EXPECT_EQ(client(hostClient(), {"swap", host_, socket_, staged, host_}),
            Json({{"refusal", nullptr}}));
  EXPECT_EQ(infoString(readInfoDictionary(host_), "CFBundleVersion"), "121");
  // Neither the staged copy nor the replaced app may remain beside the host.
  EXPECT_EQ(testing::listNames(apps_), std::vector<std::string>{"Tessarine.app"});
}

TEST_F(EndToEndTest, TheSameClientFromElsewhereIsRefused) {
  startService();
  // The same bytes are run with the correct host and socket, so the place of the executable is the
  // one difference the service can object to.
  std::string elsewhere = root_ / "Elsewhere/Tessarine";
  copyExecutable(executableOfThisTest(), elsewhere);
  fs::create_directories(apps_ + "/.Tessarine.app." + kUUID);
  // A dropped connection reaches the caller as helper_unavailable, the same answer as when no
  // service can be reached.
  EXPECT_EQ(client(elsewhere, {"checkWritable", host_, socket_, host_}),
            Json({{"refusal", "helper_unavailable"}}));
  // The count alone could mean that nothing was found; the folder still being there shows that the
  // request was not carried out.
  EXPECT_EQ(client(elsewhere, {"removeStaged", host_, socket_, host_}), Json({{"removed", 0}}));
  EXPECT_TRUE(testing::exists(apps_ + "/.Tessarine.app." + kUUID));
  // The host itself is still served.
  EXPECT_EQ(client(hostClient(), {"removeStaged", host_, socket_, host_}), Json({{"removed", 1}}));
}

TEST_F(EndToEndTest, TheClientStartsTheServiceWhenNobodyAnswers) {
  // No service was started by this test, so an answer means that the client launched one.
  EXPECT_EQ(client(hostClient(), {"checkWritable", host_, socket_, host_}),
            Json({{"refusal", nullptr}}));
  // The service the client started answers as the listener of the socket.
  UniqueFd probe(UnixSocket::connectTo(socket_));
  ASSERT_TRUE(probe.valid());
  auto peer = UnixSocket::peer(probe.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(peer->pid) + "/exe").string(),
            serviceBundle_ + "/Contents/MacOS/TsrInstaller");
  // This service is the client's child and is not listed in services_, so TearDown would not stop
  // it.
  kill(peer->pid, SIGTERM);
}

TEST(InstallerClientTest, AnswersHelperUnavailableWhenTheServiceCannotBeReached) {
  MountableFolder root;
  std::string host = root / "Tessarine.app";
  testing::makeBundle(host, testing::appInfo("com.example.tsr", "120"));
  std::string dmg = root / "u.dmg";
  testing::writeFile(dmg, "x");
  // Nothing listens at this path and the host bundle has no installer inside, so the client can
  // neither connect nor start a service.
  InstallerClient client(host, root / "nobody-here");
  EXPECT_EQ(client.checkWritable(host), BuildRefusal::helperUnavailable);
  EXPECT_EQ(client.install(dmg, host, 120),
            InstallOutcome::refused(BuildRefusal::helperUnavailable));
  EXPECT_EQ(client.swap(host, host), BuildRefusal::helperUnavailable);
  // This call has no refusal to return, so an unreachable service shows as zero removed.
  EXPECT_EQ(client.removeStaged(host), 0);
  EXPECT_EQ(client.serviceExecutable(), std::nullopt);
}

}  // namespace
}  // namespace tsr
