#pragma once

// The maker's pages, the support address and the store's review page, all
// from the build's record of the maker's addresses. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/update/maker_addresses.h"

namespace tsr::Links {

std::string supportEmail(const MakerAddresses& addresses = MakerAddresses::build());
// https://DOMAIN/apps/tsr/privacy, .../terms, .../apps/tsr/ and the domain alone.
std::string privacy(const MakerAddresses& addresses = MakerAddresses::build());
std::string terms(const MakerAddresses& addresses = MakerAddresses::build());
std::string support(const MakerAddresses& addresses = MakerAddresses::build());
std::string maker(const MakerAddresses& addresses = MakerAddresses::build());
std::string appStoreId(const MakerAddresses& addresses = MakerAddresses::build());

// https://STOREHOST/app/idID?action=write-review; none for an empty id and
// for one with anything but unreserved ASCII (it would not form the URL).
std::optional<std::string> writeReview(std::string_view appStoreId,
                                       const MakerAddresses& addresses = MakerAddresses::build());

}  // namespace tsr::Links
