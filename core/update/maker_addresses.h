#pragma once

// Where the maker's services live: settings of the build, with defaults
// fixed at compile time (TSR_MAKER_* definitions). Clients take a record,
// so tests point them at a local server.

#include <string>

namespace tsr {

struct MakerAddresses {
  std::string webDomain;     // the maker's web site, as makerHost() gives it
  std::string apiURL;        // telemetry and sign-in: an https URL without a path
  std::string votesURL;      // the feature votes service
  std::string reviewsURL;    // the review service
  std::string storeHost;     // the app store's web host
  std::string supportEmail;  // the support address
  std::string appStoreId;    // the product's store identifier

  // The record this build was made with.
  static const MakerAddresses& build();

  bool operator==(const MakerAddresses&) const = default;
};

}  // namespace tsr
