#include "tools/tsrtool/update_installer.h"

#include "core/update/installer_client.h"

namespace tsr::tool {

// The service accepts only the application's own executable, so installs from
// a tsrtool that is not that executable come back helper_unavailable.
std::shared_ptr<UpdateInstalling> makeUpdateInstaller(const std::string& app) {
  return std::make_shared<InstallerClient>(app);
}

}  // namespace tsr::tool
