/*
 * Drives a child process over two pipes: send writes request lines, readLine serves answers from a
 * buffer filled by poll and read, and finish or kill reaps the child. After reaping, child_ is -1,
 * so later calls and the destructor do not signal a process id that may have been reused.
 */
#include "support/tool_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tsr::testing {

ToolSession::ToolSession(const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  // Without O_CLOEXEC the child would keep the write end of its own input and never see it end;
  // the dup2 copies do not carry the flag.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
  std::vector<std::string> words{TSRTOOL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not change from here on. Building them before fork
  // leaves the child only simple system calls.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  child_ = ::fork();
  if (child_ == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

ToolSession::~ToolSession() {
  if (child_ > 0) kill();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool ToolSession::send(const std::string& line) {
  if (in_ < 0) return false;
  const std::string bytes = line + "\n";
  size_t written = 0;
  // A child that died leaves a pipe whose writes raise SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  // A pipe may take only part of the bytes, so the rest is offered again from where the last write
  // stopped.
  while (written < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return written == bytes.size();
}

std::optional<std::string> ToolSession::readLine(double limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(limitSeconds * 1000));
  for (;;) {
    // The buffer is looked at before the end and the deadline, so readLine(0) still returns a line
    // already received.
    if (size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (ended_ || out_ < 0) return std::nullopt;
    // The time left is worked out anew in each round, so output arriving in small pieces does not
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd fd = {out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void ToolSession::kill() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

int ToolSession::finish(double limitSeconds) {
  if (in_ >= 0) {
    ::close(in_);
    // The closed input is what tells a child reading to end of file to stop.
    in_ = -1;
  }
  if (child_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(limitSeconds * 1000));
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child_, &status, WNOHANG);
    if (done == child_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill();
      return -1;
    }
    // Keep the pipe drained so that the child never blocks on its output.
    (void)readLine(0.05);
    // Lines drained here are dropped, so wanted answers must be read before finish.
    while (readLine(0)) {
    }
  }
  child_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tsr::testing
