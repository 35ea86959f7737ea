#pragma once

// What a document shows and offers over a draft it found when it opened: the
// banner, whether "Keep my draft" can still be taken, whether the edits were
// kept over a changed original, and the journal lines set aside unread. All
// of it goes with the draft. Main actor only.

#include <cstdint>
#include <optional>

#include "core/document/document_values.h"

namespace tsr {

class DraftBanner {
 public:
  const std::optional<Banner>& banner() const { return banner_; }
  // The original changed under the draft and the user has not chosen yet.
  bool choicePending() const;
  bool keepAvailable() const { return keepAvailable_; }
  bool keptOverChangedOriginal() const { return keptOverChangedOriginal_; }
  int64_t rejectedJournalLines() const { return rejectedJournalLines_; }

  void show(Banner banner) { banner_ = banner; }
  void dismiss() { banner_.reset(); }
  void setKeepAvailable(bool available) { keepAvailable_ = available; }
  void setKeptOverChangedOriginal(bool kept) { keptOverChangedOriginal_ = kept; }
  void setAside(int64_t lines) { rejectedJournalLines_ += lines; }
  // The draft is gone: nothing is shown or offered over it any more.
  void reset();

 private:
  std::optional<Banner> banner_;
  bool keepAvailable_ = true;
  bool keptOverChangedOriginal_ = false;
  int64_t rejectedJournalLines_ = 0;
};

}  // namespace tsr
