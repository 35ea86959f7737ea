#pragma once

#include <string>

#include "core/foundation/telemetry.h"
#include "core/update/build_info.h"
#include "core/update/maker_addresses.h"

namespace tsr {

// The texts of the about window.
class AboutPanel {
 public:
  static constexpr const char* name = "Tessarine";
  // Links::maker, titled by the web domain as plain text.
  static std::string link(const MakerAddresses& addresses = MakerAddresses::build());
  static std::string linkTitle(const MakerAddresses& addresses = MakerAddresses::build());

  explicit AboutPanel(const BuildInfo& build);

  const std::string& applicationVersion() const { return applicationVersion_; }
  const std::string& version() const { return version_; }
  // "Version 2.4 (112)".
  const std::string& versionLine() const { return versionLine_; }

  // "about_opened", each time the window opens.
  static void opened(Telemetry& telemetry);

  bool operator==(const AboutPanel&) const = default;

 private:
  std::string applicationVersion_;
  std::string version_;
  std::string versionLine_;
};

}  // namespace tsr
