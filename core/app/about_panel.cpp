/*
 * Builds the about window's version texts once from the build's data, takes its link and link
 * title from the maker's addresses, and reports each opening to telemetry.
 */
#include "core/app/about_panel.h"

#include "core/app/links.h"

namespace tsr {

std::string AboutPanel::link(const MakerAddresses& addresses) { return Links::maker(addresses); }

std::string AboutPanel::linkTitle(const MakerAddresses& addresses) { return addresses.webDomain; }

AboutPanel::AboutPanel(const BuildInfo& build)
    : applicationVersion_(build.shortVersion),
      version_(build.build),
      versionLine_("Version " + build.shortVersion + " (" + build.build + ")") {}

void AboutPanel::opened(Telemetry& telemetry) { telemetry.track("about_opened", {}); }

}  // namespace tsr
