#include "core/platform/signal_cleanup.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace tsr {
namespace {

// Written before the handlers are installed and cleared after they are put
// back, so a handler reads a whole path or none.
char gFolder[PATH_MAX];
volatile sig_atomic_t gArmed = 0;

// Only async-signal-safe calls: rmdir, and raise of the signal again, which
// SA_RESETHAND has already turned back to its default action; it is
// delivered when the handler returns.
extern "C" void removeFolderAndEnd(int signal) {
  if (gArmed) ::rmdir(gFolder);
  ::raise(signal);
}

}  // namespace

SignalCleanup::SignalCleanup(const std::string& folder) {
  if (folder.size() >= sizeof gFolder) return;
  std::memcpy(gFolder, folder.c_str(), folder.size() + 1);
  gArmed = 1;
  struct sigaction action {};
  action.sa_handler = removeFolderAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    // A signal the process was told to ignore (nohup, a background job) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

SignalCleanup::~SignalCleanup() {
  if (!gArmed) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  gArmed = 0;
}

}  // namespace tsr
