#pragma once

// The feedback and support mails: their texts and the mail link that opens
// them in the user's mail application. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/device_facts.h"
#include "core/update/build_info.h"
#include "core/update/maker_addresses.h"

namespace tsr::SupportMail {

inline constexpr std::string_view feedbackSubject = "Tessarine feedback";
inline constexpr std::string_view supportSubject = "Tessarine support";
inline constexpr std::string_view prompt = "[Describe the problem or the request here]";

// "Tessarine " and the build's stamp.
std::string stampLine(const BuildInfo& build);
// "Linux 6.1", with ".patch" only when it is not 0: read by people, so it
// names the system it runs on.
std::string systemLine(const OperatingSystemVersion& version);

// The footer "---", stamp, system and, with an id, "Support ID: ID".
std::string footer(std::string_view stamp, std::string_view system,
                   const std::optional<std::string>& supportId);

// Percent-encoding (upper-case hex) of every UTF-8 byte outside the query
// characters less "&", "=", "+", "?" and "#".
std::string encode(std::string_view text);

// mailto:ADDRESS?subject=...&body=...
std::string feedback(std::string_view stamp, std::string_view system,
                     const std::optional<std::string>& supportId,
                     const MakerAddresses& addresses = MakerAddresses::build());
std::string support(std::string_view stamp, std::string_view system,
                    const std::optional<std::string>& supportId,
                    const MakerAddresses& addresses = MakerAddresses::build());

}  // namespace tsr::SupportMail
