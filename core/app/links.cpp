/*
 * Builds web addresses by joining the domain or store host from the given address record with
 * fixed paths, and hands out the support address and store id unchanged. Only writeReview checks
 * its input, since its id comes from the caller.
 */
#include "core/app/links.h"

#include <algorithm>
#include <cctype>

namespace tsr::Links {

namespace {

std::string page(const MakerAddresses& addresses, std::string_view path) {
  return "https://" + addresses.webDomain + std::string(path);
}

// Takes unsigned char because std::isalnum is undefined for negative values other than EOF.
bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string supportEmail(const MakerAddresses& addresses) { return addresses.supportEmail; }
std::string privacy(const MakerAddresses& addresses) { return page(addresses, "/apps/tsr/privacy"); }
std::string terms(const MakerAddresses& addresses) { return page(addresses, "/apps/tsr/terms"); }
std::string support(const MakerAddresses& addresses) { return page(addresses, "/apps/tsr/"); }
std::string maker(const MakerAddresses& addresses) { return page(addresses, ""); }
std::string appStoreId(const MakerAddresses& addresses) { return addresses.appStoreId; }

std::optional<std::string> writeReview(std::string_view appStoreId, const MakerAddresses& addresses) {
  // The empty id needs its own test, as all_of is true for an empty range.
  if (appStoreId.empty() ||
      !std::all_of(appStoreId.begin(), appStoreId.end(),
                   [](char c) { return isUnreserved(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return "https://" + addresses.storeHost + "/app/id" + std::string(appStoreId) +
         "?action=write-review";
}

}  // namespace tsr::Links
