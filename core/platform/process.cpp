/*
 * Starts other programs with posix_spawn, their standard streams tied to /dev/null except for
 * output that is to be captured. runTool reads a pipe to its end and then reaps the child, while
 * spawnDetached returns as soon as the child is started. Both go through spawn, which reports an
 * error number.
 */
#include "core/platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tsr {

namespace {

// The list borrows its pointers, so path and arguments must outlive it.
std::vector<char*> argv(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> list;
  list.reserve(arguments.size() + 2);
  list.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : arguments) list.push_back(const_cast<char*>(a.c_str()));
  list.push_back(nullptr);
  return list;
}

// Spawns with stdin and stderr on /dev/null and stdout on `outFd` (or null).
int spawn(const std::string& path, const std::vector<std::string>& arguments, int outFd,
          int closeFd, short flags, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The copy made by dup2 loses the close-on-exec flag, so it survives into the program while
    // the pipe's own descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  posix_spawnattr_setflags(&attributes, flags);
  auto list = argv(path, arguments);
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, list.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; only other errors end it.
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

ToolRun runTool(const std::string& path, const std::vector<std::string>& arguments) {
  ToolRun run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.error = errno;
    return run;
  }
  pid_t pid = 0;
  int rc = spawn(path, arguments, pipeFds[1], pipeFds[0], 0, pid);
  // While this process holds a write end, the read loop below would never see the end of the
  // output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    run.error = rc;
    return run;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  int status = waitFor(pid);
  // Output of a tool that was killed or exited non-zero is discarded.
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = EIO;
    run.output.clear();
  }
  return run;
}

int spawnDetached(const std::string& path, const std::vector<std::string>& arguments) {
  pid_t pid = 0;
  int rc = spawn(path, arguments, -1, -1, POSIX_SPAWN_SETSID, pid);
  // Error numbers are positive, so a negative result cannot be mistaken for a pid.
  return rc == 0 ? static_cast<int>(pid) : -rc;
}

}  // namespace tsr
