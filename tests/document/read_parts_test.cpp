/*
 * Checks how a sheet's draft is looked up and how its file is fingerprinted, using real files and
 * a draft store in a temporary folder. A lookup answers with an error or an optional draft, and a
 * fingerprint read with a fingerprint, an error or a cancellation, so the tests settle which
 * alternative they got before they look inside. Failing system calls come from an injector that
 * has to be alive while the call under test runs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <variant>

#include "core/document/document_reading.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/foundation/cancel_token.h"
#include "core/platform/bookmark.h"
#include "core/platform/byte_buffer.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;

class ReadParts : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  // Declared after the folder because its initializer needs the folder's path; members are
  // destroyed in reverse, so the store goes first.
  DraftStore store{folder / "Drafts"};

  // Makes a draft with one journalled edit, which is the single edit the first test expects to
  // read back.
  Draft draftOf(const fs::path& path) {
    Draft made = store.create(path, Fingerprint::of(path.string()), bookmarkData(path), [](const AppError&) {});
    Journal(made).append(Edit::operation(Operation::setCell(0, 0, "x")));
    return made;
  }
  // An error and an empty answer both give the same blank draft, so a bad lookup shows up as a
  // failed expectation and not as a bad access. The reference points into the lookup, so with a
  // temporary it lasts just to the end of the full expression.
  static const FoundDraft& found(const DraftLookup& lookup) {
    static const FoundDraft none{};
    const auto* answer = std::get_if<std::optional<FoundDraft>>(&lookup);
    return answer && *answer ? **answer : none;
  }
};

TEST_F(ReadParts, TheLookupFindsByIdThenByPathAndReadsTheJournal) {
  const fs::path a = folder.write("a.csv", "x\n1\n");
  const fs::path b = folder.write("b.csv", "x\n2\n");
  const Draft ofA = draftOf(a);
  const Draft ofB = draftOf(b);

  const DraftLookup byPath = lookUpDraft(store, a, std::nullopt, false);
  EXPECT_EQ(found(byPath).draft, ofA);
  EXPECT_FALSE(found(byPath).isShell);
  ASSERT_TRUE(found(byPath).journal);
  ASSERT_TRUE(std::holds_alternative<JournalRead>(*found(byPath).journal));
  EXPECT_EQ(std::get<JournalRead>(*found(byPath).journal).edits.size(), 1u);

  // A requested id wins over the file's own draft.
  EXPECT_EQ(found(lookUpDraft(store, a, ofB.info.id, true)).draft.info.id, ofB.info.id);
  // No draft at all: nothing found, no error.
  const DraftLookup nothing = lookUpDraft(store, folder.write("c.csv", "x\n"), std::nullopt, false);
  ASSERT_TRUE(std::holds_alternative<std::optional<FoundDraft>>(nothing));
  EXPECT_FALSE(std::get<std::optional<FoundDraft>>(nothing));
}

TEST_F(ReadParts, AMovedFilesDraftFollowsItButALinkToItIsNoMove) {
  const fs::path original = folder.write("old.csv", "x\n1\n");
  const Draft made = draftOf(original);

  fs::create_symlink(original, folder / "link.csv");
  // The original still stands here, so its id together with the link's path must leave
  // originalPath as it was.
  const DraftLookup throughLink = lookUpDraft(store, folder / "link.csv", made.info.id, false);
  EXPECT_EQ(found(throughLink).draft.info.originalPath, made.info.originalPath);

  fs::remove(folder / "link.csv");
  fs::rename(original, folder / "new.csv");
  // Found by its id (a bookmark here resolves only where the file stood).
  const DraftLookup moved = lookUpDraft(store, folder / "new.csv", made.info.id, false);
  EXPECT_EQ(found(moved).draft.info.id, made.info.id);
  EXPECT_EQ(found(moved).draft.info.originalPath, standardizedPath(folder / "new.csv").string());
  EXPECT_FALSE(found(moved).moveFailure);
}

TEST_F(ReadParts, AFailedRepointingTravelsWithTheDraftAsFound) {
  const fs::path original = folder.write("old.csv", "x\n1\n");
  const Draft made = draftOf(original);
  fs::rename(original, folder / "new.csv");
  DraftLookup lookup;
  {
    // Lives in its own block so that the faults span just the lookup, whose result outlives them.
    FaultInjector faults;
    faults.fail(Call::rename, EIO, 1, -1);  // base.json cannot be replaced
    lookup = lookUpDraft(store, folder / "new.csv", made.info.id, false);
  }
  ASSERT_TRUE(found(lookup).moveFailure);
  EXPECT_EQ(found(lookup).moveFailure->code(), "io");
  // The draft still comes back, equal to the one made before the rename, so it keeps the old path.
  EXPECT_EQ(found(lookup).draft, made);
}

TEST_F(ReadParts, AShellIsNotReadAsAJournalUnlessTheSheetIsUntitled) {
  const fs::path path = folder.write("a.csv", "x\n1\n");
  const Draft made = draftOf(path);
  // With the journal gone and tabs.json present, the same folder is a shell for a named sheet but
  // not for an untitled one. The two lookups differ in their last argument alone.
  fs::remove(made.journalURL());
  testing::writeFile(made.folder / "tabs.json", "[]");
  const DraftLookup named = lookUpDraft(store, path, std::nullopt, false);
  EXPECT_TRUE(found(named).isShell);
  EXPECT_FALSE(found(named).journal);
  const DraftLookup untitled = lookUpDraft(store, path, std::nullopt, true);
  EXPECT_FALSE(found(untitled).isShell);
  EXPECT_TRUE(found(untitled).journal);
}

TEST_F(ReadParts, AnUnlistableStoreIsTheLookupsError) {
  const fs::path path = folder.write("a.csv", "x\n1\n");
  draftOf(path);
  FaultInjector faults;
  faults.fail(Call::open, EIO, 1, -1);
  faults.fail(Call::opendir, EIO, 1, -1);
  const DraftLookup lookup = lookUpDraft(store, path, std::nullopt, false);
  ASSERT_TRUE(std::holds_alternative<AppError>(lookup));
  EXPECT_EQ(std::get<AppError>(lookup).code(), "io");
}

TEST_F(ReadParts, TheFingerprintCountsOnlyForTheBytesThatWereMapped) {
  const fs::path path = folder.write("a.csv", "x\n1\n");
  const auto mapped = ByteBuffer::map(path.string()).bytes->identity();
  ASSERT_TRUE(mapped);

  const FingerprintRead same = readFingerprint(path, mapped);
  ASSERT_TRUE(std::holds_alternative<Fingerprint>(same));
  EXPECT_EQ(std::get<Fingerprint>(same), Fingerprint::of(path.string()));

  struct Case {
    const char* name;
    void (*change)(const fs::path&, const TemporaryFolder&);
  };
  // The first case swaps in another file with the same 4 bytes, so neither size nor content gives
  // it away. The second keeps the name and grows the content from 4 bytes to 6.
  const std::array<Case, 2> cases{{
      {"replaced under its name",
       [](const fs::path& p, const TemporaryFolder& f) { fs::rename(f.write("next.csv", "x\n1\n"), p); }},
      {"rewritten in place",
       [](const fs::path& p, const TemporaryFolder&) { testing::writeFile(p, "x\n1\n2\n"); }},
  }};
  for (const auto& c : cases) {
    // A change lasts into the next round, so each round writes the 4 bytes again and takes a fresh
    // identity.
    testing::writeFile(path, "x\n1\n");
    const auto before = ByteBuffer::map(path.string()).bytes->identity();
    c.change(path, folder);
    const FingerprintRead read = readFingerprint(path, before);
    ASSERT_TRUE(std::holds_alternative<AppError>(read)) << c.name;
    EXPECT_EQ(std::get<AppError>(read).message(), "the file changed while it was read") << c.name;
  }

  // Bytes in memory have no file to compare with.
  EXPECT_TRUE(std::holds_alternative<Fingerprint>(readFingerprint(path, std::nullopt)));
  // A file gone is an io error with its cause.
  const FingerprintRead gone = readFingerprint(folder / "missing.csv", mapped);
  ASSERT_TRUE(std::holds_alternative<AppError>(gone));
  EXPECT_EQ(std::get<AppError>(gone).code(), "io");
  // A missing cause becomes an empty text, in which ENOENT isn't found, so it fails the check too.
  EXPECT_NE(std::get<AppError>(gone).cause().value_or("").find("ENOENT"), std::string::npos);
}

TEST_F(ReadParts, ACancelledFingerprintIsNoFailure) {
  const fs::path path = folder.write("a.csv", "x\n1\n");
  const CancelToken token = CancelToken::make();
  token.cancel();
  // The read takes no token argument, so this scope is how the cancelled one reaches it, and it
  // must still be open when the read runs.
  CancelScope scope(token);
  EXPECT_TRUE(std::holds_alternative<CancellationError>(readFingerprint(path, std::nullopt)));
}

TEST(DelimiterWord, NamesTheFourDelimitersAndNoOther) {
  EXPECT_EQ(delimiterWord('\t'), "tab");
  EXPECT_EQ(delimiterWord(','), "comma");
  EXPECT_EQ(delimiterWord(';'), "semicolon");
  EXPECT_EQ(delimiterWord('|'), "pipe");
  EXPECT_EQ(delimiterWord(':'), "other");
}

}  // namespace
}  // namespace tsr
