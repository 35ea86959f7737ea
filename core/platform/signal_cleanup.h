#pragma once

// While a SignalCleanup lives, SIGINT, SIGTERM and SIGHUP first remove its
// folder, then end the process as the signal would have. For a tool's
// temporary folder that an interrupted run would otherwise leave behind. The
// folder goes only when empty (the handler may do no more than rmdir), which
// it is while a tool reads and has written nothing into it. One at a time.

#include <signal.h>

#include <array>
#include <string>

namespace tsr {

class SignalCleanup {
 public:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

  explicit SignalCleanup(const std::string& folder);
  // Puts the handlers back that were there before.
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace tsr
