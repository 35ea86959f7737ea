/*
 * Runs the tsrtool binary in child processes and checks what its draft commands do to a draft's
 * journal, both in the lines they print and in the bytes left on disk. The fixture makes a draft
 * in-process under a temporary folder, and each child gets that same folder as XDG_DATA_HOME, so
 * both sides work on one journal file. The tests then read the journal back directly and hold it
 * against the acknowledgements the child printed. Bad values, concurrent writers, kills and a
 * file-size limit each put the append path under a different strain.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/drafts/draft_lookup.h"
#include "core/drafts/journal.h"
#include "core/drafts/journal_line.h"
#include "core/foundation/app_error.h"
#include "core/foundation/log.h"
#include "core/foundation/json.h"
#include "support/temporary_folder.h"

namespace tsr {
namespace {

namespace fs = std::filesystem;
using testing::logMessages;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Counted once from a child's start, not afresh for each line, so a tool that goes quiet ends the
// reading instead of hanging the test.
constexpr auto kChildLimit = std::chrono::seconds(60);

// tsrtool in a child process with its own data folder, its output read line
// by line as it comes.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const fs::path& dataHome,
        std::optional<rlim_t> fileSizeLimit = std::nullopt) {
    int out[2];
    // Close-on-exec drops the child's spare copies of the pipe, and the read ends of earlier
    // children, at execv. dup2 makes descriptor 1 without that flag, so standard output stays
    // open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{TSRTOOL_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must not grow or change after this loop.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = "XDG_DATA_HOME=" + dataHome.string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // putenv keeps this pointer instead of copying the text, so env has to live until execv
      // passes the environment on.
      putenv(env.data());
      if (fileSizeLimit) {
        // A write past the limit then comes back short or with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {*fileSizeLimit, *fileSizeLimit};
        // Both the limit and the ignored signal survive execv, so they hold for the tool itself.
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit skips the exit handlers and buffered output that fork
      // copied from the test process.
      _exit(127);
    }
    // While the parent held a write end, read would never report the end of output.
    close(out[1]);
    fd_ = out[0];
    deadline_ = std::chrono::steady_clock::now() + kChildLimit;
  }
  ~Child() {
    // pid_ is still positive only if wait() was not called, as when an ASSERT leaves a test early.
    // The child is then killed and reaped.
    if (pid_ > 0) {
      kill9();
      wait();
    }
    if (fd_ >= 0) close(fd_);
  }

  // The next whole line of output, or nothing at its end (or past the limit).
  std::optional<std::string> line() {
    // One read may bring several lines or part of one, so the buffer is served first. With "a\nb"
    // buffered, the call returns "a"; "b" stays and is never returned unless its newline arrives.
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string text = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return text;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    while (auto text = line()) all.push_back(*text);
    return all;
  }
  // Call this only before wait(), which sets pid_ to -1: kill with -1 signals every process the
  // user may signal.
  void kill9() { ::kill(pid_, SIGKILL); }
  // Gives the raw waitpid status, to be read with WEXITSTATUS. A second call returns 0 without
  // waiting.
  int wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::chrono::steady_clock::time_point deadline_;
};

Json parsed(const std::string& text) {
  auto json = parseJson(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(Json::object());
}

class DraftJournalToolTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::clear(); }

  Draft makeDraft() { return store.createUntitled(testing::bytesOf("a\n"), std::nullopt); }
  std::vector<std::string> run(const std::vector<std::string>& arguments) {
    Child child(arguments, temp.path());
    // Output is drained before the wait, since a child blocked on a full pipe would not exit.
    auto lines = child.lines();
    status = child.wait();
    return lines;
  }

  TemporaryFolder temp;
  // Must stay below temp: members are initialised in declaration order and this one uses its path.
  DraftStore store{DraftsLocation::root(temp.path(), false, std::nullopt)};
  int status = 0;
};

TEST_F(DraftJournalToolTest, AppendReplayListDelete) {
  Draft draft = makeDraft();
  const std::string id = draft.info.id.raw();
  EXPECT_EQ(run({"draft", "append", id, "--cells", "3", "--value", "v"}),
            (std::vector<std::string>{"{\"ack\":1}", "{\"ack\":2}", "{\"ack\":3}"}));
  EXPECT_EQ(Journal(draft).operations(),
            (std::vector<Operation>{Operation::setCell(0, 0, "v"), Operation::setCell(1, 0, "v"),
                                    Operation::setCell(2, 0, "v")}));
  // The added line ends in a newline, so it is a whole bad line and not a torn tail. Replay counts
  // it as set aside and keeps the three edits.
  writeFile(draft.journalURL(), readFile(draft.journalURL()) + "bad\n");
  EXPECT_EQ(run({"draft", "replay", id}),
            std::vector<std::string>{"{\"edits\":3,\"setAside\":1}"});

  auto listed = run({"draft", "list"});
  ASSERT_EQ(listed.size(), 1u);
  Json summary = parsed(listed[0]);
  EXPECT_EQ(summary["id"], id);
  EXPECT_EQ(summary["changeCount"], 3);
  EXPECT_EQ(summary["isShell"], false);

  EXPECT_EQ(run({"draft", "delete", id}), std::vector<std::string>{"{\"deleted\":\"" + id + "\"}"});
  EXPECT_FALSE(fs::exists(draft.folder));
  EXPECT_TRUE(run({"draft", "list"}).empty());

  // What is not there is a failure, not a success.
  for (const char* verb : {"replay", "delete"}) {
    auto missing = run({"draft", verb, id});
    ASSERT_EQ(missing.size(), 1u) << verb;
    EXPECT_EQ(parsed(missing[0])["error"], "no_draft") << verb;
    EXPECT_EQ(WEXITSTATUS(status), 1) << verb;
  }
  // Text that cannot be an id exits with 2, while a well-formed id without a draft exits with 1.
  run({"draft", "delete", "../x"});
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Replay would set such a line aside, so it is never acknowledged nor written.
TEST_F(DraftJournalToolTest, ValueThatIsNotUTF8IsRefusedBeforeTheJournal) {
  Draft draft = makeDraft();
  Journal(draft).append(Operation::setCell(0, 0, "first"));
  const std::string before = readFile(draft.journalURL());
  // A byte that UTF-8 never uses, a lead byte with nothing after it, and an encoded surrogate.
  for (const char* value : {"\xFF", "cut \xC3", "\xED\xA0\x80"}) {
    auto lines = run({"draft", "append", draft.info.id.raw(), "--cells", "2", "--value", value});
    EXPECT_EQ(WEXITSTATUS(status), 1) << value;
    ASSERT_EQ(lines.size(), 1u) << value;
    EXPECT_EQ(parsed(lines[0])["message"],
              AppError::outOfRange(AppError::Refusal::notText).userMessage());
    EXPECT_EQ(readFile(draft.journalURL()), before) << value;
  }
  EXPECT_EQ(run({"draft", "replay", draft.info.id.raw()}),
            std::vector<std::string>{"{\"edits\":1,\"setAside\":0}"});
}

// Four writers at once: every line arrives whole, each writer's in its order.
TEST_F(DraftJournalToolTest, FourProcessesAppendingAtOnceKeepEveryLine) {
  Draft draft = makeDraft();
  constexpr int kLines = 150;
  std::vector<std::unique_ptr<Child>> children;
  // All four are started before any output is read, so their appends can overlap.
  for (int p = 0; p < 4; ++p) {
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{"draft", "append", draft.info.id.raw(), "--cells",
                                 std::to_string(kLines), "--value", "p" + std::to_string(p)},
        temp.path()));
  }
  for (auto& child : children) {
    EXPECT_EQ(child->lines().size(), static_cast<size_t>(kLines));
    EXPECT_EQ(child->wait(), 0);
  }
  JournalRead read = Journal::readJournal(draft.journalURL());
  EXPECT_EQ(read.setAside, 0);
  std::map<std::string, int64_t> next;
  for (const Edit& edit : read.edits) {
    const Operation* op = edit.get<Operation>();
    ASSERT_NE(op, nullptr);
    // Writers may interleave, but each one's rows must count up from 0: p0 row 0, p2 row 0, p0 row
    // 1 passes, while a lost or swapped line breaks the count.
    EXPECT_EQ(op->row, next[op->value]++) << op->value;
  }
  for (int p = 0; p < 4; ++p) EXPECT_EQ(next["p" + std::to_string(p)], kLines);
}

// Killed at random moments: every acknowledged append is there after the
// next replay, at most one torn tail at a time, and nothing is set aside.
TEST_F(DraftJournalToolTest, KillNineNeverLosesAnAcknowledgedAppend) {
  Draft draft = makeDraft();
  std::mt19937 random(20250301);
  constexpr int kRounds = 25;
  constexpr int kCells = 400;
  std::vector<int64_t> acked(kRounds, 0);
  const std::string filler(2000, 'f');
  for (int round = 0; round < kRounds; ++round) {
    Child child({"draft", "append", draft.info.id.raw(), "--cells", std::to_string(kCells),
                 "--value", "r" + std::to_string(round) + filler},
                temp.path());
    // At most 200 of the 400 acknowledgements are awaited, leaving the child work to be
    // interrupted in. With 0 the kill may land before the first append.
    const int64_t stopAfter = std::uniform_int_distribution<int64_t>(0, kCells / 2)(random);
    while (acked[round] < stopAfter) {
      auto line = child.line();
      ASSERT_TRUE(line.has_value());
      acked[round] = parsed(*line)["ack"].get<int64_t>();
    }
    // A few microseconds more, drawn at random, before the kill lands.
    for (int spin = std::uniform_int_distribution<int>(0, 20000)(random); spin > 0; --spin) {
      asm volatile("");
    }
    child.kill9();
    child.wait();
    std::string bytes = readFile(draft.journalURL());
    DecodedLines decoded = Journal::decodeLines(bytes);
    EXPECT_TRUE(decoded.complete);
  }
  JournalRead read = Journal::readJournal(draft.journalURL());
  EXPECT_EQ(read.setAside, 0);
  std::vector<int64_t> present(kRounds, 0);
  for (const Edit& edit : read.edits) {
    const Operation* op = edit.get<Operation>();
    ASSERT_NE(op, nullptr);
    // Cuts the round number out of the value: "r12" plus 2000 filler bytes is 2003 long, and 2003
    // - 2000 - 1 leaves the 2 characters "12".
    int round = std::stoi(op->value.substr(1, op->value.size() - filler.size() - 1));
    EXPECT_EQ(op->row, present[round]++);
  }
  for (int round = 0; round < kRounds; ++round) {
    // More may be present than acknowledged, because a line can reach the file before its
    // acknowledgement is read.
    EXPECT_GE(present[round], acked[round]) << round;
  }
}

// A write cut short by the file-size limit leaves a torn tail that the next
// append cuts cleanly.
TEST_F(DraftJournalToolTest, WriteCutByTheFileSizeLimitIsCutOnTheNextAppend) {
  Draft draft = makeDraft();
  Journal(draft).append(Operation::setCell(0, 0, "first"));
  const std::string before = readFile(draft.journalURL());
  const std::string value(100, 'v');
  {
    // The limit is on the file's total size, so just 10 bytes of the new line fit; its value alone
    // has 100.
    Child child({"draft", "append", draft.info.id.raw(), "--cells", "1", "--value", value},
                temp.path(), before.size() + 10);
    auto lines = child.lines();
    ASSERT_EQ(lines.size(), 1u);
    Json error = parsed(lines[0]);
    EXPECT_EQ(error["error"], "io");
    EXPECT_EQ(error["cause"], "write_EFBIG");
    EXPECT_EQ(WEXITSTATUS(child.wait()), 1);
  }
  EXPECT_EQ(readFile(draft.journalURL()).size(), before.size() + 10);

  // Appended from the test process, which has no size limit, so the cut and its log message happen
  // here.
  Journal(draft).append(Operation::setCell(1, 0, "second"));
  auto messages = logMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "journal: cut a torn last line of 10 bytes before appending"),
            messages.end());
  EXPECT_EQ(readFile(draft.journalURL()),
            before + journalLine(Operation::setCell(1, 0, "second")));
}

}  // namespace
}  // namespace tsr
