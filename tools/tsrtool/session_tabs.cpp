/*
 * Answers the tab ops of a JSON session: an op's name, its request and a begun reply come in, and
 * the same reply goes back with more keys. carryOut is the entry; it hands an op to the save,
 * completion, strip or status group and deals with the list, refresh and run ops itself. The state
 * sits in one TabsModel, apart from the last status message printed. Runs, saveAs and the strip
 * ops wait for settled() before a successful reply, so a client that has the answer can read the
 * files. A malformed request gets "ok" false with code bad_request instead of an exception.
 */
#include "tools/tsrtool/session_tabs.h"

#include <exception>
#include <utility>

#include "core/foundation/app_events.h"
#include "core/query/query_text.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a case added to
// the enum but not here. The last return covers a value outside the enum.
std::string outcomeWord(TabRunOutcome::Case kind) {
  switch (kind) {
    case TabRunOutcome::Case::ran: return "ran";
    case TabRunOutcome::Case::failed: return "failed";
    case TabRunOutcome::Case::asksReplace: return "asks_replace";
    case TabRunOutcome::Case::tooManyTabs: return "too_many_tabs";
    case TabRunOutcome::Case::notRun: return "not_run";
  }
  return "not_run";
}

// An absent text becomes JSON null, so the key stays in the reply and differs from a text that is
// present but empty.
OrderedJson optionalText(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

// The callback holds a bare `this`, so the object has to stay at its address for as long as the
// model can report changes.
SessionTabs::SessionTabs(std::shared_ptr<DocumentModel> original) : tabs_(TabsModel::make(std::move(original))) {
  // Every document's status messages reach the tabs' action message.
  tabs_->setOnChange([this] { printAction(); });
}

// Leaves out the save ops, since whether they belong here depends on the tab on show; a caller has
// to ask takesSave as well. An op added here also needs a branch in carryOut.
bool SessionTabs::handles(const std::string& op) {
  return op == "run" || op == "answer" || op == "again" || op == "tabs" || op == "refresh" || op == "bar" ||
         op == "move" || op == "key" || op == "click" || isStripOp(op) || isStatusOp(op);
}

// The pointer is borrowed and does not keep the document alive, so it must not be kept past an op
// that can close the tab.
DocumentModel* SessionTabs::document(int64_t tab) const {
  if (tab == 0) return tabs_->original().get();
  const auto found = tabs_->tab(tab);
  return found ? found->model().get() : nullptr;
}

void SessionTabs::describe(OrderedJson& reply) const {
  reply["tabs"] = listJson();
  reply["shown"] = tabs_->shown();
}

// With tab 0 on show, "save" gives false and is left to the caller; with tab 3 on show it gives
// true as long as tab 3 still exists. The other two save ops are taken whatever is on show.
bool SessionTabs::takesSave(const std::string& op) const {
  return op == "saveAs" || op == "saveCancelled" || (op == "save" && tabs_->shown() != 0 && tabs_->tab(tabs_->shown()));
}

// "save" only answers with the word for what the model asks for next; the write itself comes with
// a later saveAs. The parameters are values because a coroutine keeps only the reference of a
// reference parameter, and its target may be gone after a suspension.
Task<OrderedJson> SessionTabs::carryOutSave(std::string op, Json request, OrderedJson reply) {
  if (op == "save") {
    reply["request"] = requestWord(tabs_->save().kind());
    co_return reply;
  }
  if (op == "saveCancelled") {
    tabs_->saveCancelled();
    co_return reply;
  }
  // Both fields are checked before the model is called. A number written as 2.0 is refused too,
  // since it parses as a float and not as an integer.
  const auto tab = request.find("tab");
  const auto path = request.find("path");
  if (tab == request.end() || !tab->is_number_integer() || path == request.end() || !path->is_string()) {
    reply["ok"] = false;
    reply["error"] = OrderedJson{
        {"code", "bad_request"}, {"message", "\"tab\" must be a number, \"path\" a string"}, {"cause", nullptr}};
    co_return reply;
  }
  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and a failed save has to reach the wait for settled() below just as a finished one does.
  std::optional<AppError> failure;
  try {
    Task<void> saving = tabs_->saveAs(tab->get<int64_t>(), path->get<std::string>());
    co_await saving;
  } catch (...) {
    failure = asAppError(std::current_exception());
  }
  if (failure) {
    reply["ok"] = false;
    reply["error"] = errorJson(*failure);
  }
  // Durable before it is answered: the result file's record is written.
  Task<void> writes = tabs_->settled();
  co_await writes;
  co_return reply;
}

// Each group returns before the next test, and the last else takes whatever is left as "answer".
// So only ops accepted by handles or takesSave may come in: an unknown word would be refused with
// the message about "choice".
Task<OrderedJson> SessionTabs::carryOut(std::string op, Json request, OrderedJson reply) {
  if (takesSave(op)) {
    Task<OrderedJson> saving = carryOutSave(std::move(op), std::move(request), std::move(reply));
    co_return co_await saving;
  }
  if (op == "bar" || op == "move" || op == "key" || op == "click") {
    Task<OrderedJson> answered = completionOp(std::move(op), std::move(request), std::move(reply));
    co_return co_await answered;
  }
  if (isStripOp(op)) {
    Task<OrderedJson> carried = stripOp(op, std::move(request), std::move(reply));
    co_return co_await carried;
  }
  if (isStatusOp(op)) co_return statusOp(op, std::move(reply));
  if (op == "tabs") {
    reply["shown"] = tabs_->shown();
    reply["nextNumber"] = tabs_->nextNumber();
    reply["history"] = tabs_->history();
    reply["list"] = listJson();
    co_return reply;
  }
  // The source is refreshed first, so the flag and the line below describe the state after the
  // check.
  if (op == "refresh") {
    tabs_->refreshSource();
    reply["runAgainShown"] = tabs_->runAgainShown();
    reply["line"] = optionalText(tabs_->sourceChangedLine());
    co_return reply;
  }
  TabRunOutcome outcome = TabRunOutcome::notRun();
  if (op == "run") {
    const auto text = request.find("text");
    const auto target = request.find("target");
    // Stays empty for a target that is not a known word. A missing target means a new tab, but an
    // explicit null counts as present and not a string, so it is refused.
    std::optional<TabRunTarget> into;
    if (target == request.end()) {
      into = TabRunTarget::newTab;
    } else if (target->is_string()) {
      into = tabRunTargetFromRawValue(target->get<std::string>());
    }
    if (text == request.end() || !text->is_string() || !into) {
      reply["ok"] = false;
      reply["error"] = OrderedJson{{"code", "bad_request"},
                                   {"message", "\"text\" must be a string, \"target\" new_tab or this_tab"},
                                   {"cause", nullptr}};
      co_return reply;
    }
    // run() is given only the target, so the query has to be in the bar before it starts.
    tabs_->setBarText(text->get<std::string>());
    Task<TabRunOutcome> running = tabs_->run(*into);
    outcome = co_await running;
  } else if (op == "again") {
    Task<TabRunOutcome> running = tabs_->runAgain();
    outcome = co_await running;
  } else {
    // A missing, non-string or unknown choice ends in the same refusal, before answerReplace is
    // called, so the model's question is not answered by a bad request.
    const auto choice = request.find("choice");
    std::optional<TabReplaceChoice> answer;
    if (choice != request.end() && choice->is_string()) answer = tabReplaceChoiceFromRawValue(choice->get<std::string>());
    if (!answer) {
      reply["ok"] = false;
      reply["error"] = OrderedJson{
          {"code", "bad_request"}, {"message", "\"choice\" is new_tab, replace or cancel"}, {"cause", nullptr}};
      co_return reply;
    }
    outcome = tabs_->answerReplace(*answer);
  }
  // Durable before it is answered: the tab's draft, the tab list and the
  // history are on disk.
  Task<void> writes = tabs_->settled();
  co_await writes;
  co_return outcomeJson(outcome, std::move(reply));
}

Task<OrderedJson> SessionTabs::completionOp(std::string op, Json request, OrderedJson reply) {
  // Works on the reply in the coroutine's own frame, so the reference holds across suspensions. It
  // returns a copy, which the caller hands back at once.
  const auto badRequest = [&](const char* message) {
    reply["ok"] = false;
    reply["error"] = OrderedJson{{"code", "bad_request"}, {"message", message}, {"cause", nullptr}};
    return reply;
  };
  if (op == "bar") {
    const auto text = request.find("text");
    const auto cursor = request.find("cursor");
    const auto settle = request.find("settle");
    // "cursor" and "settle" may be left out, but a wrong type is refused instead of being replaced
    // by the default.
    if (text == request.end() || !text->is_string() ||
        (cursor != request.end() && !cursor->is_number_integer()) ||
        (settle != request.end() && !settle->is_boolean())) {
      co_return badRequest("\"text\" must be a string, \"cursor\" an integer, \"settle\" a Boolean");
    }
    const std::string written = text->get<std::string>();
    // Without a cursor the edit counts as made with the cursor at the end of the text, as measured
    // by queryLength.
    tabs_->barEdited(written, cursor != request.end() ? cursor->get<int64_t>() : queryLength(written));
    // Waiting is the default. With "settle" false the reply is made at once, and its "pending" key
    // tells whether the completion is still being worked out.
    if (settle == request.end() || settle->get<bool>()) {
      Task<void> counted = tabs_->completionSettled();
      co_await counted;
    }
    co_return completionJson(std::move(reply));
  }
  if (op == "move") {
    const auto cursor = request.find("cursor");
    if (cursor == request.end() || !cursor->is_number_integer()) co_return badRequest("\"cursor\" must be an integer");
    tabs_->barCursorMoved(cursor->get<int64_t>());
    co_return completionJson(std::move(reply));
  }
  if (op == "click") {
    const auto row = request.find("row");
    if (row == request.end() || !row->is_number_integer()) co_return badRequest("\"row\" must be an integer");
    // Copied before the click, because the click can close the list and `used` is judged by the
    // rows that were open.
    const std::optional<CompletionList> list = tabs_->completionList();
    const int64_t index = row->get<int64_t>();
    tabs_->completionClick(index);
    reply = completionJson(std::move(reply));
    // A click counts as used when it hit a row and the list is closed afterwards. With 3 rows, row
    // 2 can be used; row 3 fails 3 < 3 and row -1 fails the lower bound, so both give false.
    reply["used"] = list && index >= 0 && index < static_cast<int64_t>(list->rows.size()) && !tabs_->completionList();
    co_return reply;
  }
  const auto key = request.find("key");
  const std::string name = key != request.end() && key->is_string() ? key->get<std::string>() : "";
  bool used = false;
  if (name == "tab") {
    used = tabs_->completionTab();
  } else if (name == "up" || name == "down") {
    used = tabs_->completionMove(name == "up" ? -1 : 1);
  } else if (name == "esc") {
    used = tabs_->completionDismiss();
  } else if (name == "return" || name == "command_return") {
    // Read before the key press, because returnPressed reports only a run outcome and not whether
    // a row was accepted. With the list open, a bar going from "na" to "name" gives `used` true;
    // with no list open it is false and the run's keys are added.
    const std::string before = tabs_->barText();
    const bool listed = tabs_->completionList().has_value();
    Task<TabRunOutcome> pressed = tabs_->returnPressed(name == "command_return");
    const TabRunOutcome outcome = co_await pressed;
    // Return accepted a row when the list was open and the bar changed;
    // otherwise it ran the query.
    used = listed && tabs_->barText() != before;
    // Only a press taken as a run waits for the files and adds the outcome keys. They share no
    // name with the keys of completionJson below, so neither set overwrites the other.
    if (!used) {
      Task<void> writes = tabs_->settled();
      co_await writes;
      reply = outcomeJson(outcome, std::move(reply));
    }
  } else {
    co_return badRequest("\"key\" is tab, up, down, esc, return or command_return");
  }
  reply = completionJson(std::move(reply));
  reply["used"] = used;
  co_return reply;
}

// Reads the model after the op has been applied. "completion" is null when no list is open, so the
// key is there either way.
OrderedJson SessionTabs::completionJson(OrderedJson reply) const {
  reply["bar"] = tabs_->barText();
  reply["cursor"] = tabs_->barCursor();
  reply["pending"] = tabs_->completionPending();
  const std::optional<CompletionList> list = tabs_->completionList();
  if (!list) {
    reply["completion"] = nullptr;
    return reply;
  }
  OrderedJson rows = OrderedJson::array();
  for (const CompletionRow& row : list->rows) {
    // A row without a count gets null and not 0, which would read as a counted result.
    rows.push_back(OrderedJson{{"kind", std::string(rawValue(row.kind))},
                               {"text", row.text},
                               {"typeMark", optionalText(row.typeMark)},
                               {"count", row.count ? OrderedJson(*row.count) : OrderedJson(nullptr)}});
  }
  // Relies on the model having an anchor whenever it has a list, since the anchor is dereferenced
  // without a test.
  reply["completion"] = OrderedJson{{"head", list->head},
                                    {"rows", std::move(rows)},
                                    {"highlighted", list->highlighted},
                                    {"anchor", *tabs_->completionAnchor()},
                                    {"typed", tabs_->completionTyped()}};
  return reply;
}

// Sets all six keys first, so the reply has the same shape for each outcome and the branches fill
// in only what applies. A failed run with range 4 to 9 gives "range" [4, 9] and leaves "tab" and
// "question" null.
OrderedJson SessionTabs::outcomeJson(const TabRunOutcome& outcome, OrderedJson reply) const {
  reply["outcome"] = outcomeWord(outcome.kind());
  reply["tab"] = nullptr;
  reply["shown"] = tabs_->shown();
  reply["message"] = nullptr;
  reply["range"] = nullptr;
  reply["question"] = nullptr;
  if (const auto* ran = std::get_if<TabRunOutcome::Ran>(&outcome.value)) {
    reply["tab"] = ran->tab;
    // A run that landed takes its message from the model's current action message, so it stays
    // null when there is none.
    if (const auto& message = tabs_->actionMessage()) reply["message"] = message->text;
  } else if (const auto* failed = std::get_if<TabRunOutcome::Failed>(&outcome.value)) {
    reply["message"] = failed->error.message();
    reply["range"] = OrderedJson::array({failed->error.range().lowerBound, failed->error.range().upperBound});
  } else if (const auto* asks = std::get_if<TabRunOutcome::AsksReplace>(&outcome.value)) {
    reply["tab"] = asks->question.tab;
    reply["message"] = asks->question.message;
    reply["question"] = OrderedJson{{"tab", asks->question.tab},
                                    {"message", asks->question.message},
                                    {"editedCells", asks->question.editedCells}};
  } else if (const auto* refused = std::get_if<TabRunOutcome::TooManyTabs>(&outcome.value)) {
    reply["message"] = refused->message;
  }
  return reply;
}

// An op added here needs its own branch in stripOp, whose final else treats anything but
// "closeTab" as "answerClose".
bool SessionTabs::isStripOp(const std::string& op) {
  return op == "select" || op == "next" || op == "previous" || op == "rename" || op == "closeTab" ||
         op == "answerClose";
}

Task<OrderedJson> SessionTabs::stripOp(std::string op, Json request, OrderedJson reply) {
  const auto badRequest = [&reply](const char* message) {
    reply["ok"] = false;
    reply["error"] = OrderedJson{{"code", "bad_request"}, {"message", message}, {"cause", nullptr}};
    return reply;
  };
  const auto tabField = request.find("tab");
  const bool hasTab = tabField != request.end() && tabField->is_number_integer();
  // The 0 is only a filler, and it is also the original's number. So select, rename and closeTab
  // test hasTab before using it, while next and previous ignore the field.
  const int64_t tab = hasTab ? tabField->get<int64_t>() : 0;
  if (op == "select" || op == "next" || op == "previous") {
    if (op == "select" && !hasTab) co_return badRequest("\"tab\" must be a whole number");
    Task<void> showing = op == "select" ? tabs_->select(tab) : op == "next" ? tabs_->showNext() : tabs_->showPrevious();
    co_await showing;
    reply["shown"] = tabs_->shown();
    reply["bar"] = tabs_->barText();
  } else if (op == "rename") {
    const auto name = request.find("name");
    if (!hasTab || name == request.end() || !name->is_string()) {
      co_return badRequest("\"tab\" must be a whole number, \"name\" a string");
    }
    // A null refusal means the model raised no objection. The title is read afterwards, so it
    // shows the name in force whether or not the new one was taken.
    reply["refusal"] = optionalText(tabs_->rename(tab, name->get<std::string>()));
    reply["title"] = tabs_->title(tab);
  } else {
    TabCloseOutcome outcome = TabCloseOutcome::notClosed();
    if (op == "closeTab") {
      if (!hasTab) co_return badRequest("\"tab\" must be a whole number");
      outcome = tabs_->close(tab);
    } else {
      const auto choice = request.find("choice");
      std::optional<TabCloseChoice> answer;
      if (choice != request.end() && choice->is_string()) answer = tabCloseChoiceFromRawValue(choice->get<std::string>());
      if (!answer) co_return badRequest("\"choice\" is save_as, close or cancel");
      outcome = tabs_->answerClose(*answer);
    }
    // Indexed by the enum's value, so the words must stay in the order of the TabCloseOutcome
    // cases: value 2 gives "closed". Unlike in outcomeWord, a case put in the middle would
    // silently shift the words after it.
    static constexpr const char* kOutcomes[] = {"asks_close", "save_panel", "closed", "not_closed"};
    reply["outcome"] = kOutcomes[static_cast<size_t>(outcome.kind())];
    reply["question"] = nullptr;
    reply["suggestedName"] = nullptr;
    if (const auto* asks = std::get_if<TabCloseOutcome::AsksClose>(&outcome.value)) {
      reply["question"] = OrderedJson{{"tab", asks->question.tab},
                                      {"message", asks->question.message},
                                      {"editedCells", asks->question.editedCells}};
    } else if (const auto* panel = std::get_if<TabCloseOutcome::SavePanel>(&outcome.value)) {
      reply["suggestedName"] = panel->suggestedName;
    }
  }
  // Durable before it is answered: the tab list, and a closed tab's folder gone.
  Task<void> writes = tabs_->settled();
  co_await writes;
  co_return reply;
}

bool SessionTabs::isStatusOp(const std::string& op) { return op == "blur" || op == "status"; }

// Runs without suspending and awaits no writes. "blur" hands the reply back with no key added;
// "status" sets both keys, each null when the model has nothing to show.
OrderedJson SessionTabs::statusOp(const std::string& op, OrderedJson reply) {
  if (op == "blur") {
    tabs_->barLostFocus();
    return reply;
  }
  const std::optional<StatusMessage> message = tabs_->statusMessage();
  reply["message"] = message ? OrderedJson{{"text", message->text}, {"kind", std::string(rawValue(message->kind))}}
                             : OrderedJson(nullptr);
  const std::optional<TitlePills> pills = tabs_->titlePills();
  reply["pills"] = pills ? OrderedJson{{"file", pills->file}, {"rows", pills->rows}} : OrderedJson(nullptr);
  return reply;
}

// Shared by describe and the "tabs" op, so both give a tab in the same shape.
OrderedJson SessionTabs::listJson() const {
  OrderedJson list = OrderedJson::array();
  for (const auto& tab : tabs_->tabs()) {
    list.push_back(OrderedJson{{"number", tab->number()},
                               {"name", optionalText(tab->name())},
                               {"query", tab->query()},
                               {"words", optionalText(tab->words())},
                               {"source", tab->source()},
                               {"rows", tab->model()->rowCount()},
                               {"columns", tab->model()->columnCount()},
                               {"hasEdits", tab->hasEdits()},
                               {"editedCells", tab->editedCells()},
                               {"sourceChanged", tabs_->sourceChanged(tab->number())},
                               {"baseWritten", tab->baseWritten()}});
  }
  return list;
}

// Runs on each change the model reports, not just on new messages, so repeats have to be dropped
// here. A message prints once, stays silent while it is unchanged, and prints again only after it
// was cleared or replaced in between.
void SessionTabs::printAction() {
  const std::optional<StatusMessage>& message = tabs_->actionMessage();
  // Cleared when it expires, so the same text posted again prints again.
  if (!message) printed_.reset();
  if (!message || message == printed_) return;
  printed_ = message;
  printLine(OrderedJson{{"status", message->text}, {"kind", std::string(rawValue(message->kind))}});
}

}  // namespace tsr::tool
