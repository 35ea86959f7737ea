#pragma once

#include "tools/tsrtool/command.h"

namespace tsr::tool {

// The journal and lookup half of "draft": append, replay, list and delete.
// The "draft" registrar hands every subcommand but create here.
int runDraftJournal(const Args& args);

}  // namespace tsr::tool
