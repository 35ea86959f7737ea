/*
 * Checks how drafts are recorded, named, located and stored on disk. The record and id tests work
 * on text alone, while the store tests build real files under a temporary folder and read them
 * back. The usual path takes a fingerprint of the original, hands it to create, which writes
 * base.json and then tries to copy the original to base.csv, and later adds working.csv beside
 * them. Failures are produced by a FaultInjector alive during the call under test, after which the
 * folder is listed to see what was left behind.
 */
#include "core/drafts/draft_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "core/foundation/log.h"
#include "core/drafts/overlay.h"
#include "support/thrown_error.h"
#include "support/writer_fixtures.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::appErrorOf;
using testing::bytesOf;
using testing::logMessages;
using testing::readFile;
using testing::writeFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kID = "0F4D2C1B-9A8E-4D7C-B6A5-112233445566";

using testing::namesIn;

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the result
// compares directly with a value such as 0700. The struct starts zeroed, so a failed stat gives 0
// instead of stray memory.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Fills every optional field, so tests can take away or spoil one at a time. The fractions .5 and
// .25 are exact in binary, which keeps the expected date text short.
DraftInfo typicalInfo() {
  DraftInfo info;
  info.id = *DraftID::fromRaw(kID);
  info.originalPath = "/home/ann/Data/sales 2024/q1.csv";
  info.bookmark = bytesOf("book");
  info.fingerprint = Fingerprint{1234, Date{756000000.5}, std::string(64, 'f')};
  info.created = Date{757000000.25};
  info.untitled = false;
  info.minimumSize = SheetSize{20, 5};
  info.titleLines = true;
  return info;
}

// ---- records

TEST(DraftInfo, TypicalRecordBytes) {
  // The comparison is byte for byte, so key order and the lack of spaces count too. The four bytes
  // of "book" need two padding signs in base64, giving Ym9vaw==.
  DraftInfo info = typicalInfo();
  std::string sha(64, 'f');
  EXPECT_EQ(info.encode(),
            std::string(R"({"version":1,"id":{"raw":"0F4D2C1B-9A8E-4D7C-B6A5-112233445566"},)") +
                R"("originalPath":"/home/ann/Data/sales 2024/q1.csv","bookmark":"Ym9vaw==",)" +
                R"("fingerprint":{"size":1234,"modified":756000000.5,"sha256":")" + sha +
                R"("},"created":757000000.25,"untitled":false,"minimumSize":{"rows":20,"columns":5},)" +
                R"("titleLines":true})");
  // An unset optional drops its key from the record altogether; it is not written as null.
  info.bookmark.reset();
  info.minimumSize.reset();
  EXPECT_EQ(info.encode(),
            std::string(R"({"version":1,"id":{"raw":"0F4D2C1B-9A8E-4D7C-B6A5-112233445566"},)") +
                R"("originalPath":"/home/ann/Data/sales 2024/q1.csv",)" +
                R"("fingerprint":{"size":1234,"modified":756000000.5,"sha256":")" + sha +
                R"("},"created":757000000.25,"untitled":false,"titleLines":true})");
}

TEST(DraftInfo, RoundTripsEveryBookmarkLengthAndOddDates) {
  // Lengths 0 to 6 meet each remainder modulo three at least twice, and so each kind of base64
  // padding. Length 0 also shows that an empty bookmark comes back as present, since an absent one
  // would compare unequal. Three 0xfe bytes encode as /v7+, which takes in both non-alphanumeric
  // signs of the alphabet.
  for (size_t length = 0; length <= 6; ++length) {
    DraftInfo info = typicalInfo();
    info.bookmark = std::vector<uint8_t>(length, 0xfe);
    // A third has no finite decimal form, so the text must carry enough digits to read back as the
    // very same double. The modified date below adds a negative value with a small fraction.
    info.created = Date{1.0 / 3.0 + 700000000.0};
    info.fingerprint.modified = Date{-12.000000001};
    auto back = DraftInfo::decode(info.encode());
    ASSERT_TRUE(back) << length;
    EXPECT_EQ(*back, info) << length;
  }
}

TEST(DraftInfo, OlderRecordsAndEscapedSlashesDecode) {
  std::string sha(64, '0');
  // This record has no version, untitled, titleLines, bookmark or minimumSize, lists its keys in
  // another order, holds an unknown key and writes dates as whole numbers. Decoding must accept
  // all that and fill in version 1, false flags and empty optionals.
  std::string old = std::string(R"({"created":1.5,"originalPath":"\/a\/b.csv","unknown":[1],)") +
                    R"("fingerprint":{"sha256":")" + sha + R"(","modified":2,"size":3},)" +
                    R"("id":{"raw":"0f4d2c1b-9a8e-4d7c-b6a5-112233445566"}})";
  auto info = DraftInfo::decode(old);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, 1);
  EXPECT_FALSE(info->untitled);
  EXPECT_FALSE(info->titleLines);
  EXPECT_FALSE(info->bookmark);
  EXPECT_FALSE(info->minimumSize);
  EXPECT_EQ(info->originalPath, "/a/b.csv");
  EXPECT_EQ(info->fingerprint, (Fingerprint{3, Date{2}, sha}));
}

TEST(DraftInfo, UnusableRecordsDoNotDecode) {
  OrderedJson good = *parseOrderedJson(typicalInfo().encode());
  // The untouched record must survive the trip through the JSON parser first; otherwise the
  // failures expected below could come from that trip and not from the change made.
  ASSERT_TRUE(DraftInfo::decode(dumpJson(good)));
  for (const char* key : {"id", "originalPath", "fingerprint", "created"}) {
    OrderedJson record = good;
    record.erase(key);
    EXPECT_FALSE(DraftInfo::decode(dumpJson(record))) << "without " << key;
  }
  struct Change {
    const char* key;
    OrderedJson value;
  };
  // A field that is present but malformed spoils the whole record, even an optional one such as
  // bookmark or minimumSize; it is not treated as absent. The second id has the right length of 36
  // and fails for its slash alone, and the third fails because an id must be an object holding
  // raw.
  std::array<Change, 10> changes = {{
      {"id", OrderedJson{{"raw", "../x"}}},
      {"id", OrderedJson{{"raw", "0F4D2C1B-9A8E-4D7C-B6A5-11223344556/"}}},
      {"id", "0F4D2C1B-9A8E-4D7C-B6A5-112233445566"},
      {"version", 1.5},
      {"version", true},
      {"bookmark", "not base64!"},
      {"bookmark", "Ym9v=aw="},
      {"untitled", "yes"},
      {"minimumSize", OrderedJson{{"rows", 1}}},
      {"created", "2024-01-01"},
  }};
  for (const Change& change : changes) {
    OrderedJson record = good;
    record[change.key] = change.value;
    EXPECT_FALSE(DraftInfo::decode(dumpJson(record))) << change.key << " = " << change.value;
  }
  // Too large for a double.
  std::string huge = dumpJson(good);
  // The number is swapped in the text because a parsed value holds a double, whose largest finite
  // value is about 1.8e308.
  huge.replace(huge.find("757000000.25"), 12, "1e400");
  EXPECT_FALSE(DraftInfo::decode(huge));
  EXPECT_FALSE(DraftInfo::decode("[]"));
  // Forty characters end inside the id's string, right after "0F4D2C1B-9A8E-", as in a record cut
  // short.
  EXPECT_FALSE(DraftInfo::decode(dumpJson(good).substr(0, 40)));
}

TEST(DraftInfo, PathsThatAreNotUTF8AreKeptExactly) {
  DraftInfo info = typicalInfo();
  // A hex escape takes in every hex digit that follows it, so the '-' and '.' after these two are
  // what end them.
  info.originalPath = "/data/caf\xe9-\xff.csv";
  std::string text = info.encode();
  // The record stays valid JSON text; the readable path shows each bad byte as U+FFFD.
  auto json = parseOrderedJson(text);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["originalPath"], "/data/caf\xef\xbf\xbd-\xef\xbf\xbd.csv");
  auto back = DraftInfo::decode(text);
  ASSERT_TRUE(back);
  // The readable path has already lost the two bytes, so the exact ones have to come from
  // originalPathBytes. That key appears for such paths; the typical record above does without it.
  EXPECT_EQ(back->originalPath, info.originalPath);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json->items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("version", "id", "originalPath", "originalPathBytes", "bookmark",
                                "fingerprint", "created", "untitled", "minimumSize", "titleLines"));
}

// A draft's folder is named after its raw id, so a text like "../x" accepted here would lead out
// of the root. Lower case is accepted as well as upper case.
TEST(DraftID, OnlyCanonicalUUIDTexts) {
  EXPECT_TRUE(DraftID::fromRaw(kID));
  EXPECT_TRUE(DraftID::fromRaw("0f4d2c1b-9a8e-4d7c-b6a5-112233445566"));
  // Besides path-like texts, the list has an id one digit short, one in braces, one without
  // hyphens, and two of the right length with a single wrong character, '/' or 'G'.
  for (const char* bad : {"", "../x", "..", "/", "0F4D2C1B-9A8E-4D7C-B6A5-11223344556",
                          "{0F4D2C1B-9A8E-4D7C-B6A5-112233445566}",
                          "0F4D2C1B-9A8E-4D7C-B6A5-1122334455/6", "0F4D2C1B9A8E4D7CB6A5112233445566",
                          "0F4D2C1B-9A8E-4D7C-B6A5-11223344556G"}) {
    EXPECT_FALSE(DraftID::fromRaw(bad)) << bad;
  }
  DraftID made = DraftID::make();
  EXPECT_EQ(made.raw().size(), 36u);
  EXPECT_EQ(DraftID::fromRaw(made.raw()), made);
  EXPECT_NE(DraftID::make(), made);
  EXPECT_EQ(dumpJson(made.toJson()), "{\"raw\":\"" + made.raw() + "\"}");
}

// ---- locations and paths

TEST(DraftsLocation, RootByNameAndFlag) {
  struct Case {
    std::optional<std::string> name;
    bool background;
    const char* expected;
  };
  // A usable name decides the folder and the background flag is then ignored, as both beta-2 rows
  // show. A name with a capital or a dot, an empty one or one of 33 characters counts as no name,
  // and the flag decides again: "Beta" with the flag set gives Drafts-background.
  std::array<Case, 8> cases = {{
      {std::nullopt, false, "/as/tsr/Drafts"},
      {std::nullopt, true, "/as/tsr/Drafts-background"},
      {"beta-2", false, "/as/tsr/Drafts-beta-2"},
      {"beta-2", true, "/as/tsr/Drafts-beta-2"},
      {"Beta", true, "/as/tsr/Drafts-background"},
      {std::string(33, 'a'), false, "/as/tsr/Drafts"},
      {"", true, "/as/tsr/Drafts-background"},
      {"a.b", false, "/as/tsr/Drafts"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(DraftsLocation::root("/as", c.background, c.name), fs::path(c.expected));
  }
  // Thirty-two characters is the longest name accepted, one less than the refused name in the
  // table.
  EXPECT_EQ(DraftsLocation::root("/as", false, std::string(32, 'z')),
            fs::path("/as/tsr/Drafts-" + std::string(32, 'z')));
}

TEST(DraftStore, StandardizedPaths) {
  // The "." goes, "b/.." cancels out and the closing slash is dropped, leaving /a/c. A relative
  // path is placed under the current directory first.
  EXPECT_EQ(standardizedPath("/a/./b/../c/"), fs::path("/a/c"));
  EXPECT_EQ(standardizedPath("/"), fs::path("/"));
  EXPECT_EQ(standardizedPath("x/../y.csv"), fs::current_path() / "y.csv");
}

// ---- creating drafts

class DraftStoreTest : public ::testing::Test {
 protected:
  DraftStoreTest() : root(folder / "share" / "tsr" / "Drafts"), store(root) {
    original = folder / "orders.csv";
    writeFile(original, "id,amount\n1,20\n2,30\n");
  }

  Fingerprint printOf(const fs::path& path) { return Fingerprint::of(path.string()); }

  // Every entry under the root: draft folders and what they hold.
  std::vector<std::string> tree() {
    std::vector<std::string> entries;
    // The recursive iterator throws on a missing folder, and some tests call this after creation
    // failed before the root was made.
    if (!fs::exists(root)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      entries.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no fixed order, so the list is sorted to make results repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Members are initialised in the order declared here, whatever the constructor's list says. The
  // root is built from folder and the store from root, so these three must stay in this order.
  TemporaryFolder folder;
  fs::path root;
  DraftStore store;
  fs::path original;
};

TEST_F(DraftStoreTest, CreateMakesRecordAndProvenBaseCopy) {
  // The fingerprint is taken before create, which uses it to tell whether the bytes it copied are
  // still those of the file first seen.
  Fingerprint print = printOf(original);
  int failures = 0;
  // The extra "." must be gone from the recorded path, which is compared with the plain path of
  // the original below.
  Draft draft = store.create(folder / "." / "orders.csv", print, bytesOf("mark"),
                             [&](const AppError&) { ++failures; });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(draft.folder, root / draft.info.id.raw());
  EXPECT_EQ(draft.info.originalPath, original.string());
  EXPECT_EQ(draft.info.fingerprint, print);
  EXPECT_EQ(draft.info.bookmark, bytesOf("mark"));
  EXPECT_TRUE(draft.info.titleLines);
  EXPECT_FALSE(draft.info.untitled);
  EXPECT_EQ(draft.info.version, 1);
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.csv", "base.json"));
  EXPECT_EQ(DraftInfo::decode(readFile(draft.folder / "base.json")), draft.info);
  EXPECT_EQ(readFile(draft.baseURL()), readFile(original));
  // A fingerprint holds size, modification date and digest, so equality means the copy carries the
  // original's date as well as its bytes.
  EXPECT_EQ(printOf(draft.baseURL()), print);
  // Parents made on the way get the same owner-only mode as the draft folder itself.
  for (const fs::path& made : {folder / "share", folder / "share" / "tsr", root, draft.folder}) {
    EXPECT_EQ(modeOf(made), 0700u) << made;
  }
  EXPECT_EQ(store.untitledBaseURL(draft.info.id), draft.baseURL());
}

TEST_F(DraftStoreTest, OriginalChangedBeforeItsCopyLeavesNoBase) {
  Fingerprint print = printOf(original);
  writeFile(original, "id,amount\n1,21\n2,30\n");  // same size, newer date
  // UTIME_OMIT leaves the access time alone, and the modification time is set five seconds past
  // the recorded one. Without this the rewrite could fall in the same clock tick and keep an equal
  // date.
  struct timespec later[2] = {{0, UTIME_OMIT}, {print.modified.toTimespec().tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), later, 0), 0);
  std::vector<AppError> failures;
  // A changed original is no reason to throw: the callback gets the error and the caller still
  // gets a draft, with a record but no base.
  Draft draft = store.create(original, print, std::nullopt,
                             [&](const AppError& error) { failures.push_back(error); });
  EXPECT_THAT(failures, ElementsAre(AppError::originalChanged()));
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.json"));
  EXPECT_THAT(logMessages(),
              Contains("DraftStore: the original changed before its base copy, so the draft has none"));
}

// Rewrites a file in place (same inode, same size) the first time bytes are
// cloned or copied from any file: another program at work during the copy.
class RewriteDuringCopy : public FaultInjector {
 public:
  RewriteDuringCopy(fs::path path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  // The rewrite comes before the real call, so the bytes change after the original was opened and
  // before they are taken. Both copying calls are hooked because a refused clone is followed by a
  // range copy.
  int ficlone(int dstFd, int srcFd) override {
    rewrite();
    return FaultInjector::ficlone(dstFd, srcFd);
  }
  ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t count,
                        unsigned int flags) override {
    rewrite();
    return FaultInjector::copyFileRange(inFd, inOffset, outFd, outOffset, count, flags);
  }

 private:
  void rewrite() {
    // The flag is set before the file is written, so the second hooked call of the same copy does
    // not rewrite it again.
    if (std::exchange(done_, true)) return;
    writeFile(path_, bytes_);
  }
  fs::path path_;
  std::string bytes_;
  bool done_ = false;
};

// The copy would carry the date taken when the original was opened, which
// the fingerprint still matches: only the original's own status after the
// copy tells that its bytes changed meanwhile.
TEST_F(DraftStoreTest, OriginalRewrittenDuringItsCopyLeavesNoBase) {
  const Fingerprint print = printOf(original);
  const std::string other = "id,amount\n9,99\n8,88\n";
  // With equal sizes, a comparison of sizes alone could not notice the change.
  ASSERT_EQ(other.size(), static_cast<size_t>(print.size));
  std::vector<AppError> failures;
  std::optional<Draft> draft;
  {
    RewriteDuringCopy rewriting(original, other);
    draft = store.create(original, print, std::nullopt,
                         [&](const AppError& error) { failures.push_back(error); });
  }
  // Proves that the rewrite did take place, without which the checks below would say nothing about
  // it.
  EXPECT_EQ(readFile(original), other);
  EXPECT_THAT(failures, ElementsAre(AppError::originalChanged()));
  EXPECT_THAT(namesIn(draft->folder), ElementsAre("base.json"));
  EXPECT_THAT(logMessages(),
              Contains("DraftStore: the original changed before its base copy, so the draft has none"));
}

TEST_F(DraftStoreTest, FileNamesThatAreNotUTF8) {
  fs::path odd = folder / "caf\xe9 \xff.csv";
  writeFile(odd, "a\n1\n");
  Draft draft = store.create(odd, printOf(odd), std::nullopt, [](const AppError& error) {
    ADD_FAILURE() << error.description();
  });
  // The odd bytes must survive both in the returned draft and in the record read back from disk.
  EXPECT_EQ(draft.info.originalPath, odd.string());
  EXPECT_EQ(DraftInfo::decode(readFile(draft.folder / "base.json"))->originalPath, odd.string());
  EXPECT_EQ(readFile(draft.baseURL()), "a\n1\n");
}

// One failing system call: nth counts calls of that kind from 1, so the first open is the
// original's and the second the copy's.
struct CopyFault {
  const char* name;
  Call call;
  int errnoValue;
  int nth;
  const char* cause;  // nullptr: the copy still succeeds
};

// GoogleTest uses this to print the parameter, giving the case's name in place of a dump of the
// struct's bytes.
void PrintTo(const CopyFault& c, std::ostream* os) { *os << c.name; }

class BaseCopyFaults : public DraftStoreTest, public ::testing::WithParamInterface<CopyFault> {};

TEST_P(BaseCopyFaults, LeaveNothingHalfWritten) {
  const CopyFault& c = GetParam();
  Fingerprint print = printOf(original);
  fs::path draftFolder = root / kID;
  fs::create_directories(draftFolder);
  fs::path base = draftFolder / "base.csv";
  std::optional<AppError> error;
  {
    FaultInjector injector;
    injector.fail(c.call, c.errnoValue, c.nth);
    error = DraftStore::cloneBase(original, base, print);
    // A refused open gives no descriptor to close, so the two counts need not match when open
    // itself is the fault.
    if (c.call != Call::open) {
      EXPECT_EQ(injector.count(Call::open), injector.count(Call::close)) << "descriptors leak";
    }
  }
  if (c.cause == nullptr) {
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(readFile(base), readFile(original));
    EXPECT_EQ(printOf(base), print);
    EXPECT_THAT(namesIn(draftFolder), ElementsAre("base.csv"));
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppError::Kind::io);
    // The cause starts with "clonefile_" whichever step failed; only the errno name changes.
    // EACCES on opening the original gives clonefile_EACCES.
    EXPECT_EQ(error->cause(), c.cause);
    EXPECT_THAT(logMessages(), Contains("clonefile the draft's base copy: " +
                                        std::string(strerror(c.errnoValue))));
    // Neither base.csv nor a partly written temporary file may remain.
    EXPECT_THAT(namesIn(draftFolder), IsEmpty());
  }
}

// The first three faults are ones the copy gets past: no clone support, a range copy across file
// systems and an interrupted call all still end in a whole copy with the right date. An EIO from
// the same calls is final.
INSTANTIATE_TEST_SUITE_P(
    Injected, BaseCopyFaults,
    ::testing::Values(
        CopyFault{"noClones", Call::ficlone, EOPNOTSUPP, 1, nullptr},
        CopyFault{"acrossFileSystems", Call::copyFileRange, EXDEV, 1, nullptr},
        CopyFault{"interruptedCopy", Call::copyFileRange, EINTR, 1, nullptr},
        CopyFault{"cloneFails", Call::ficlone, EIO, 1, "clonefile_EIO"},
        CopyFault{"openOriginal", Call::open, EACCES, 1, "clonefile_EACCES"},
        CopyFault{"openCopy", Call::open, ENOSPC, 2, "clonefile_ENOSPC"},
        CopyFault{"statOriginal", Call::fstat, EIO, 1, "clonefile_EIO"},
        CopyFault{"copyRange", Call::copyFileRange, EIO, 1, "clonefile_EIO"},
        CopyFault{"dates", Call::futimens, EPERM, 1, "clonefile_EPERM"},
        CopyFault{"sync", Call::fsync, EIO, 1, "clonefile_EIO"},
        CopyFault{"close", Call::close, EIO, 1, "clonefile_EIO"},
        CopyFault{"rename", Call::rename, EIO, 1, "clonefile_EIO"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DraftStoreTest, ByHandCopyFaultsLeaveNothing) {
  Fingerprint print = printOf(original);
  fs::path draftFolder = root / kID;
  fs::create_directories(draftFolder);
  for (auto [call, errnoValue] : {std::pair{Call::pread, EIO}, std::pair{Call::write, ENOSPC}}) {
    FaultInjector injector;
    // EXDEV turns the copy away from copy_file_range to a loop of pread and write, and the second
    // fault then strikes inside that loop. The injector is built anew in each pass, so its faults
    // do not carry over.
    injector.fail(Call::copyFileRange, EXDEV).fail(call, errnoValue);
    auto error = DraftStore::cloneBase(original, draftFolder / "base.csv", print);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->cause(), "clonefile_" + errnoName(errnoValue));
    EXPECT_THAT(namesIn(draftFolder), IsEmpty());
  }
}

TEST_F(DraftStoreTest, FailedBaseCopyIsHandedToTheCallback) {
  FaultInjector injector;
  injector.fail(Call::copyFileRange, EIO);
  std::vector<AppError> failures;
  Draft draft = store.create(original, printOf(original), std::nullopt,
                             [&](const AppError& error) { failures.push_back(error); });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].cause(), "clonefile_EIO");
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.json"));
}

// The record is written before the base copy is tried, so these faults hit the folder or the
// record. They are thrown to the caller, and the copy's callback must stay silent.
TEST_F(DraftStoreTest, CreateFailuresThrowAndLeaveAtMostTheEmptyFolder) {
  Fingerprint print = printOf(original);
  struct Case {
    Call call;
    int errnoValue;
    int nth;
    std::string cause;
    bool folderStays;
  };
  // mkdir tries the draft, Drafts and tsr in vain, makes share, tsr, Drafts, then the draft.
  std::array<Case, 6> cases = {{
      {Call::mkdir, EACCES, 1, "cocoa_EACCES", false},
      {Call::mkdir, ENOSPC, 7, "cocoa_ENOSPC", false},
      {Call::open, EACCES, 1, "open_EACCES", true},
      {Call::write, ENOSPC, 1, "write_ENOSPC", true},
      {Call::fsync, EIO, 1, "fsync_EIO", true},
      {Call::rename, EIO, 2, "rename_EIO", true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // Each case has to start without the share folder, because the mkdir counts depend on the
    // whole chain being missing: the seventh call is the draft folder itself only then.
    fs::remove_all(folder / "share");
    bool called = false;
    AppError error = appErrorOf([&] {
      FaultInjector injector;
      injector.fail(c.call, c.errnoValue, c.nth);
      store.create(original, print, std::nullopt, [&](const AppError&) { called = true; });
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(error.cause(), c.cause);
    std::vector<std::string> entries = tree();
    if (c.folderStays) {
      ASSERT_EQ(entries.size(), 1u) << "only the empty draft folder stays";
      EXPECT_TRUE(DraftID::fromRaw(entries[0]));
    } else {
      EXPECT_THAT(entries, IsEmpty());
      EXPECT_THAT(logMessages(),
                  Contains("DraftStore.create: " + std::string(strerror(c.errnoValue))));
    }
  }
}

TEST_F(DraftStoreTest, CreateUntitledKeepsItsOwnBase) {
  Draft draft = store.createUntitled(bytesOf(",\n,\n"), SheetSize{30, 8});
  EXPECT_TRUE(draft.info.untitled);
  EXPECT_TRUE(draft.info.titleLines);
  EXPECT_FALSE(draft.info.bookmark);
  EXPECT_EQ(draft.info.minimumSize, (SheetSize{30, 8}));
  // An untitled draft has no file elsewhere, so its recorded original is its own base.csv, and the
  // fingerprint is that of the file just written.
  EXPECT_EQ(draft.info.originalPath, draft.baseURL().string());
  EXPECT_EQ(draft.info.fingerprint, printOf(draft.baseURL()));
  EXPECT_EQ(readFile(draft.baseURL()), ",\n,\n");
  EXPECT_EQ(DraftInfo::decode(readFile(draft.folder / "base.json")), draft.info);
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.csv", "base.json"));
}

// Unlike create, which leaves an empty folder when its record cannot be written, createUntitled
// takes the folder away again, even when the base was already complete and only the record failed.
TEST_F(DraftStoreTest, FailedUntitledDraftsLeaveNoFolder) {
  struct Case {
    Call call;
    int errnoValue;
    int nth;
  };
  // The base's write, its sync; the fingerprint's read; the record's open, rename.
  std::array<Case, 6> cases = {{
      {Call::mkdir, EACCES, 1},
      {Call::write, ENOSPC, 1},
      {Call::fsync, EIO, 1},
      {Call::pread, EIO, 1},
      {Call::open, EACCES, 3},
      {Call::rename, EIO, 3},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testing::callName(c.call)) + " " + std::to_string(c.nth));
    AppError error = appErrorOf([&] {
      FaultInjector injector;
      injector.fail(c.call, c.errnoValue, c.nth);
      store.createUntitled(bytesOf("a\n"), std::nullopt);
    });
    EXPECT_EQ(error.kind(), AppError::Kind::io);
    EXPECT_THAT(tree(), IsEmpty());
    std::vector<std::string> log = logMessages();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
      return m.rfind("DraftStore.createUntitled: ", 0) == 0;
    }));
  }
}

TEST_F(DraftStoreTest, MovedRepointsAndKeepsTheRest) {
  Draft draft = store.create(original, printOf(original), bytesOf("old"), nullptr);
  // There is no archive folder: the path is tidied as text, without asking the disk. Passing no
  // bookmark clears the old one instead of keeping it.
  Draft moved = store.moved(draft, folder / "archive" / ".." / "renamed.csv", std::nullopt);
  EXPECT_EQ(moved.folder, draft.folder);
  EXPECT_EQ(moved.info.originalPath, (folder / "renamed.csv").string());
  EXPECT_FALSE(moved.info.bookmark);
  EXPECT_EQ(moved.info.id, draft.info.id);
  EXPECT_EQ(moved.info.created, draft.info.created);
  // The fingerprint still describes the content the draft began from, which a new path does not
  // change.
  EXPECT_EQ(moved.info.fingerprint, draft.info.fingerprint);
  EXPECT_EQ(DraftInfo::decode(readFile(draft.folder / "base.json")), moved.info);
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.csv", "base.json"));

  // A failed rewrite keeps the old record whole and leaves no stray file.
  {
    FaultInjector injector;
    injector.fail(Call::write, EIO);
    EXPECT_EQ(appErrorOf([&] { store.moved(moved, folder / "x.csv", bytesOf("b")); }).cause(),
              "write_EIO");
  }
  EXPECT_EQ(DraftInfo::decode(readFile(draft.folder / "base.json")), moved.info);
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.csv", "base.json"));

  fs::remove_all(draft.folder);
  // With its folder gone the draft cannot be moved. writeInfo, in contrast, makes a missing
  // folder.
  EXPECT_EQ(appErrorOf([&] { store.moved(moved, folder / "y.csv", std::nullopt); }).kind(),
            AppError::Kind::io);
  EXPECT_FALSE(fs::exists(draft.folder)) << "moved never makes the folder";
}

TEST_F(DraftStoreTest, WriteInfoMakesTheFolderOrReplacesTheRecord) {
  DraftInfo info = typicalInfo();
  fs::path target = root / info.id.raw();
  store.writeInfo(info, target);
  EXPECT_EQ(readFile(target / "base.json"), info.encode());
  info.originalPath = "/elsewhere.csv";
  store.writeInfo(info, target);
  EXPECT_EQ(DraftInfo::decode(readFile(target / "base.json")), info);
  EXPECT_THAT(namesIn(target), ElementsAre("base.json"));

  // A plain file stands where a parent folder is needed, so making the draft folder fails with
  // ENOTDIR.
  fs::path blocked = folder / "file";
  writeFile(blocked, "");
  AppError error = appErrorOf([&] { store.writeInfo(info, blocked / "draft"); });
  EXPECT_EQ(error.cause(), "cocoa_ENOTDIR");
  EXPECT_THAT(logMessages(), Contains("DraftStore.writeInfo: " + std::string(strerror(ENOTDIR))));
}

// Two writers of one record, as two processes would be: every read sees one
// whole record of either, never a mix, and no temporary file stays.
TEST_F(DraftStoreTest, ConcurrentRecordWritesNeverMix) {
  DraftInfo a = typicalInfo();
  DraftInfo b = typicalInfo();
  // This record is some 5000 bytes longer than the other, so a write over the same file, or a read
  // halfway through one, would give text that does not decode or matches neither.
  b.originalPath = "/" + std::string(5000, 'b') + ".csv";
  fs::path target = root / a.id.raw();
  // Gives both writers an existing record to replace from their first round on.
  store.writeInfo(a, target);
  std::atomic<bool> bad{false};
  auto writer = [&](const DraftInfo& info) {
    for (int i = 0; i < 200; ++i) {
      try {
        store.writeInfo(info, target);
        auto read = DraftInfo::decode(readFile(target / "base.json"));
        // Either record is a right answer, since the other thread may have replaced the file
        // between this write and this read.
        if (!read || (*read != a && *read != b)) bad = true;
      } catch (const AppError&) {
        bad = true;  // one writer pulled the other's temporary file away
      }
    }
  };
  // The references avoid copying the records into the threads; both records outlive the joins
  // below.
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  EXPECT_FALSE(bad);
  EXPECT_THAT(namesIn(target), ElementsAre("base.json"));
}

// ---- the working copy

TEST_F(DraftStoreTest, WorkingCopyIsReplacedWholeOrNotAtAll) {
  Draft draft = store.create(original, printOf(original), std::nullopt, nullptr);
  std::string source = "id,amount\n1,20\n";
  CSVWriter::Output output;
  // The span only points into source, so that string must stay alive and unchanged while output is
  // in use.
  output.source = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(source.data()),
                                           source.size());
  // Pieces are either a range of the source or new bytes, written one after the other. The range
  // covers the ten bytes "id,amount\n", and the new row follows it.
  output.pieces = {CSVWriter::Output::Original{0, 10}, bytesOf("9,99\n")};
  draft.writeWorkingCopy(output);
  EXPECT_EQ(readFile(draft.workingCopyURL()), "id,amount\n9,99\n");

  // The extra row makes the new content differ from the file on disk, so a replacement that went
  // through despite the fault would show.
  output.pieces.push_back(bytesOf("10,1\n"));
  for (Call call : {Call::open, Call::write, Call::fsync, Call::rename}) {
    FaultInjector injector;
    injector.fail(call, EIO);
    EXPECT_THROW(draft.writeWorkingCopy(output), AppError) << testing::callName(call);
    EXPECT_EQ(readFile(draft.workingCopyURL()), "id,amount\n9,99\n");
  }
  // The four failed writes must leave no temporary file next to the working copy.
  EXPECT_THAT(namesIn(draft.folder), ElementsAre("base.csv", "base.json", "working.csv"));
}

TEST_F(DraftStoreTest, WorkingCopyOfATableUnderItsEdits) {
  Draft draft = store.create(original, printOf(original), std::nullopt, nullptr);
  const CSVTable table = testing::tableOfBytes("id,amount\n1,20\n2,30\n");
  Overlay overlay;
  // Rows and columns count from zero and the title line is not counted, so cell (1, 1) is the 30
  // in "2,30". The table keeps its value and the overlay supplies 31 on writing.
  overlay.apply(Operation::setCell(1, 1, "31"), table);
  draft.writeWorkingCopy(table, overlay);
  EXPECT_EQ(readFile(draft.workingCopyURL()), "id,amount\n1,20\n2,31\n");
}

}  // namespace
}  // namespace tsr
