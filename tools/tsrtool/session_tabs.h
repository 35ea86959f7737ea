#pragma once

// The tabs part of `tsrtool session FILE --tabs`: a TabsModel over the
// session's document, its ops and the JSON of their answers. The session
// keeps the reading of requests, the document's own ops and the output.

#include <memory>
#include <optional>
#include <string>

#include "core/document/document_model.h"
#include "core/foundation/json.h"
#include "core/foundation/task.h"
#include "core/tabs/tabs_model.h"

namespace tsr::tool {

// The session's JSON of an error ({code, message, cause}) and the word of a
// save request; in session.cpp.
OrderedJson errorJson(const AppError& error);
std::string requestWord(SaveRequest::Case kind);

class SessionTabs {
 public:
  explicit SessionTabs(std::shared_ptr<DocumentModel> original);

  // The ops this part answers: run, answer, again, tabs, refresh; the
  // completion's bar, move, key, click; select, next, previous, rename,
  // closeTab, answerClose; blur, status.
  static bool handles(const std::string& op);
  // The save ops: save while a result tab is on show (tab 0's is the
  // document's own), saveAs {tab, path} and saveCancelled.
  bool takesSave(const std::string& op) const;

  // Restores the tab list and the history (and reads the original).
  Task<void> load() { return tabs_->load(); }
  // tab 0: the original; null for a number that names no tab.
  DocumentModel* document(int64_t tab) const;
  // Fills the reply with the op's keys; "ok" false with the refusal's code
  // when the run did not land or ask. The reply comes once the files the op
  // changed are written.
  Task<OrderedJson> carryOut(std::string op, Json request, OrderedJson reply);
  // "tabs" and "shown", for the reply to open.
  void describe(OrderedJson& reply) const;
  // Ends once every file write of the tabs is done.
  Task<void> settled() { return tabs_->settled(); }
  // Closes the tabs, their documents and the original.
  void close() { tabs_->close(); }

 private:
  // The completion's ops: the bar, the cursor and the list after the edit,
  // move, key or click, with `used` and a run's keys when Return ran.
  Task<OrderedJson> completionOp(std::string op, Json request, OrderedJson reply);
  OrderedJson completionJson(OrderedJson reply) const;
  OrderedJson outcomeJson(const TabRunOutcome& outcome, OrderedJson reply) const;
  // The strip's ops: choosing, naming and closing tabs.
  static bool isStripOp(const std::string& op);
  Task<OrderedJson> stripOp(std::string op, Json request, OrderedJson reply);
  // The status line's ops: blur and status.
  static bool isStatusOp(const std::string& op);
  OrderedJson statusOp(const std::string& op, OrderedJson reply);
  OrderedJson listJson() const;
  Task<OrderedJson> carryOutSave(std::string op, Json request, OrderedJson reply);
  void printAction();

  std::shared_ptr<TabsModel> tabs_;
  std::optional<StatusMessage> printed_;
};

}  // namespace tsr::tool
