/*
 * Runs listFolder, listFolderAt and two operations that depend on a listing, removeItem and bundle
 * signing, against real temporary folders, first undisturbed and then with one system call made to
 * fail. The injected failures of the plain listings and the removal come from one table; the
 * removal test takes just its by-path rows. Fixtures are laid out before a FaultInjector exists,
 * and the tests that retry an operation end the injector's scope first, so the retry meets the
 * real system calls.
 */
#include "core/platform/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/code_signature.h"
#include "core/platform/file_manager.h"
#include "core/platform/unique_fd.h"
#include "support/fault_injection.h"
#include "support/signed_bundles.h"
#include "support/signing_kit.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;

// A folder is read in no promised order, so results are sorted before comparing. The sort is by
// byte value, which puts ".hidden" before "a".
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Each call a listing makes, failed in turn, with the listing it breaks.
struct ListingFault {
  Call call;
  // The errno given to the injected call, which the listing must hand back unchanged.
  int err;
  bool byPath;  // listFolder (else listFolderAt)
};
constexpr std::array<ListingFault, 5> kListingFaults{{
    {Call::opendir, EACCES, true},
    {Call::readdir, EIO, true},
    {Call::openat, EMFILE, false},
    {Call::fdopendir, ENOMEM, false},
    {Call::readdir, EIO, false},
}};

TEST(FolderListing, ListsEveryNameButTheFolderItselfAndItsParent) {
  testing::TemporaryFolder folder;
  folder.write("a", "1");
  folder.write(".hidden", "2");
  fs::create_directory(folder / "sub");
  const std::vector<std::string> expected{".hidden", "a", "sub"};

  // The leftover entry shows that a listing replaces the vector's contents: appending would give
  // four names instead of three.
  std::vector<std::string> names{"left over"};
  ASSERT_EQ(listFolder(folder.path().string(), names), 0);
  EXPECT_EQ(sorted(names), expected);

  UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // A descriptor and its duplicates share one read position, so a listing that read through either
  // and did not rewind would find nothing on the second pass.
  for (int pass = 0; pass < 2; ++pass) {  // the descriptor is left as it was
    ASSERT_EQ(listFolderAt(fd.get(), names), 0);
    EXPECT_EQ(sorted(names), expected);
  }
  // The vector still holds three names from the last pass, so the emptiness check below shows that
  // a failing listing clears it.
  EXPECT_EQ(listFolder((folder / "a").string(), names), ENOTDIR);
  EXPECT_EQ(listFolder((folder / "missing").string(), names), ENOENT);
  EXPECT_TRUE(names.empty());
}

TEST(FolderListing, AFailedCallAnswersItsErrorAndNoNames) {
  testing::TemporaryFolder folder;
  folder.write("a", "1");
  UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  for (const ListingFault& fault : kListingFaults) {
    SCOPED_TRACE(std::string(testing::callName(fault.call)));
    std::vector<std::string> names;
    // A fresh injector for each row starts the call counts at zero and carries no unused fault
    // over.
    FaultInjector faults;
    faults.fail(fault.call, fault.err);
    const int err = fault.byPath ? listFolder(folder.path().string(), names)
                                 : listFolderAt(fd.get(), names);
    EXPECT_EQ(err, fault.err);
    EXPECT_TRUE(names.empty());
    // Whatever was opened is closed again.
    const bool openFailed = fault.call == Call::opendir || fault.call == Call::fdopendir;
    // A failed opendir or fdopendir leaves no stream to close, hence the one taken off. With
    // readdir failing by path this is 1 + 0 - 0 = 1 closedir; with opendir failing it is 1 + 0 - 1
    // = 0.
    EXPECT_EQ(faults.count(Call::opendir) + faults.count(Call::fdopendir) - (openFailed ? 1 : 0),
              faults.count(Call::closedir));
    if (fault.call == Call::fdopendir) {
      // fdopendir takes over the descriptor only when it succeeds. After a failure the listing
      // still owns what openat gave it and must close it directly.
      EXPECT_EQ(faults.count(Call::close), 1);
    }
  }
}

TEST(FolderListing, ARemovalWhoseListingFailsRemovesNothingAndSaysSo) {
  for (const ListingFault& fault : kListingFaults) {
    if (!fault.byPath) continue;
    SCOPED_TRACE(std::string(testing::callName(fault.call)));
    testing::TemporaryFolder root;
    const fs::path item = root / "item";
    testing::writeFile(item / "a.txt", "kept");
    testing::writeFile(item / "inner/b.txt", "kept too");
    std::optional<FileManagerError> error;
    {
      FaultInjector faults;
      faults.fail(fault.call, fault.err);
      error = removeItem(item);
    }
    ASSERT_TRUE(error.has_value());
    ASSERT_NE(error->error.underlying, nullptr);
    EXPECT_EQ(error->error.underlying->code, fault.err);
    EXPECT_EQ(testing::readFile(item / "a.txt"), "kept");
    EXPECT_EQ(testing::readFile(item / "inner/b.txt"), "kept too");
    // The same removal succeeds once the fault is gone, so the failed attempt left the item in a
    // state that can still be removed.
    EXPECT_FALSE(removeItem(item).has_value());
    EXPECT_FALSE(fs::exists(item));
  }
}

class BundleListingTest : public testing::SignedBundleTest {};

TEST_F(BundleListingTest, ASigningWhoseListingFailsIsAnIoFailureAndWritesNothing) {
  const testing::SigningKit kit;
  for (const Call call : {Call::openat, Call::fdopendir, Call::readdir}) {
    SCOPED_TRACE(std::string(testing::callName(call)));
    // Starting from a success means the check below can pass only if trySign's own outcome was a
    // failure.
    CodeSignOutcome outcome = CodeSignOutcome(CodeSignDone{});
    {
      FaultInjector faults;
      faults.fail(call, EIO);
      outcome = kit.trySign(app_);
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().code, "io");
    ASSERT_TRUE(outcome.failure().ioError.has_value());
    // The cause names readdir whichever of the three calls failed: callers see one listing error,
    // not the step inside it.
    EXPECT_EQ(outcome.failure().ioError->cause(), "readdir_EIO");
    EXPECT_FALSE(fs::exists(app_ / "Contents/CodeSignature"));
  }
  kit.signAndNotarize(app_);
  EXPECT_EQ(checkBundleSignature(app_, kit.team, kit.keys()).status, SignatureStatus::valid);
}

}  // namespace
}  // namespace tsr
