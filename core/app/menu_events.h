#pragma once

// Every choice of a menu item reported as "menu_chosen", so that use can be
// counted per item.

#include <string>
#include <string_view>

#include "core/app/menu_item_id.h"
#include "core/foundation/telemetry.h"

namespace tsr {

struct MenuEvents {
  // "menu_chosen" with "item" = the item's raw value.
  static void chosen(MenuItemID item, Telemetry& telemetry);
  // An item the system added: "menu_chosen" with "item" = "system" and
  // "action" = the action's ASCII letters, digits and colons, in order.
  static void chosenSystem(std::string_view action, Telemetry& telemetry);
};

}  // namespace tsr
