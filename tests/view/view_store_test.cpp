/*
 * Checks how a saved view is turned into text and back, how its steps become view steps, which
 * folder holds it, and how the store saves, finds and removes it on disk. The text tests work on
 * strings alone, while the store tests share a fixture whose store points at a folder that does
 * not exist until a save makes it. A lookup scans that folder, so several tests first read the
 * listing order and derive the expected winner from it. The last group injects errors into single
 * system calls and then checks both the result and what is left on disk.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/draft_store.h"
#include "core/foundation/app_error.h"
#include "core/platform/bookmark.h"
#include "core/platform/folder_listing.h"
#include "core/platform/uuid.h"
#include "core/view/view_store.h"
#include "tests/support/fault_injection.h"
#include "tests/support/finishes_within.h"
#include "tests/support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;

// Stores the standardized form of the path, because lookups compare against that form. The default
// id is fresh on each call, so two calls for one file give two views that are saved under
// different names. The step and the date order are there only as content that must survive saving.
SavedView viewOf(const fs::path& file, std::string id = newUUIDString()) {
  SavedView view;
  view.id = std::move(id);
  view.originalPath = standardizedPath(file).string();
  view.steps = {SavedStep{"sort", 2, true, {}, {}, {}, {}}};
  view.dateOrders = {{"1", "day_month"}};
  return view;
}

// ---- the file format

std::string randomText(std::mt19937& random) {
  // Mixes characters that JSON has to escape (backslash, quote, newline) with UTF-8 characters of
  // two, three and four bytes. Pieces are appended whole, so a text never ends in the middle of a
  // character.
  static const std::array<std::string, 12> pieces = {
      "a", "Z", "/", "\\", "\"", " ", "ü", "€", "日本", "\n", "0", "\xF0\x9F\x98\x80"};
  std::string text;
  // Joins 0 to 5 pieces, so the empty text occurs too and has to stay distinct from an absent one.
  for (int n = static_cast<int>(random() % 6); n > 0; --n) text += pieces[random() % pieces.size()];
  return text;
}

// Keeps or drops a value at even odds. The caller has already built the value by then, so a
// dropped one has still used up its random numbers.
template <class T>
std::optional<T> maybe(std::mt19937& random, T value) {
  return random() % 2 ? std::optional<T>(std::move(value)) : std::nullopt;
}

// Draws 0 to 3 entries, or 1 to 4 when nonEmpty is set. Keys run from "0" to "99" and a repeated
// key overwrites the earlier entry, so the map can end up smaller than the number of draws, but
// with nonEmpty it still has at least one entry.
SavedView::Settings randomSettings(std::mt19937& random, bool nonEmpty) {
  SavedView::Settings settings;
  for (int n = static_cast<int>(random() % 4) + (nonEmpty ? 1 : 0); n > 0; --n) {
    settings[std::to_string(random() % 100)] = randomText(random);
  }
  return settings;
}

SavedView randomView(std::mt19937& random) {
  SavedView view;
  view.version = static_cast<int64_t>(random() % 3) + 1;
  view.id = newUUIDString();
  // The path need not be in standardized form: encoding and decoding must return it character for
  // character.
  view.originalPath = "/" + randomText(random) + "/" + randomText(random) + ".csv";
  if (random() % 2) {
    // Lengths run from 0 to 39, which covers each Base64 padding case. A length of 0 gives a
    // bookmark that is present but empty, and it must not come back as absent.
    std::vector<uint8_t> bytes(random() % 40);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    view.bookmark = bytes;
  }
  for (int n = static_cast<int>(random() % 5); n > 0; --n) {
    SavedStep step;
    step.op = std::array<const char*, 4>{"sort", "filter", "hide", "other"}[random() % 4];
    // Moves the 32-bit draw down by 2^31, giving columns from -2147483648 to 2147483647, so
    // negative columns have to survive as well.
    step.column = static_cast<int64_t>(random()) - (1LL << 31);
    step.ascending = maybe(random, random() % 2 == 0);
    // The comparison is arbitrary text here: decoding a view must not reject a step whose
    // comparison it does not know.
    step.cmp = maybe(random, randomText(random));
    step.value = maybe(random, randomText(random));
    step.second = maybe(random, randomText(random));
    if (random() % 2) {
      // The list may stay empty and still be stored, so an empty list of values has to differ from
      // no list after the round trip.
      std::vector<std::string> values;
      for (int k = static_cast<int>(random() % 4); k > 0; --k) values.push_back(randomText(random));
      step.values = values;
    }
    view.steps.push_back(step);
  }
  view.dateOrders = randomSettings(random, false);
  // Empty settings are written as absent, so only non-empty ones come back.
  view.columnTypes = maybe(random, randomSettings(random, true));
  view.columnAligns = maybe(random, randomSettings(random, true));
  view.numberKinds = maybe(random, randomSettings(random, true));
  // Gives -1 to 8 when present, so a negative header row is part of the round trip.
  view.headerRow = maybe(random, static_cast<int64_t>(random() % 10) - 1);
  return view;
}

// The fixed seed repeats the same draws on each run, apart from the ids, which come from
// newUUIDString. The failing text is printed, so a broken case can be studied without replaying
// the loop.
TEST(SavedViewTest, RandomViewsRoundTripThroughTheirText) {
  std::mt19937 random(24);
  for (int i = 0; i < 500; ++i) {
    const SavedView view = randomView(random);
    const std::string text = view.encode();
    EXPECT_EQ(SavedView::decode(text), view) << text;
  }
}

// Compares the whole text, so a change of key order, spacing or slash escaping shows up here. The
// first step has an empty value, which is written as "", while its missing ascending leaves no key
// at all.
TEST(SavedViewTest, WritesCompactlyInFieldOrderLeavingOutWhatIsAbsent) {
  SavedView view;
  view.id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  view.originalPath = "/tmp/a.csv";
  view.steps = {SavedStep{"filter", 1, {}, "=", "", {}, {}},
                SavedStep{"filter", 0, {}, {}, {}, {}, std::vector<std::string>{"a", "b"}}};
  // Present but empty, and still missing from the expected text. The date orders are empty as
  // well, yet they are written as {} because decoding refuses a view without them.
  view.columnTypes = SavedView::Settings{};
  view.numberKinds = SavedView::Settings{{"3", "money"}};
  EXPECT_EQ(view.encode(),
            "{\"version\":1,\"id\":\"3F2504E0-4F89-41D3-9A0C-0305E82C3301\","
            "\"originalPath\":\"/tmp/a.csv\",\"steps\":[{\"op\":\"filter\",\"column\":1,"
            "\"cmp\":\"=\",\"value\":\"\"},{\"op\":\"filter\",\"column\":0,\"values\":[\"a\","
            "\"b\"]}],\"dateOrders\":{},\"numberKinds\":{\"3\":\"money\"}}");
}

// Reading is more lenient than writing: keys may come in another order, null counts as absent for
// optional fields, unknown keys are skipped both in the view and in a step, and version 2 is
// accepted.
TEST(SavedViewTest, ReadsAnyOrderNullsUnknownKeysAndEscapedSlashes) {
  const std::string text =
      "{\"steps\":[{\"column\":4,\"op\":\"hide\",\"ascending\":null,\"extra\":[1]}],"
      "\"originalPath\":\"\\/Users\\/me\\/a.csv\",\"id\":\"X\",\"dateOrders\":{},"
      "\"bookmark\":null,\"columnTypes\":null,\"headerRow\":null,\"future\":{\"a\":1},"
      "\"version\":2}";
  std::optional<SavedView> view = SavedView::decode(text);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->version, 2);
  EXPECT_EQ(view->originalPath, "/Users/me/a.csv");
  EXPECT_EQ(view->bookmark, std::nullopt);
  EXPECT_EQ(view->columnTypes, std::nullopt);
  EXPECT_EQ(view->headerRow, std::nullopt);
  EXPECT_EQ(view->steps, (std::vector<SavedStep>{SavedStep{"hide", 4, {}, {}, {}, {}, {}}}));
}

// Each text departs from a readable view in one respect, and decoding has to give nothing back
// instead of a partly filled view.
TEST(SavedViewTest, RefusedFiles) {
  const std::string good =
      R"({"version":1,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})";
  // Proves that the base text is readable; without this, the cases built from it could be refused
  // for an unrelated reason.
  ASSERT_TRUE(SavedView::decode(good));
  // Cuts off the closing brace, then adds a comma, the extra field and a new brace, so the good
  // text stays intact in front of the field under test.
  auto with = [&](const std::string& extra) {
    return good.substr(0, good.size() - 1) + "," + extra + "}";
  };
  // Puts the given text in as the only element of steps, with the other required fields valid, so
  // a refusal comes from that step alone.
  auto step = [&](const std::string& fields) {
    return R"({"version":1,"id":"I","originalPath":"/a","dateOrders":{},"steps":[)" + fields +
           "]}";
  };
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"not JSON", "{"},
      {"a bare value", "1"},
      {"an array", "[]"},
      {"no version", R"({"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"null version", R"({"version":null,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"fractional version", R"({"version":1.5,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"version with an exponent", R"({"version":1e2,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"version true", R"({"version":true,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"version 2^63", R"({"version":9223372036854775808,"id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"version as text", R"({"version":"1","id":"I","originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"no id", R"({"version":1,"originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"id a number", R"({"version":1,"id":7,"originalPath":"/a","steps":[],"dateOrders":{}})"},
      {"no path", R"({"version":1,"id":"I","steps":[],"dateOrders":{}})"},
      {"no steps", R"({"version":1,"id":"I","originalPath":"/a","dateOrders":{}})"},
      {"steps an object", R"({"version":1,"id":"I","originalPath":"/a","steps":{},"dateOrders":{}})"},
      {"no dateOrders", R"({"version":1,"id":"I","originalPath":"/a","steps":[]})"},
      {"null dateOrders", R"({"version":1,"id":"I","originalPath":"/a","steps":[],"dateOrders":null})"},
      {"a date order a number", R"({"version":1,"id":"I","originalPath":"/a","steps":[],"dateOrders":{"0":1}})"},
      {"bookmark not Base64", with(R"("bookmark":"***")")},
      {"bookmark unpadded", with(R"("bookmark":"QQ")")},
      {"bookmark bytes as an array", with(R"("bookmark":[65])")},
      {"columnTypes an array", with(R"("columnTypes":[])")},
      {"a column type a boolean", with(R"("columnAligns":{"1":true})")},
      {"a number kind null", with(R"("numberKinds":{"1":null})")},
      {"headerRow fractional", with(R"("headerRow":0.5)")},
      {"headerRow as text", with(R"("headerRow":"1")")},
      {"a step not an object", step(R"("sort")")},
      {"a step without op", step(R"({"column":1})")},
      {"a step without column", step(R"({"op":"sort"})")},
      {"a column 1.5", step(R"({"op":"sort","column":1.5})")},
      {"a column 1e2", step(R"({"op":"sort","column":1e2})")},
      {"a column true", step(R"({"op":"sort","column":true})")},
      {"a column -2^63-1", step(R"({"op":"sort","column":-9223372036854775809})")},
      {"ascending as text", step(R"({"op":"sort","column":1,"ascending":"yes"})")},
      {"cmp a number", step(R"({"op":"filter","column":1,"cmp":1})")},
      {"values holding a number", step(R"({"op":"filter","column":1,"values":["a",2]})")},
      {"values a text", step(R"({"op":"filter","column":1,"values":"a"})")},
  };
  for (const auto& [what, text] : refused) {
    EXPECT_EQ(SavedView::decode(text), std::nullopt) << what;
  }
  // These two accepted texts mark the other side of a limit: -2^63 still fits where -2^63-1 was
  // refused, and "QQ==" has the padding that "QQ" lacks.
  EXPECT_TRUE(SavedView::decode(step(R"({"op":"sort","column":-9223372036854775808})")));
  EXPECT_TRUE(SavedView::decode(with(R"("bookmark":"QQ==")")));
}

// ---- steps

TEST(SavedViewTest, StepsFromSavedSteps) {
  // The braces of saved follow the field order op, column, ascending, cmp, value, second, values.
  struct Case {
    const char* what;
    SavedStep saved;
    std::optional<ViewStep> expected;
  };
  using Texts = std::vector<std::string>;
  // Fields that an op does not use are ignored: the descending sort carries "=" and "x" without
  // effect. A missing ascending means ascending and a missing operand counts as empty, so "!="
  // without a value becomes isNotEmpty. A list of values beats cmp, and its duplicates collapse.
  // Ops and comparisons must match exactly, otherwise there is no step. The column is passed on
  // unchecked, as -7 shows.
  const std::vector<Case> cases = {
      {"sort without ascending", {"sort", 2, {}, {}, {}, {}, {}}, ViewStep::sort(2, true)},
      {"sort ascending", {"sort", 2, true, {}, {}, {}, {}}, ViewStep::sort(2, true)},
      {"sort descending", {"sort", 2, false, "=", "x", {}, {}}, ViewStep::sort(2, false)},
      {"hide", {"hide", 5, false, "<", "x", {}, Texts{"a"}}, ViewStep::hide(5)},
      {"equal to nothing", {"filter", 1, {}, "=", "", {}, {}},
       ViewStep::filter(Filter::condition(1, Comparison::isEmpty, ""))},
      {"not equal without a value", {"filter", 1, {}, "!=", {}, {}, {}},
       ViewStep::filter(Filter::condition(1, Comparison::isNotEmpty, ""))},
      {"doubled equals", {"filter", 1, {}, "==", "a", {}, {}}, std::nullopt},
      {"between", {"filter", 3, {}, "between", "1", "9", {}},
       ViewStep::filter(Filter::condition(3, Comparison::between, "1", "9"))},
      {"contains", {"filter", 0, {}, "contains", "ab", {}, {}},
       ViewStep::filter(Filter::condition(0, Comparison::contains, "ab"))},
      {"values win over cmp", {"filter", 1, {}, "<", "z", {}, Texts{"b", "a", "b"}},
       ViewStep::filter(Filter::values(1, {"a", "b"}))},
      {"no values at all", {"filter", 1, {}, {}, {}, {}, Texts{}},
       ViewStep::filter(Filter::values(1, {}))},
      {"a filter of nothing", {"filter", 1, {}, {}, "a", {}, {}}, std::nullopt},
      {"an op in capitals", {"Sort", 1, {}, {}, {}, {}, {}}, std::nullopt},
      {"an unknown op", {"group", 1, {}, {}, {}, {}, {}}, std::nullopt},
      {"a column outside any table", {"hide", -7, {}, {}, {}, {}, {}}, ViewStep::hide(-7)},
  };
  for (const Case& c : cases) EXPECT_EQ(viewStep(c.saved), c.expected) << c.what;
}

// ---- folders

TEST(ViewsLocationTest, RootByNameAndFlag) {
  // One row holds the expected views folder and drafts folder for the same name and flag, since
  // both locations have to follow the same rule.
  struct Case {
    std::optional<std::string> name;
    bool background;
    const char* views;
    const char* drafts;
  };
  // A valid name decides the suffix and overrides the background flag, so "beta-2" with the flag
  // set gives Views-beta-2. Names with capitals, an underscore, an accent, dots or slashes, the
  // empty name and names over 32 characters are treated as absent. The flag then decides, so a bad
  // name never reaches the path.
  const std::vector<Case> cases = {
      {std::nullopt, false, "/as/tsr/Views", "/as/tsr/Drafts"},
      {std::nullopt, true, "/as/tsr/Views-background", "/as/tsr/Drafts-background"},
      {"beta-2", true, "/as/tsr/Views-beta-2", "/as/tsr/Drafts-beta-2"},
      {std::string(32, 'z'), false, "/as/tsr/Views-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
       "/as/tsr/Drafts-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {std::string(33, 'a'), true, "/as/tsr/Views-background", "/as/tsr/Drafts-background"},
      {std::string(33, 'a'), false, "/as/tsr/Views", "/as/tsr/Drafts"},
      {"Beta", false, "/as/tsr/Views", "/as/tsr/Drafts"},
      {"a_b", true, "/as/tsr/Views-background", "/as/tsr/Drafts-background"},
      {"", true, "/as/tsr/Views-background", "/as/tsr/Drafts-background"},
      {"café", false, "/as/tsr/Views", "/as/tsr/Drafts"},
      {"../x", false, "/as/tsr/Views", "/as/tsr/Drafts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewsLocation::root("/as", c.background, c.name), fs::path(c.views));
    EXPECT_EQ(DraftsLocation::root("/as", c.background, c.name), fs::path(c.drafts));
  }
}

// ---- the store

class ViewStoreTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialized in order of declaration, and the root and
  // the data file are both built from this folder.
  TemporaryFolder temp;
  // Only the path is formed here. None of its three levels exists yet, which lets tests check that
  // loading creates nothing and that saving makes the whole chain.
  fs::path root = temp / "support/tsr/Views";
  ViewStore store{root};
  fs::path file = temp.write("data.csv", "a,b\n1,2\n");
};

// Follows one view through its life in the shared folder, which is used when no draft folder is
// given.
TEST_F(ViewStoreTest, SavesFindsAndRemovesByPath) {
  EXPECT_EQ(store.load(file), std::nullopt);  // no folder yet
  EXPECT_FALSE(fs::exists(root));
  const SavedView view = viewOf(file);
  store.save(view, std::nullopt);
  // The file is named after the id, and it is the only entry, so saving leaves no temporary file
  // beside it.
  EXPECT_EQ(testing::namesIn(root), std::vector<std::string>{view.id + ".json"});
  EXPECT_EQ(store.load(file), view);
  // The folder "sub" is never created, so the dots have to be resolved from the text of the path
  // alone.
  EXPECT_EQ(store.load(temp.path() / "sub/../data.csv"), view);
  EXPECT_EQ(store.load(temp / "other.csv"), std::nullopt);

  SavedView changed = view;
  changed.headerRow = 3;
  // The id is unchanged, so this replaces the existing file instead of adding a second one for the
  // same path.
  store.save(changed, std::nullopt);
  EXPECT_EQ(store.load(file), changed);

  store.remove(view.id, std::nullopt);
  EXPECT_TRUE(testing::namesIn(root).empty());
  store.remove(view.id, std::nullopt);  // already gone: no failure
}

// With a draft folder given, the view is always stored there as view.json. The id then plays no
// part in the name, so it is neither checked on saving nor matched on removal.
TEST_F(ViewStoreTest, UntitledViewsLieInTheDraftFolder) {
  const fs::path draft = temp / "draft";
  fs::create_directory(draft);
  // Saving into the shared folder would throw for this id, as it is no UUID.
  SavedView view = viewOf(file, "not-checked-here");
  store.save(view, draft);
  EXPECT_EQ(SavedView::decode(testing::readFile(draft / "view.json")), view);
  EXPECT_FALSE(fs::exists(root));
  store.remove("whatever", draft);
  EXPECT_FALSE(fs::exists(draft / "view.json"));

  const fs::path gone = temp / "gone";
  store.save(view, gone);  // the draft went away: nothing written, no failure
  EXPECT_FALSE(fs::exists(gone));
}

// The id becomes a file name, so one with dots and slashes could lead out of the folder. Saving
// reports such an id with an AppError, while removing does nothing and stays silent.
TEST_F(ViewStoreTest, IdsThatAreNoUpperCaseUUIDNeitherWriteNorDelete) {
  const fs::path outside = temp.write("x.json", "keep");
  const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  fs::create_directories(root);
  // Gives the lower-case id a real file, so a removal that accepted the id would be noticed.
  testing::writeFile(root / (lower + ".json"), "keep");
  for (const std::string& id : {std::string("../../x"), lower, std::string(""),
                                std::string("3F2504E0-4F89-41D3-9A0C-0305E82C3301/.."),
                                std::string("../x")}) {
    EXPECT_THROW(store.save(viewOf(file, id), std::nullopt), AppError) << id;
    store.remove(id, std::nullopt);
  }
  EXPECT_EQ(testing::readFile(outside), "keep");
  EXPECT_EQ(testing::readFile(root / (lower + ".json")), "keep");
  EXPECT_EQ(testing::namesIn(root), std::vector<std::string>{lower + ".json"});
}

// Fills the folder with entries that each fail for a different reason. Most hold a view of the
// searched file, so accepting any of those would give a visible wrong result.
TEST_F(ViewStoreTest, LoadSkipsWhatIsNotAViewOfItsOwnName) {
  fs::create_directories(root);
  const std::string other = newUUIDString();
  // Another view's id under this name: a copy, never used.
  testing::writeFile(root / (other + ".json"), viewOf(file).encode());
  // A lower-case name whose id matches it.
  const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // Name, id and path all agree here; only the lower-case letters rule the file out.
  testing::writeFile(root / (lower + ".json"), viewOf(file, lower).encode());
  // Not named .json, or named .JSON.
  const std::string id = newUUIDString();
  testing::writeFile(root / (id + ".JSON"), viewOf(file, id).encode());
  testing::writeFile(root / id, viewOf(file, id).encode());
  // Not a view, a folder, a link to a good view, a FIFO.
  testing::writeFile(root / (newUUIDString() + ".json"), "{}");
  // The name is valid, so the entry has to be skipped because it is a folder.
  fs::create_directory(root / (newUUIDString() + ".json"));
  const std::string linked = newUUIDString();
  // The target holds a view whose id equals the name of the link, so the entry is refused only for
  // being a link.
  const fs::path aside = temp.write("aside.json", viewOf(file, linked).encode());
  fs::create_symlink(aside, root / (linked + ".json"));
  // Opening a FIFO for reading normally blocks until a writer appears. A lookup that did so would
  // hang, which is why the call below runs under a time limit.
  ASSERT_EQ(mkfifo((root / (newUUIDString() + ".json")).c_str(), 0600), 0);

  // The store, the path and the result are captured by value or through shared ownership, so a
  // lookup still running after the time limit does not touch the fixture or locals of a finished
  // test.
  const ViewStore shared = store;
  const fs::path target = file;
  // Starts out holding a view, so finding it empty afterwards proves that the lookup finished and
  // stored its answer.
  auto found = std::make_shared<std::optional<SavedView>>(viewOf(file));
  ASSERT_TRUE(testing::finishesWithin(std::chrono::seconds(10), [shared, target, found] {
    *found = shared.load(target);
  }));
  EXPECT_EQ(*found, std::nullopt);

  // A good view beside all of them is found.
  const SavedView good = viewOf(file);
  // Shows that the unusable entries are skipped one by one and do not end the search.
  store.save(good, std::nullopt);
  EXPECT_EQ(store.load(file), good);
}

// Four views match the same path, and the winner has to be the one the folder listing gives first.
// A match by bookmark must lose to a match by path, even when it is listed earlier.
TEST_F(ViewStoreTest, FirstListedMatchWinsAndPathsComeBeforeBookmarks) {
  fs::create_directories(root);
  std::vector<SavedView> views;
  for (int i = 0; i < 4; ++i) {
    views.push_back(viewOf(file));
    views.back().headerRow = i;
    store.save(views.back(), std::nullopt);
  }
  std::vector<std::string> listed;
  // The order of a folder is not known beforehand, so the test reads it with the same kind of
  // listing and derives its expectations from it.
  ASSERT_EQ(listFolder(root.string(), listed), 0);
  // Turns a position in that listing into the view as it was first saved. Both vectors stay
  // unchanged later, so positions still hold after files are rewritten or removed. An unknown name
  // gives a default view, which makes the comparison fail.
  auto listedAt = [&](size_t at) {
    for (const SavedView& view : views) {
      if (view.id + ".json" == listed[at]) return view;
    }
    return SavedView{};
  };
  EXPECT_EQ(store.load(file), listedAt(0));

  // The first listed now matches by bookmark only, a later one by path.
  SavedView byBookmark = listedAt(0);
  // The path now leads elsewhere while the bookmark still names the data file, so only the
  // bookmark can match.
  byBookmark.originalPath = "/elsewhere/data.csv";
  byBookmark.bookmark = bookmarkData(file);
  store.save(byBookmark, std::nullopt);
  const SavedView byPath = listedAt(3);
  // Removes the two in the middle, which also match by path, so that one path match and one
  // bookmark match remain.
  for (size_t at = 1; at < 3; ++at) store.remove(listedAt(at).id, std::nullopt);
  EXPECT_EQ(store.load(file), byPath);
  store.remove(byPath.id, std::nullopt);
  EXPECT_EQ(store.load(file), byBookmark);
}

// Bookmarks here hold while the path leads to the same inode, so a file moved
// away cannot be found by one; a file reached through a linked folder can.
TEST_F(ViewStoreTest, BookmarksFindTheFileThroughAFolderLink) {
  // The same file gets two paths whose texts differ, so a lookup through the link cannot succeed
  // by comparing paths.
  const fs::path real = temp / "real";
  fs::create_directory(real);
  const fs::path inside = temp.write("real/inside.csv", "x\n");
  fs::create_directory_symlink(real, temp / "link");
  const fs::path throughLink = temp / "link/inside.csv";

  SavedView view = viewOf(inside);
  view.bookmark = bookmarkData(inside);
  store.save(view, std::nullopt);
  EXPECT_EQ(store.load(throughLink), view);

  // The id is the same, so this overwrites the first view. Through the link nothing matches any
  // more, but the direct path still does: a bookmark to another file does not cancel a match by
  // path.
  SavedView stale = view;
  stale.bookmark = bookmarkData(file);  // names another file
  store.save(stale, std::nullopt);
  EXPECT_EQ(store.load(throughLink), std::nullopt);
  EXPECT_EQ(store.load(inside), stale);

  SavedView broken = view;
  // A bookmark that leads nowhere counts as no match, and the lookup does not fail because of it.
  broken.bookmark = std::vector<uint8_t>{'x'};
  store.save(broken, std::nullopt);
  EXPECT_EQ(store.load(throughLink), std::nullopt);
}

// ---- failures of the file calls

TEST_F(ViewStoreTest, EveryFailedCallOfASaveLeavesThePreviousFileWhole) {
  // The exact bytes of this first save are kept, so a later failure can be shown to have changed
  // nothing, not even part of the file.
  const SavedView before = viewOf(file);
  store.save(before, std::nullopt);
  const std::string previous = testing::readFile(root / (before.id + ".json"));
  SavedView after = before;
  after.headerRow = 7;
  struct Fault {
    Call call;
    int errnoValue;
  };
  // Covers the steps of replacing a file, from opening to renaming, each with its own error. The
  // old file may only give way once the new one is complete.
  const std::array<Fault, 6> faults = {{{Call::open, EACCES},
                                        {Call::write, ENOSPC},
                                        {Call::fsync, EIO},
                                        {Call::close, EIO},
                                        {Call::rename, EXDEV},
                                        {Call::lstat, EACCES}}};
  for (const Fault& fault : faults) {
    {
      // Lives in an inner block so that it is gone before the checks, which read the folder
      // themselves.
      FaultInjector injector;
      injector.fail(fault.call, fault.errnoValue);
      EXPECT_THROW(store.save(after, std::nullopt), AppError) << testing::callName(fault.call);
    }
    EXPECT_EQ(testing::readFile(root / (before.id + ".json")), previous)
        << testing::callName(fault.call);
    // A failed save must also clear away its temporary file, or it would remain in the folder.
    EXPECT_EQ(testing::namesIn(root), std::vector<std::string>{before.id + ".json"})
        << testing::callName(fault.call);
  }
  // The same save works once the faults are gone, so the failed attempts left nothing behind that
  // blocks it.
  store.save(after, std::nullopt);
  EXPECT_EQ(store.load(file), after);
}

TEST_F(ViewStoreTest, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
  for (int errnoValue : {EACCES, ENOSPC, EROFS}) {
    FaultInjector injector;
    injector.fail(Call::mkdir, errnoValue, 1, -1);
    // Catches the error by hand because its kind matters too, which EXPECT_THROW does not look at.
    // Reaching the line after the save counts as a failure.
    try {
      store.save(viewOf(file), std::nullopt);
      ADD_FAILURE() << "no failure for " << errnoValue;
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), AppError::Kind::io);
    }
  }
  // Checks the topmost of the three missing levels, so no part of the chain may have been created.
  EXPECT_FALSE(fs::exists(temp / "support"));
  // A plain file where the folder should be.
  testing::writeFile(temp / "blocked/tsr", "file");
  // Needs no injected error: no folder can be created below a plain file, so the save fails by
  // itself, and the file in the way must keep its content.
  ViewStore blocked(temp / "blocked/tsr/Views");
  EXPECT_THROW(blocked.save(viewOf(file), std::nullopt), AppError);
  EXPECT_EQ(testing::readFile(temp / "blocked/tsr"), "file");
}

// Removal does not report problems. Whichever of these calls it makes, an error from it must not
// reach the caller, and whether the file survived is left open until the last removal.
TEST_F(ViewStoreTest, RemoveSwallowsEveryFailure) {
  const SavedView view = viewOf(file);
  store.save(view, std::nullopt);
  for (Call call : {Call::unlink, Call::unlinkat, Call::lstat, Call::rmdir}) {
    FaultInjector injector;
    injector.fail(call, EACCES, 1, -1);
    EXPECT_NO_THROW(store.remove(view.id, std::nullopt));
  }
  store.remove(view.id, std::nullopt);
  EXPECT_EQ(store.load(file), std::nullopt);
}

// Two views match the file. When reading the first one fails, the second must be returned, and
// when the listing itself fails, there is no result.
TEST_F(ViewStoreTest, LoadSkipsWhatFailsAndNeverThrows) {
  const SavedView first = viewOf(file);
  SavedView second = viewOf(file);
  second.headerRow = 2;
  store.save(first, std::nullopt);
  store.save(second, std::nullopt);
  std::vector<std::string> listed;
  ASSERT_EQ(listFolder(root.string(), listed), 0);
  // Both views match by path, so without a fault the one listed first is the answer. These
  // references fix which one that is.
  const SavedView& listedFirst = listed[0] == first.id + ".json" ? first : second;
  const SavedView& listedSecond = listed[0] == first.id + ".json" ? second : first;

  struct Fault {
    Call call;
    // Says which occurrence of the call fails, counted from 1: with openat, 1 is the listing, 2
    // the first file and 3 the second.
    int nth;
    std::optional<SavedView> expected;
  };
  // A listing that breaks off is not used in part, so a failure of the second readdir gives
  // nothing as well. A file counts only when it was read through to its end, so failing the second
  // pread still rejects the first view. Faults in the second file change nothing, as the first one
  // already wins.
  const std::vector<Fault> faults = {
      {Call::open, 1, std::nullopt},       // the folder
      {Call::openat, 1, std::nullopt},     // its listing
      {Call::fdopendir, 1, std::nullopt},
      {Call::readdir, 1, std::nullopt},
      {Call::readdir, 2, std::nullopt},
      {Call::openat, 2, listedSecond},     // the first file
      {Call::fstat, 1, listedSecond},
      {Call::pread, 1, listedSecond},
      {Call::openat, 3, listedFirst},      // the second
      {Call::pread, 2, listedSecond},      // its end
      {Call::pread, 3, listedFirst},
  };
  for (const Fault& fault : faults) {
    // A new injector in each round starts the counting again, so nth refers to this lookup alone.
    FaultInjector injector;
    injector.fail(fault.call, EIO, fault.nth);
    std::optional<SavedView> found;
    EXPECT_NO_THROW(found = store.load(file));
    EXPECT_EQ(found, fault.expected) << testing::callName(fault.call) << " " << fault.nth;
  }
}

// With a path that cannot match, the result depends on the bookmark alone. Losing realpath must
// not prevent that match, while losing stat must.
TEST_F(ViewStoreTest, AFailedRealPathFallsBackToTheStandardizedPath) {
  SavedView view = viewOf(file);
  view.originalPath = "/elsewhere/data.csv";
  // Made before any injector exists, so the bookmark itself is valid and only the lookup meets the
  // faults.
  view.bookmark = bookmarkData(file);
  store.save(view, std::nullopt);
  {
    FaultInjector injector;
    injector.fail(Call::realpath, ENOMEM, 1, -1);
    EXPECT_EQ(store.load(file), view);
  }
  {
    FaultInjector injector;
    injector.fail(Call::stat, EIO, 1, -1);  // the bookmark cannot resolve
    EXPECT_EQ(store.load(file), std::nullopt);
  }
}

}  // namespace
}  // namespace tsr
