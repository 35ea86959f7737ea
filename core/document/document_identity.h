#pragma once

// What a document is and where its bytes live: the file (or draft base) it
// stands for, how it was opened, which kind of sheet it is, the name it shows
// while untitled and the path a read takes when that is not the file's own.
// Changes only by the named moves below, so each kind keeps its rules. Main
// actor only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/document/document_values.h"
#include "core/drafts/draft_info.h"

namespace tsr {

class DocumentIdentity {
 public:
  DocumentIdentity(std::filesystem::path url, OpenSource source, std::optional<DraftID> draftID);

  const std::filesystem::path& url() const { return url_; }
  // Taken from a process-wide count at construction and never reused, so it
  // tells documents apart where an address may come back.
  uint64_t serial() const { return serial_; }
  OpenSource source() const { return source_; }
  // The draft the opener asked for; it never changes.
  const std::optional<DraftID>& requestedDraftID() const { return requestedDraftID_; }
  bool isUntitled() const { return isUntitled_; }
  // The empty sheet of a new window, until a paste gives it a draft.
  bool isEmptySheet() const { return isEmptySheet_; }
  bool isResult() const { return isResult_; }
  const std::string& untitledName() const { return untitledName_; }
  // The size an untitled sheet keeps however few records it holds.
  const std::optional<SheetSize>& minimumSize() const { return minimumSize_; }
  // A new sheet: no file behind it until its first edit makes the draft.
  bool readsNoFile() const { return readsNoFile_; }
  bool originalTrashed() const { return originalTrashed_; }
  // A read takes the kept draft's base copy instead of the changed file.
  bool readsBaseCopy() const { return readURL_.has_value(); }
  const std::filesystem::path& readPath() const { return readURL_ ? *readURL_ : url_; }

  void becomeEmptySheet();
  void becomeNewSheet(std::string name, SheetSize size);
  // An untitled sheet reopened from its draft.
  void becomeUntitled(std::optional<SheetSize> minimumSize);
  void becomeResult(std::string name);
  void setUntitledName(std::string name);
  // The draft made for a sheet with no file of its own: its base is the file.
  void tookDraftBase(std::filesystem::path base);
  // The empty sheet's pasted text became its draft.
  void leftEmptySheet(std::filesystem::path base);
  // A save as: the document is now this file, titled, in its own place.
  void savedAs(std::filesystem::path target);
  void moved(std::filesystem::path to);
  void setOriginalTrashed(bool trashed) { originalTrashed_ = trashed; }
  void readFromBaseCopy(std::filesystem::path base);
  void readFromOriginal() { readURL_.reset(); }

  // For tests that set up one kind over another.
  void setUntitled(bool untitled) { isUntitled_ = untitled; }
  void setResult(bool result) { isResult_ = result; }

 private:
  uint64_t serial_;
  std::filesystem::path url_;
  OpenSource source_;
  std::optional<DraftID> requestedDraftID_;
  bool isUntitled_ = false;
  bool isEmptySheet_ = false;
  bool isResult_ = false;
  std::string untitledName_ = "Untitled";
  std::optional<SheetSize> minimumSize_;
  bool readsNoFile_ = false;
  bool originalTrashed_ = false;
  std::optional<std::filesystem::path> readURL_;
};

}  // namespace tsr
