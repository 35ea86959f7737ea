#include "core/app/menu_events.h"

namespace tsr {
namespace {

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':';
}

}  // namespace

void MenuEvents::chosen(MenuItemID item, Telemetry& telemetry) {
  telemetry.track("menu_chosen", {{"item", std::string(rawValue(item))}});
}

void MenuEvents::chosenSystem(std::string_view action, Telemetry& telemetry) {
  // Every byte of a non-ASCII scalar is 0x80 or above, so dropping bytes
  // drops such scalars whole.
  std::string cleaned;
  for (char c : action) {
    if (kept(c)) cleaned += c;
  }
  telemetry.track("menu_chosen", {{"item", "system"}, {"action", std::move(cleaned)}});
}

}  // namespace tsr
