/*
 * Holds the moves that set what kind of sheet a document is, what it is called and where its bytes
 * lie. Each move touches just the fields named in it and leaves the rest standing, so a document
 * is built first and then given its kind by one of them.
 */
#include "core/document/document_identity.h"

#include <atomic>
#include <utility>

namespace tsr {

namespace {

uint64_t nextDocumentSerial() {
  static std::atomic<uint64_t> count{0};
  // Atomic, so two threads cannot draw the same number; the first document gets 1.
  return ++count;
}

}  // namespace

DocumentIdentity::DocumentIdentity(std::filesystem::path url, OpenSource source,
                                   std::optional<DraftID> draftID)
    : serial_(nextDocumentSerial()),
      url_(std::move(url)),
      source_(source),
      requestedDraftID_(std::move(draftID)) {}

void DocumentIdentity::becomeEmptySheet() {
  isUntitled_ = true;
  isEmptySheet_ = true;
}

void DocumentIdentity::becomeNewSheet(std::string name, SheetSize size) {
  isUntitled_ = true;
  untitledName_ = std::move(name);
  minimumSize_ = size;
  readsNoFile_ = true;
}

void DocumentIdentity::becomeUntitled(std::optional<SheetSize> minimumSize) {
  isUntitled_ = true;
  minimumSize_ = std::move(minimumSize);
}

void DocumentIdentity::becomeResult(std::string name) {
  isUntitled_ = true;
  isResult_ = true;
  untitledName_ = std::move(name);
}

void DocumentIdentity::setUntitledName(std::string name) { untitledName_ = std::move(name); }

void DocumentIdentity::tookDraftBase(std::filesystem::path base) { url_ = std::move(base); }

// The sheet stays untitled: only the empty state ends and the path changes.
void DocumentIdentity::leftEmptySheet(std::filesystem::path base) {
  url_ = std::move(base);
  isEmptySheet_ = false;
}

void DocumentIdentity::savedAs(std::filesystem::path target) {
  isUntitled_ = false;
  minimumSize_.reset();
  readsNoFile_ = false;
  originalTrashed_ = false;
  url_ = std::move(target);
}

void DocumentIdentity::moved(std::filesystem::path to) { url_ = std::move(to); }

// url_ keeps naming the document's own file; readPath() alone turns to the copy, until
// readFromOriginal().
void DocumentIdentity::readFromBaseCopy(std::filesystem::path base) { readURL_ = std::move(base); }

}  // namespace tsr
