#pragma once

// The client of the maker's web service: usage telemetry during the 14 days
// after each install or update, and the sign-in with a description of the
// device. Nothing is queued, retried or kept; failures only reach the log,
// and no token or account id ever does.

#include <unicode/locid.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/auth.h"
#include "core/foundation/date.h"
#include "core/foundation/json.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "core/platform/device_facts.h"
#include "core/platform/http_transport.h"
#include "core/platform/user_defaults.h"
#include "core/update/maker_addresses.h"

namespace tsr {

// The identity token of the signed-in user, or none. Any thread.
using IdTokenSource = std::function<Task<std::optional<std::string>>()>;

class BrackwellService final : public Telemetry, public SignInService {
 public:
  // What the sign-in body tells of the machine: its facts, and the locale
  // and time zone the host runs in (never the process's own).
  struct Device {
    DeviceFacts facts;
    icu::Locale locale;
    std::string timeZone;  // an ICU zone id, "Europe/London"
  };

  static constexpr const char* kAttrIdKey = "telemetry.attrId";
  static constexpr const char* kWindowVersionKey = "telemetry.windowVersion";
  static constexpr const char* kWindowStartKey = "telemetry.windowStart";
  static constexpr double kWindowSeconds = 1209600;  // 14 days
  // Uploads waiting on the network at once; later ones drop as failed ones
  // do, so a silent server never holds more sockets.
  static constexpr int kMaxUploads = 64;
  static constexpr double kTimeoutSeconds = 8;
  static constexpr size_t kReplyCap = 64 * 1024;

  // Reads (and where missing writes) the install id and the window; the
  // defaults are not kept. Tests shorten the time-out.
  BrackwellService(UserDefaults& defaults, std::shared_ptr<HttpTransport> session,
                   std::string appVersion, Date now, IdTokenSource idToken, Device device,
                   const MakerAddresses& addresses = MakerAddresses::build(),
                   double timeoutSeconds = kTimeoutSeconds);

  const std::string& attrId() const { return attrId_; }
  bool telemetryOn() const { return telemetryOn_; }
  const std::string& appVersion() const { return config_->appVersion; }
  // The first 8 characters of attrId.
  std::string supportId() const;

  // The upload's task, giving the reply's status (-1 without one), or none
  // when nothing is sent (window closed, text not UTF-8, too many uploads).
  std::optional<Task<long>> send(std::string_view name, const TelemetryProperties& properties);
  void track(std::string_view name, const TelemetryProperties& properties) override;
  Task<void> signIn() override;

  // The bodies as sent; for tests and the tool.
  std::optional<std::string> telemetryBody(std::string_view name,
                                           const TelemetryProperties& properties) const;
  std::string signInBody() const;

  // RFC 6750's token characters: only such a token goes in a header.
  static bool isBearerToken(std::string_view token);

 private:
  struct Config {
    std::shared_ptr<HttpTransport> session;
    std::string appVersion;
    IdTokenSource idToken;
    Device device;
    std::string apiURL;
    double timeoutSeconds;
    Json context;  // scrubbed once: it never changes
  };
  struct Answer {
    long status = -1;
    std::optional<std::string> body;  // none when it was not read
  };

  static Task<Answer> post(std::shared_ptr<const Config> config, std::string path, std::string body,
                           std::optional<std::string> token);
  static Task<long> upload(std::shared_ptr<const Config> config,
                           std::shared_ptr<std::atomic<int>> inFlight, std::string body);
  static Task<std::optional<std::string>> validToken(std::shared_ptr<const Config> config);

  std::shared_ptr<const Config> config_;
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
  std::string attrId_;
  bool telemetryOn_ = false;
};

}  // namespace tsr
