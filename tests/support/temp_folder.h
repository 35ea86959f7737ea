#pragma once

#include "support/temporary_folder.h"

namespace tsr::test {

using TempFolder = tsr::testing::TemporaryFolder;

}  // namespace tsr::test
