/*
 * Gathers the maker's addresses into one record from compile-time settings; a build replaces a
 * default by defining its macro beforehand, while the web domain comes from makerHost().
 */
#include "core/update/maker_addresses.h"

#include "core/update/update_manifest.h"

#ifndef TSR_MAKER_API_URL
#define TSR_MAKER_API_URL "https://api.tessarine.app"
#endif
#ifndef TSR_MAKER_VOTES_URL
#define TSR_MAKER_VOTES_URL "https://votes.tessarine.app"
#endif
#ifndef TSR_MAKER_REVIEWS_URL
#define TSR_MAKER_REVIEWS_URL "https://reviews.tessarine.app"
#endif
#ifndef TSR_MAKER_STORE_HOST
#define TSR_MAKER_STORE_HOST "apps.apple.com"
#endif
#ifndef TSR_MAKER_SUPPORT_EMAIL
#define TSR_MAKER_SUPPORT_EMAIL "support@tessarine.app"
#endif
#ifndef TSR_MAKER_APP_STORE_ID
#define TSR_MAKER_APP_STORE_ID "4190357721"
#endif

namespace tsr {

const MakerAddresses& MakerAddresses::build() {
  // The values follow the order of the struct's fields. All are strings, so the compiler would not
  // notice two that changed places.
  static const MakerAddresses addresses{makerHost(),          TSR_MAKER_API_URL,
                                        TSR_MAKER_VOTES_URL,  TSR_MAKER_REVIEWS_URL,
                                        TSR_MAKER_STORE_HOST, TSR_MAKER_SUPPORT_EMAIL,
                                        TSR_MAKER_APP_STORE_ID};
  return addresses;
}

}  // namespace tsr
