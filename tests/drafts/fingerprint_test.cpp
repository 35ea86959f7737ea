/*
 * Checks file fingerprints, made of size, date and SHA-256, against the system's sha256sum and
 * under failing, cancelled or disturbed reads. The disturbances come from SystemCalls subclasses
 * that hook themselves in for as long as they live, so they are created after the files are
 * written and before the call under test. The stepped form, chosen by a true second argument,
 * watches the current task's cancel token, and the plain form does not. The last tests cover
 * ofWritten, which writes a file and gives its fingerprint in one call.
 */
#include "core/drafts/fingerprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/log.h"
#include "support/thrown_error.h"
#include "support/fault_injection.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FaultInjector;
using testing::TemporaryFolder;
using testing::appErrorOf;
using testing::logMessages;
using ::testing::Contains;

// The most that one read step covers, 8388608 bytes. The cancellation and failure tests expect a
// file of this size to need one read and a file one byte longer to need two, so it has to agree
// with the step of the code under test.
constexpr int64_t kStep = 0x800000;

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes on each run.
// The tests use different seeds where two contents must differ.
std::string randomBytes(int64_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// What the system's own tool says, so that the digest is not checked against itself.
std::string sha256sum(const fs::path& path) {
  std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return "";
  // 64 hex digits plus a zero that the initializer leaves in place. Reading stops before the file
  // name that the tool prints after the digest.
  char digest[65] = {};
  EXPECT_EQ(fread(digest, 1, 64, pipe), 64u);
  pclose(pipe);
  return digest;
}

Date mtimeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return Date::fromTimespec(st.st_mtim);
}

void setMtime(const fs::path& path, time_t seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time alone. The function returns void because ASSERT_EQ needs to
  // return early.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---- digests, sizes and steps

struct SizeCase {
  const char* name;
  int64_t size;
};

// Lets gtest print the case by name instead of dumping its raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FingerprintSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FingerprintSizes, MatchSha256sumInBothForms) {
  TemporaryFolder folder;
  fs::path file = folder / "data.csv";
  testing::writeFile(file, randomBytes(GetParam().size, 7));
  // A date with nanoseconds shows whether the fingerprint loses any of the precision that the file
  // system reports.
  setMtime(file, 1700000000, 123456789);

  Fingerprint plain = Fingerprint::of(file.string());
  Fingerprint stepped = Fingerprint::of(file.string(), true);
  EXPECT_EQ(plain.sha256, sha256sum(file));
  EXPECT_EQ(plain.size, GetParam().size);
  EXPECT_EQ(plain.modified, mtimeOf(file));
  EXPECT_EQ(plain.modified, Date::fromTimespec({1700000000, 123456789}));
  // Reading in steps must change neither the digest nor the size or date.
  EXPECT_EQ(stepped, plain);
  EXPECT_EQ(FileStamp::of(file.string()), plain.stamp());
}

// The sizes lie on both sides of a step's end: none, part of one, exactly one, one byte more, and
// three with the last one 5 bytes short.
INSTANTIATE_TEST_SUITE_P(Sizes, FingerprintSizes,
                         ::testing::Values(SizeCase{"empty", 0}, SizeCase{"small", 1000},
                                           SizeCase{"oneStep", kStep},
                                           SizeCase{"oneStepAndAByte", kStep + 1},
                                           SizeCase{"threeSteps", 3 * kStep - 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancels the current task at the first read, after its bytes came in: only a
// file that needs another step notices.
class CancelAtFirstRead : public SystemCalls {
 public:
  explicit CancelAtFirstRead(CancelToken token) : token_(std::move(token)) {}
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    ++reads;
    // The real read comes first, so the bytes of this step count and the cancellation can be seen
    // no earlier than before the next one. The token is a copy that shares its state with the one
    // in the test's CancelScope.
    ssize_t n = SystemCalls::pread(fd, buffer, count, offset);
    token_.cancel();
    return n;
  }
  int reads = 0;

 private:
  CancelToken token_;
  // Declared last, so the hook goes in after the other members are ready and comes out before they
  // are destroyed.
  ScopedSystemCalls scope_{*this};
};

TEST(Fingerprint, CancellationIsCheckedBeforeEachStepOnly) {
  TemporaryFolder folder;
  fs::path whole = folder / "whole.csv";
  fs::path longer = folder / "longer.csv";
  testing::writeFile(whole, randomBytes(kStep, 1));
  testing::writeFile(longer, randomBytes(kStep + 1, 2));
  {
    CancelToken token = CancelToken::make();
    CancelScope scope(token);
    CancelAtFirstRead calls(token);
    // One read takes in the whole file, so the token cancelled during it is not looked at again
    // and the digest comes out.
    EXPECT_EQ(Fingerprint::of(whole.string(), true).sha256, sha256sum(whole));
  }
  {
    CancelToken token = CancelToken::make();
    CancelScope scope(token);
    CancelAtFirstRead calls(token);
    // The extra byte needs a second step, and the check in front of it throws, which leaves the
    // count at one read.
    EXPECT_THROW(Fingerprint::of(longer.string(), true), CancellationError);
    EXPECT_EQ(calls.reads, 1);
  }
}

TEST(Fingerprint, CancelledBeforeTheCall) {
  TemporaryFolder folder;
  fs::path empty = folder / "empty.csv";
  fs::path data = folder / "data.csv";
  testing::writeFile(empty, "");
  testing::writeFile(data, "a,b\n1,2\n");
  CancelToken token = CancelToken::make();
  token.cancel();
  CancelScope scope(token);
  FaultInjector injector;

  // An empty file has no step to check before, so even a cancelled task gets its digest.
  Fingerprint print = Fingerprint::of(empty.string(), true);
  EXPECT_EQ(print.size, 0);
  EXPECT_EQ(print.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Counted after the empty file is done, so whatever that call read or logged does not blur the
  // comparison.
  int readsBefore = injector.count(Call::pread);
  size_t logBefore = Log::lines().size();
  EXPECT_THROW(Fingerprint::of(data.string(), true), CancellationError);
  EXPECT_EQ(injector.count(Call::pread), readsBefore) << "no byte may be read";
  EXPECT_EQ(Log::lines().size(), logBefore) << "a cancellation is not logged";
  // The plain form does not look at the task.
  EXPECT_EQ(Fingerprint::of(data.string()).sha256, sha256sum(data));
}

// ---- failures

TEST(Fingerprint, MissingFileNamesTheFileAndGivesTheCause) {
  TemporaryFolder folder;
  fs::path missing = folder / "missing.csv";
  for (bool stamp : {false, true}) {
    AppError error = appErrorOf([&] {
      if (stamp) {
        FileStamp::of(missing.string());
      } else {
        Fingerprint::of(missing.string());
      }
    });
    // Both entry points give the same error and differ in the log prefix alone. The log line holds
    // the bare file name, without its folder.
    EXPECT_EQ(error, AppError::io(strerror(ENOENT), "cocoa_ENOENT"));
    std::string prefix = stamp ? "FileStamp.of" : "Fingerprint.of";
    EXPECT_THAT(logMessages(), Contains(prefix + " missing.csv: " + strerror(ENOENT)));
  }
}

// nth tells which call of that kind fails, counted from 1, so the same call can be hit before or
// after the reads.
struct InjectedCase {
  const char* name;
  Call call;
  int errnoValue;
  int nth;
  const char* cause;
};

void PrintTo(const InjectedCase& c, std::ostream* os) { *os << c.name; }

class FingerprintFailures : public ::testing::TestWithParam<InjectedCase> {};

TEST_P(FingerprintFailures, BecomeIoErrors) {
  TemporaryFolder folder;
  fs::path file = folder / "data.csv";
  // Ten bytes more than a step force a second pread, which the secondStep case needs in order to
  // fail at all.
  testing::writeFile(file, randomBytes(kStep + 10, 3));
  const InjectedCase& c = GetParam();
  FaultInjector injector;
  injector.fail(c.call, c.errnoValue, c.nth);
  AppError error = appErrorOf([&] { Fingerprint::of(file.string(), true); });
  EXPECT_EQ(error, AppError::io(strerror(c.errnoValue), c.cause));
  EXPECT_THAT(logMessages(),
              Contains(std::string("Fingerprint.of data.csv: ") + strerror(c.errnoValue)));
  // A refused open yields no descriptor to close, so open and close balance in the other cases
  // only.
  if (c.call != Call::open) {
    EXPECT_EQ(injector.count(Call::open), injector.count(Call::close)) << "descriptors leak";
  }
}

// The fstatAfter case shows that the file is looked at twice in one call, and that a failure of
// the second look is an error even though an earlier one succeeded.
INSTANTIATE_TEST_SUITE_P(
    Injected, FingerprintFailures,
    ::testing::Values(InjectedCase{"openDenied", Call::open, EACCES, 1, "cocoa_EACCES"},
                      InjectedCase{"fstatBefore", Call::fstat, EIO, 1, "cocoa_EIO"},
                      InjectedCase{"fstatAfter", Call::fstat, EIO, 2, "cocoa_EIO"},
                      InjectedCase{"firstRead", Call::pread, EIO, 1, "cocoa_EIO"},
                      InjectedCase{"secondStep", Call::pread, EIO, 2, "cocoa_EIO"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fingerprint, InterruptedReadsAreRetried) {
  TemporaryFolder folder;
  fs::path file = folder / "data.csv";
  testing::writeFile(file, randomBytes(kStep + 10, 4));
  FaultInjector injector;
  // An interrupted read is no failure to report: it is asked for again and the digest still covers
  // all the bytes.
  injector.fail(Call::pread, EINTR, 1, 2);
  EXPECT_EQ(Fingerprint::of(file.string()).sha256, sha256sum(file));
}

// Rewrites the file with other bytes and another date right after the first
// read, as another program might while the hash runs.
class ChangeAfterFirstRead : public SystemCalls {
 public:
  ChangeAfterFirstRead(fs::path path, std::string next) : path_(std::move(path)), next_(next) {}
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    ssize_t n = SystemCalls::pread(fd, buffer, count, offset);
    // One change is enough. A second attempt then finds a quiet file and can finish.
    if (!changed_) {
      changed_ = true;
      // Opened without truncation and written with equally many bytes, the file keeps its inode
      // and size, so of those and the date just the date gives the change away. The direct ::open
      // stays outside the hook.
      int out = ::open(path_.c_str(), O_WRONLY);
      EXPECT_GE(out, 0);
      EXPECT_EQ(::pwrite(out, next_.data(), next_.size(), 0), static_cast<ssize_t>(next_.size()));
      ::close(out);
      // Set after the write, because writing moves the date to the present and the test compares
      // with a fixed one.
      setMtime(path_, 1800000000, 5);
    }
    return n;
  }

 private:
  fs::path path_;
  std::string next_;
  bool changed_ = false;
  ScopedSystemCalls scope_{*this};
};

TEST(Fingerprint, AFileChangedWhileHashedGivesTheNewResult) {
  TemporaryFolder folder;
  fs::path file = folder / "data.csv";
  testing::writeFile(file, randomBytes(kStep + 100, 5));
  setMtime(file, 1700000000, 0);
  Fingerprint print;
  {
    // The first step is read from the old bytes and the last 100 bytes from the new ones. A digest
    // of that mix fits neither content, so the file has to be hashed again from the start.
    ChangeAfterFirstRead calls(file, randomBytes(kStep + 100, 6));
    print = Fingerprint::of(file.string(), true);
  }
  EXPECT_EQ(print.sha256, sha256sum(file));
  EXPECT_EQ(print.modified, Date::fromTimespec({1800000000, 5}));
  EXPECT_EQ(print.size, kStep + 100);
}

// A file rewritten after every read never settles: an io error, never a digest.
class ChangeOnEveryRead : public SystemCalls {
 public:
  explicit ChangeOnEveryRead(fs::path path) : path_(std::move(path)) {}
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    ssize_t n = SystemCalls::pread(fd, buffer, count, offset);
    // Each read moves the date on by a whole second, so the dates before and after an attempt
    // cannot agree.
    setMtime(path_, 1800000000 + ++changes, 0);
    return n;
  }
  int changes = 0;

 private:
  fs::path path_;
  ScopedSystemCalls scope_{*this};
};

TEST(Fingerprint, AFileThatKeepsChangingIsAnError) {
  TemporaryFolder folder;
  fs::path file = folder / "busy.csv";
  testing::writeFile(file, "a,b\n");
  ChangeOnEveryRead calls(file);
  AppError error = appErrorOf([&] { Fingerprint::of(file.string()); });
  EXPECT_EQ(error, AppError::io("the file kept changing while it was read", "unknown"));
  EXPECT_THAT(logMessages(),
              Contains("Fingerprint.of busy.csv: the file kept changing while it was read"));
  EXPECT_GT(calls.changes, 1) << "read again before giving up";
}

// ---- values

TEST(Fingerprint, EqualityStampAndJson) {
  Fingerprint a{12, Date{700000000.25}, std::string(64, 'a')};
  Fingerprint b = a;
  b.sha256 = std::string(64, 'b');
  EXPECT_NE(a, b);
  // A stamp holds size and date without the digest, so two contents can share one.
  EXPECT_EQ(a.stamp(), b.stamp());
  EXPECT_EQ(a.stamp(), (FileStamp{12, Date{700000000.25}}));

  EXPECT_EQ(dumpJson(a.toJson()),
            R"({"size":12,"modified":700000000.25,"sha256":")" + a.sha256 + "\"}");
  // The date needs nearly all the digits of a double, so rounding in the JSON text would break the
  // equality below.
  Fingerprint odd{1, Date{123456789.123456789}, std::string(64, 'c')};
  auto back = Fingerprint::fromJson(*parseOrderedJson(dumpJson(odd.toJson())));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);

  // Each text lacks one field or gives one the wrong type. fromJson answers with an empty result
  // and does not throw.
  std::array<const char*, 5> refused = {
      R"({"size":12,"modified":1.5})",
      R"({"size":12,"sha256":"x"})",
      R"({"modified":1.5,"sha256":"x"})",
      R"({"size":1.5,"modified":1.5,"sha256":"x"})",
      R"({"size":12,"modified":"now","sha256":"x"})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(Fingerprint::fromJson(*parseOrderedJson(text))) << text;
  }
}

// The identity of the hashed file is what tells a reader that the bytes it
// mapped are the bytes that were hashed: a file replaced under the same name
// shows another inode, one rewritten in place another size or date.
TEST(Fingerprint, TellsTheIdentityOfTheBytesItHashed) {
  TemporaryFolder folder;
  const fs::path path = folder.write("data.csv", "a,b\n1,2\n");
  const ByteBuffer::MapResult mapped = ByteBuffer::map(path.string());
  ASSERT_TRUE(mapped.bytes);
  ASSERT_TRUE(mapped.bytes->identity());

  FileIdentity same;
  (void)Fingerprint::of(path.string(), false, &same);
  EXPECT_EQ(same, *mapped.bytes->identity());

  // The replacement has the same 8 bytes of length, so size cannot tell the files apart. Both
  // exist side by side before the rename, which makes their inodes differ.
  const fs::path replacement = folder.write("next.csv", "a,b\n1,3\n");
  fs::rename(replacement, path);
  FileIdentity replaced;
  const Fingerprint after = Fingerprint::of(path.string(), false, &replaced);
  EXPECT_NE(replaced.inode, mapped.bytes->identity()->inode);
  EXPECT_EQ(replaced.size, after.size);
  EXPECT_EQ(replaced.modified, after.modified);
  // Memory has no file behind it.
  EXPECT_FALSE(ByteBuffer::copy(std::string_view("x"))->identity());
}

}  // namespace
}  // namespace tsr

namespace tsr {
namespace {

TEST(FingerprintOfWritten, IsWhatReadingTheFileBackGives) {
  TemporaryFolder folder;
  for (const int64_t size : {int64_t{0}, int64_t{5}, kStep + 1, 3 * kStep - 7}) {
    const std::string bytes = randomBytes(size, static_cast<uint32_t>(size));
    // The path is the same in each round, so the later sizes also cover replacing a file that is
    // already there.
    const fs::path path = folder / "base.csv";
    const Fingerprint written = Fingerprint::ofWritten(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), path);
    // The date has to match too, so the fingerprint must describe the file as it finally stands
    // under its name.
    EXPECT_EQ(written, Fingerprint::of(path)) << size;
    EXPECT_EQ(written.sha256, sha256sum(path)) << size;
    EXPECT_EQ(testing::readFile(path), bytes) << size;
  }
}

TEST(FingerprintOfWritten, AFailedStepLeavesThePreviousFile) {
  // The steps a write goes through, each failing in turn. The old content can outlast all of them
  // because the new bytes take over the name with the rename and not before.
  const std::array<Call, 5> steps{Call::open, Call::write, Call::fstat, Call::fsync, Call::rename};
  for (const Call step : steps) {
    TemporaryFolder folder;
    const fs::path path = folder.write("base.csv", "before");
    const std::string bytes = randomBytes(kStep + 3, 9);
    // Created after the first file is written, so the fault hits ofWritten and not the setup.
    FaultInjector faults;
    faults.fail(step, EIO);
    const AppError error = appErrorOf([&] {
      Fingerprint::ofWritten(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), path);
    });
    EXPECT_EQ(error.kind(), AppError::Kind::io) << callName(step);
    EXPECT_THAT(error.cause().value_or(""), ::testing::EndsWith("_EIO")) << callName(step);
    EXPECT_EQ(testing::readFile(path), "before") << callName(step);
    // The old file must be the sole entry: a failed step also removes whatever it had started to
    // write.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"base.csv"}) << callName(step);
  }
}

}  // namespace
}  // namespace tsr
