#pragma once

// What the host's window shows, as the calm-moment waits ask for it.

namespace tsr {

struct ScreenState {
  bool documentKey = false;
  bool fileLoaded = false;
  bool sheetOpen = false;
  bool cellEditorOpen = false;
  bool completionListOpen = false;
  bool historyListOpen = false;
  bool queryBarFocused = false;
  bool noticeShowing = false;

  // A document with its file on screen and nothing else open, focused or shown.
  static constexpr ScreenState clear() { return ScreenState{true, true}; }
  bool isClear() const { return *this == clear(); }

  bool operator==(const ScreenState&) const = default;
};

}  // namespace tsr
