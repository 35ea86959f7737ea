// Every reader of a user's file takes only a regular file: a folder, pipe,
// socket or device is refused at once, never waited on or read for ever.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/csv/csv_file.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "support/file_kinds.h"
#include "support/finishes_within.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::FileKind;
using testing::TemporaryFolder;

constexpr const char* kContent = "name,count\nalpha,1\n";

struct SourceCase {
  const char* name;
  FileKind kind;           // made in a temporary folder, unless
  const char* systemPath;  // one of the system's own devices is read
  const char* refusal;     // the cause of the refusal; none: it reads
};

constexpr std::array kSources = {
    SourceCase{"regular", FileKind::regular, nullptr, nullptr},
    SourceCase{"linkToRegular", FileKind::linkToRegular, nullptr, nullptr},
    SourceCase{"folder", FileKind::folder, nullptr, "posix_EISDIR"},
    SourceCase{"fifo", FileKind::fifo, nullptr, "posix_ENODEV"},
    SourceCase{"socket", FileKind::socket, nullptr, "posix_ENODEV"},
    SourceCase{"devNull", FileKind::device, "/dev/null", "posix_ENODEV"},
    SourceCase{"devZero", FileKind::device, "/dev/zero", "posix_ENODEV"},
    SourceCase{"devUrandom", FileKind::device, "/dev/urandom", "posix_ENODEV"},
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

struct Reader {
  const char* name;
  std::function<void(const fs::path& source, const fs::path& scratch)> read;
};

const std::array<Reader, 4> kReaders = {{
    {"fingerprint", [](const fs::path& source, const fs::path&) { Fingerprint::of(source); }},
    {"stamp", [](const fs::path& source, const fs::path&) { FileStamp::of(source); }},
    {"base copy",
     [](const fs::path& source, const fs::path& scratch) {
       // The fingerprint a regular file has; others are refused before it counts.
       std::optional<Fingerprint> print;
       try {
         print = Fingerprint::of(source);
       } catch (const AppError&) {
         print = Fingerprint{};
       }
       if (auto error = DraftStore::cloneBase(source, scratch / "base.csv", *print)) throw *error;
     }},
    {"table", [](const fs::path& source, const fs::path&) { CSVFile::open(source); }},
}};

class SourceKindsTest : public ::testing::TestWithParam<SourceCase> {
 protected:
  // The source to read: a system device, or the kind made in `temp`.
  std::optional<fs::path> source() {
    const SourceCase c = GetParam();
    if (c.systemPath) return fs::path(c.systemPath);
    const fs::path path = temp->path() / "source.csv";
    if (!testing::makeFileKind(c.kind, path, kContent)) return std::nullopt;
    return path;
  }
  // Shared with the reading thread, which may outlive the test if it hangs.
  std::shared_ptr<TemporaryFolder> temp = std::make_shared<TemporaryFolder>();
};

TEST_P(SourceKindsTest, EveryReaderTakesOnlyARegularFile) {
  const SourceCase c = GetParam();
  const std::optional<fs::path> path = source();
  if (!path) GTEST_SKIP() << "cannot make this kind here";
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    const fs::path scratch = temp->path() / (std::string("scratch-") + reader.name);
    fs::create_directory(scratch);
    auto error = std::make_shared<std::optional<AppError>>();
    const auto read = reader.read;
    auto folder = temp;
    if (!testing::finishesWithin(std::chrono::seconds(10),
                                 [read, source = *path, scratch, error, folder] {
                                   try {
                                     read(source, scratch);
                                   } catch (const AppError& e) {
                                     *error = e;
                                   }
                                 })) {
      ADD_FAILURE() << "the read hung";
      continue;
    }
    if (!c.refusal) {
      EXPECT_FALSE(*error) << (*error)->description();
      continue;
    }
    ASSERT_TRUE(*error);
    EXPECT_EQ((*error)->kind(), AppError::Kind::io);
    EXPECT_EQ((*error)->cause(), c.refusal);
    // A refused base copy leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(scratch));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SourceKindsTest, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tsr
