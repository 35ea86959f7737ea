#pragma once

#include <memory>
#include <string>

#include "core/update/update_installing.h"

namespace tsr::tool {

// The installer the update command hands images to, for the application at app.
std::shared_ptr<UpdateInstalling> makeUpdateInstaller(const std::string& app);

}  // namespace tsr::tool
