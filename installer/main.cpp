// TsrInstaller: the update-installer service inside the host's bundle.
// Usage: TsrInstaller [--socket PATH] [--anchor-key KEY] [--notary-key KEY]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

#include "core/platform/code_signature.h"
#include "core/update/installer_protocol.h"
#include "core/update/listener_delegate.h"

namespace {

// Kept for the life of the process, like the listener it serves.
tsr::ListenerDelegate* delegate = nullptr;

int usage() {
  std::fprintf(stderr,
               "usage: TsrInstaller [--socket ABSOLUTE_PATH] [--anchor-key PUBLIC_KEY] "
               "[--notary-key PUBLIC_KEY]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket;
  tsr::CodeSignKeys keys = tsr::CodeSignKeys::builtIn();
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (option == "--socket" && !value.empty() && value[0] == '/') {
      socket = value;
    } else if (option == "--anchor-key") {
      keys.anchor = value;
    } else if (option == "--notary-key") {
      keys.notary = value;
    } else {
      return usage();
    }
  }
  if (socket.empty()) {
    auto path = tsr::TsrInstallerInterface::socketPath();
    if (!path) {
      std::fprintf(stderr, "TsrInstaller: XDG_RUNTIME_DIR is not an absolute path\n");
      return 1;
    }
    socket = *path;
  }
  openlog("TsrInstaller", LOG_PID, LOG_USER);
  delegate = new tsr::ListenerDelegate(tsr::ListenerDelegate::ownBundle(), keys);
  int rc = tsr::runListener(socket, *delegate);
  std::fprintf(stderr, "TsrInstaller: cannot listen at %s: %s\n", socket.c_str(),
               std::strerror(-rc));
  // Another instance already serves this socket: nothing to do.
  return rc == -EADDRINUSE ? 0 : 1;
}
