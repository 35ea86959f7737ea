/*
 * Finds a tab by walking the strip in order, and resets the strip's whole state.
 */
#include "core/tabs/tab_strip.h"

namespace tsr {

std::shared_ptr<ResultTab> TabStrip::tab(int64_t number) const {
  for (const auto& tab : tabs_) {
    if (tab->number() == number) return tab;
  }
  return nullptr;
}

void TabStrip::forget() {
  tabs_.clear();
  shown_ = 0;
  nextNumber_ = 1;
}

}  // namespace tsr
