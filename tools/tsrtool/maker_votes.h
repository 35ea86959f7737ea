#pragma once

// tsrtool maker votes | review: the feature votes and the testimonial form
// against a server.

#include <string>

#include "tools/tsrtool/command.h"

namespace tsr::tool {

// True for the verbs this file runs.
bool isMakerVotesVerb(const std::string& verb);
int runMakerVotes(const std::string& verb, const Args& rest);

}  // namespace tsr::tool
