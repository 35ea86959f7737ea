#pragma once

// The strip of result tabs beside the original: the tabs in strip order,
// the number of the tab on show (0 is the original) and the number the next
// new tab gets, which never goes down while the strip lives unless the
// whole strip is forgotten.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/tabs/result_tab.h"

namespace tsr {

class TabStrip {
 public:
  const std::vector<std::shared_ptr<ResultTab>>& tabs() const { return tabs_; }
  // The first tab with the number; none for 0 or an unknown number.
  std::shared_ptr<ResultTab> tab(int64_t number) const;

  int64_t shown() const { return shown_; }
  // Any number is taken; one that names no tab shows the original.
  void show(int64_t number) { shown_ = number; }

  int64_t nextNumber() const { return nextNumber_; }
  void setNextNumber(int64_t number) { nextNumber_ = number; }

  void append(std::shared_ptr<ResultTab> tab) { tabs_.push_back(std::move(tab)); }
  // Takes the tab with the number out of the strip; the number on show stays.
  void remove(int64_t number) {
    std::erase_if(tabs_, [number](const auto& tab) { return tab->number() == number; });
  }
  // No tabs, the original on show, numbering from 1 again.
  void forget();

 private:
  std::vector<std::shared_ptr<ResultTab>> tabs_;
  int64_t shown_ = 0;
  int64_t nextNumber_ = 1;
};

}  // namespace tsr
