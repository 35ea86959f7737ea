// What stands where a save puts its file decides whether the save may run:
// only nothing, a regular file or a link to one is written over; a folder,
// pipe, device or socket is refused and everything stays as it was.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/overlay.h"
#include "core/drafts/replacer.h"
#include "core/drafts/save_as.h"
#include "core/foundation/task.h"
#include "core/platform/file_manager.h"
#include "support/fault_injection.h"
#include "support/file_kinds.h"
#include "support/finishes_within.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::FileKind;
using testing::pictureOf;
using testing::readFile;
using testing::TemporaryFolder;

constexpr const char* kContent = "name,count\nalpha,1\nbeta,2\n";

enum class Road { saveAs, writerOutput, replacer };
constexpr std::array kRoads = {Road::saveAs, Road::writerOutput, Road::replacer};

const char* roadName(Road road) {
  switch (road) {
    case Road::saveAs: return "save as";
    case Road::writerOutput: return "the writer's output";
    case Road::replacer: return "the replacer";
  }
  return "?";
}

struct TargetCase {
  FileKind kind;
  bool savedAs;             // save as and the writer put their file there
  bool replaced;            // the replacer writes over it
  const char* refusal;      // the cause of a refused target, or none
};

constexpr std::array kTargets = {
    TargetCase{FileKind::absent, true, false, nullptr},
    TargetCase{FileKind::regular, true, true, nullptr},
    TargetCase{FileKind::linkToRegular, true, true, nullptr},
    TargetCase{FileKind::folder, false, false, "posix_EISDIR"},
    TargetCase{FileKind::fifo, false, false, "posix_ENODEV"},
    TargetCase{FileKind::device, false, false, "posix_ENODEV"},
    TargetCase{FileKind::socket, false, false, "posix_ENODEV"},
};

// A table with one edit, its draft, and the target beside them. Shared with
// the thread that saves, so that a save that hangs keeps what it uses.
struct Scene {
  TemporaryFolder temp;
  fs::path target = temp / "target.csv";
  DraftStore store{temp / "Drafts"};
  CSVTable table;
  Overlay overlay;
  std::optional<Draft> draft;
  std::optional<Fingerprint> seen;

  bool make(FileKind kind) {
    const fs::path source = temp.write("source.csv", kContent);
    table = blockOn(CSVFile::open(source)->index(std::nullopt));
    overlay.apply(Edit::operation(Operation::setCell(0, 1, "10")), table);
    draft = store.create(source, Fingerprint::of(source), std::nullopt, [](const AppError&) {});
    if (!testing::makeFileKind(kind, target, kContent)) return false;
    // What the user reviewed: the target itself where it is a file (a read of
    // anything else could hang here, outside the timed save).
    const bool file = kind == FileKind::regular || kind == FileKind::linkToRegular;
    seen = Fingerprint::of(file ? target : source);
    return true;
  }

  std::string saved() const {
    const Bytes bytes = CSVWriter::data(table, overlay, std::nullopt);
    return std::string(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<size_t>(bytes->size()));
  }

  void save(Road road) {
    switch (road) {
      case Road::saveAs: (void)FileIO::saveAs(table, overlay, target, std::nullopt, std::nullopt); return;
      case Road::writerOutput: CSVWriter::write(table, overlay, target, std::nullopt); return;
      case Road::replacer: {
        const ReplaceConsent consent{*seen, summary(overlay), std::nullopt, editsDigest(overlay)};
        (void)Replacer::replace(target, table, overlay, consent, store, draft->info.id);
        return;
      }
    }
  }
};

struct Outcome {
  bool finished = false;
  std::optional<AppError> error;
};

// Saves on a thread of its own: a save that blocks on a pipe fails the test
// instead of hanging it.
Outcome saveWithin(const std::shared_ptr<Scene>& scene, Road road) {
  auto error = std::make_shared<std::optional<AppError>>();
  Outcome outcome;
  outcome.finished = testing::finishesWithin(std::chrono::seconds(10), [scene, road, error] {
    try {
      scene->save(road);
    } catch (const AppError& e) {
      *error = e;
    }
  });
  if (outcome.finished) outcome.error = *error;
  return outcome;
}

void PrintTo(const TargetCase& c, std::ostream* out) { *out << testing::kindName(c.kind); }

class SaveTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SaveTargetTest, OnlyAbsentOrRegularTargetsAreWritten) {
  const TargetCase c = GetParam();
  for (Road road : kRoads) {
    SCOPED_TRACE(roadName(road));
    auto scene = std::make_shared<Scene>();
    if (!scene->make(c.kind)) GTEST_SKIP() << "cannot make this kind here";
    const std::string before = pictureOf(scene->temp.path());

    const Outcome outcome = saveWithin(scene, road);
    ASSERT_TRUE(outcome.finished) << "the save hung";
    const bool writes = road == Road::replacer ? c.replaced : c.savedAs;
    if (writes) {
      EXPECT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(readFile(scene->target), scene->saved());
      for (const std::string& name : scene->temp.names()) {
        EXPECT_EQ(name.find(".tsr-replace"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      }
      continue;
    }
    ASSERT_TRUE(outcome.error);
    if (c.refusal) {
      EXPECT_EQ(outcome.error->kind(), AppError::Kind::io);
      EXPECT_EQ(outcome.error->cause(), c.refusal);
    }
    EXPECT_EQ(pictureOf(scene->temp.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveTargetTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return testing::kindName(info.param.kind); });

// The file manager's swap is the last guard on the save roads: a folder that
// took the target's place after the check is still never swapped out.
TEST(SaveTargetTest, SwapRefusesAFolderAtTheTarget) {
  TemporaryFolder temp;
  const fs::path target = temp / "target.csv";
  ASSERT_TRUE(testing::makeFileKind(FileKind::folder, target));
  const fs::path newFile = temp.write("new.csv", "new\n");
  const std::string before = pictureOf(temp.path());
  const std::optional<FileManagerError> error = replaceItem(target, newFile);
  ASSERT_TRUE(error);
  EXPECT_EQ(AppError::cause(error->error), "cocoa_EISDIR");
  EXPECT_EQ(pictureOf(temp.path()), before);
}

// A target whose kind cannot be seen is not written over: every road fails
// with the lstat's error and changes nothing.
TEST(SaveTargetTest, TargetThatCannotBeSeenIsNotSavedOver) {
  for (Road road : kRoads) {
    SCOPED_TRACE(roadName(road));
    auto scene = std::make_shared<Scene>();
    ASSERT_TRUE(scene->make(FileKind::regular));
    const std::string before = pictureOf(scene->temp.path());
    testing::FaultInjector faults;
    faults.fail(testing::Call::lstat, EIO);
    std::optional<AppError> error;
    try {
      scene->save(road);
    } catch (const AppError& e) {
      error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->cause(), "posix_EIO");
    EXPECT_EQ(pictureOf(scene->temp.path()), before);
  }
}

}  // namespace
}  // namespace tsr
