/*
 * Both directions of the mapping read the one kMenuItems table, so they cannot disagree.
 */
#include "core/app/menu_item_id.h"

namespace tsr {

std::string_view rawValue(MenuItemID item) { return rawValueIn(kMenuItems, item); }

std::optional<MenuItemID> menuItemIDFromRawValue(std::string_view raw) {
  return valueIn(kMenuItems, raw);
}

}  // namespace tsr
