// One document driven line by line, for checks that kill it anywhere and
// open it again: `tsrtool session FILE [--drafts DIR] [--tabs]`. With
// --tabs a tabs model stands over the document (session_tabs.cpp): open
// restores its tabs, edits and cells take a "tab", and queries run into tabs.
//
// A DocumentModel on the main actor with real timers and no view store.
// Standard input: one JSON object per line ("op", its arguments, an optional
// "id"), taken in turn; the main actor runs between them, so timers fire
// while the tool waits. Standard output, flushed per line: one reply per
// request ("id", "op", "ok", "error" and the op's own keys), and between
// them {"event","props"}, {"status","kind"} and, on a change,
// {"state":{"isWriting","isSaving"}}. "ok" is false, with the refusal's code
// in "error", whenever the request did not do what it asked; before "open"
// and after "close" every request is refused. At the end of input the
// document is closed, its writes settle, and the tool exits 0.

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/document/document_model.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/shown_cells.h"
#include "core/foundation/app_events.h"
#include "core/foundation/main_actor.h"
#include "core/foundation/runtime.h"
#include "core/foundation/scheduler.h"
#include "core/foundation/task.h"
#include "core/foundation/telemetry.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/document_host.h"
#include "tools/tsrtool/session_tabs.h"

namespace tsr::tool {

OrderedJson errorJson(const AppError& error) {
  OrderedJson cause = nullptr;
  if (std::optional<std::string> text = error.cause()) cause = *text;
  return OrderedJson{{"code", error.code()}, {"message", error.userMessage()}, {"cause", cause}};
}

std::string requestWord(SaveRequest::Case kind) {
  switch (kind) {
    case SaveRequest::Case::showSheet: return "show_sheet";
    case SaveRequest::Case::failed: return "failed";
    case SaveRequest::Case::replaceDirectly: return "replace_directly";
    case SaveRequest::Case::nothingToSave: return "nothing_to_save";
    case SaveRequest::Case::replaced: return "replaced";
    case SaveRequest::Case::needsSaveAs: return "needs_save_as";
  }
  return "failed";
}

namespace {

namespace fs = std::filesystem;

// A request that cannot be carried out as written.
struct BadRequest {
  std::string message;
};

// The events through which the document tells of a refusal or a failure,
// and the property that names its code.
struct RefusalEvent {
  std::string_view event;
  std::string_view codeKey;
};
constexpr RefusalEvent kRefusalEvents[] = {
    {"cell_edit_refused", "reason"}, {"op_refused", "reason"},
    {"op_failed", "code"},           {"draft_write_failed", "code"},
    {"draft_read_failed", "code"},   {"query_failed", "code"},
};

// Prints every event; while watching, also keeps the code of the first
// refusal or failure the document reports, which is how a request learns
// that an edit the document answered for did not go through.
class WatchingTelemetry final : public Telemetry {
 public:
  void track(std::string_view name, const TelemetryProperties& properties) override {
    printer_.track(name, properties);
    if (!watching_ || refusal_) return;
    for (const RefusalEvent& refusal : kRefusalEvents) {
      if (refusal.event != name) continue;
      auto code = properties.find(std::string(refusal.codeKey));
      refusal_ = code != properties.end() && code->second.kind() == TelemetryValue::Kind::string
                     ? code->second.stringValue()
                     : std::string(name);
    }
  }

  void watch() {
    watching_ = true;
    refusal_.reset();
  }
  // The first refusal since watch(); ends the watch.
  std::optional<std::string> refusal() {
    watching_ = false;
    return std::exchange(refusal_, std::nullopt);
  }

 private:
  PrintingTelemetry printer_;
  bool watching_ = false;
  std::optional<std::string> refusal_;
};

constexpr std::string_view kOps[] = {"open", "set",     "insertRows", "deleteRows", "undo", "redo",
                                     "save", "replace", "keep",       "discard",    "close", "cells"};

// The texts of the refusals the tool names itself, and of the document's
// that carry their own words.
std::string refusalText(std::string_view op, std::string_view code) {
  if (code == "not_open") return "open the file first";
  if (code == "closed") return "the document is closed";
  if (code == "out_of_range") return "the sheet has no such cell or row";
  if (code == "nothing_to_undo") return "there is nothing to undo";
  if (code == "nothing_to_redo") return "there is nothing to redo";
  if (code == "no_base_copy") return "the draft has no base copy to keep";
  return DocumentModel::refusalMessage(op, code);
}

OrderedJson refusalJson(std::string_view op, std::string_view code) {
  return OrderedJson{{"code", std::string(code)}, {"message", refusalText(op, code)}, {"cause", nullptr}};
}

int64_t intField(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end()) throw BadRequest{std::string("missing \"") + key + "\""};
  std::optional<int64_t> value = jsonInt64(*it);
  if (!value) throw BadRequest{std::string("\"") + key + "\" must be a whole number"};
  return *value;
}

std::string textField(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) {
    throw BadRequest{std::string("\"") + key + "\" must be a string"};
  }
  return it->get<std::string>();
}

bool flagField(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end()) return false;
  if (!it->is_boolean()) throw BadRequest{std::string("\"") + key + "\" must be true or false"};
  return it->get<bool>();
}

// [first, last], both ends included.
ClosedRange rangeField(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_array() || it->size() != 2) {
    throw BadRequest{std::string("\"") + key + "\" must be [first, last]"};
  }
  std::optional<int64_t> first = jsonInt64((*it)[0]);
  std::optional<int64_t> last = jsonInt64((*it)[1]);
  std::optional<ClosedRange> range =
      first && last ? ClosedRange::of(*first, *last) : std::nullopt;
  if (!range) throw BadRequest{std::string("\"") + key + "\" must be [first, last], first <= last"};
  return *range;
}

std::optional<PendingEdit> pendingField(const Json& request) {
  auto it = request.find("pending");
  if (it == request.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw BadRequest{"\"pending\" must be an object"};
  return PendingEdit{intField(*it, "row"), intField(*it, "column"), textField(*it, "value")};
}

OrderedJson bannerJson(const std::optional<Banner>& banner) {
  if (!banner) return nullptr;
  return banner->kind == Banner::Case::draftRestored ? "draft_restored" : "original_changed";
}

std::string phaseWord(const DocumentPhase& phase) {
  switch (phase.kind()) {
    case DocumentPhase::Case::failed: return "failed";
    case DocumentPhase::Case::loading: return "loading";
    case DocumentPhase::Case::preview: return "preview";
    case DocumentPhase::Case::indexed: return "indexed";
  }
  return "loading";
}

DocumentServices sessionServices(DraftStore store, std::shared_ptr<Telemetry> telemetry,
                                 std::shared_ptr<Scheduler> scheduler) {
  DocumentServices services =
      toolServices(std::move(store), std::move(telemetry), icu::Locale("en_US_POSIX"));
  services.scheduler = std::move(scheduler);
  return services;
}

class Session {
 public:
  Session(fs::path file, DraftStore store, bool withTabs)
      : main_(MainActor::shared()),
        scheduler_(std::make_shared<MainQueueScheduler>(main_)),
        telemetry_(std::make_shared<WatchingTelemetry>()),
        document_(DocumentModel::make(fs::absolute(file), OpenSource::launchArgument,
                                      sessionServices(std::move(store), telemetry_, scheduler_),
                                      std::nullopt)) {
    document_->setStatusSink([](const StatusMessage& message) {
      printLine(OrderedJson{{"status", message.text}, {"kind", std::string(rawValue(message.kind))}});
    });
    // The tabs take over the status sink and print their action message.
    if (withTabs) tabs_ = std::make_unique<SessionTabs>(document_);
  }

  int run() {
    std::string buffer;
    bool ended = false;
    while (!ended) {
      pump();
      char chunk[4096];
      if (!waitForInput()) continue;
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
      } else {
        buffer.append(chunk, static_cast<size_t>(n));
      }
      for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") != std::string::npos) answer(line);
      }
    }
    if (buffer.find_first_not_of(" \t\r") != std::string::npos) answer(buffer);
    endSession();
    return 0;
  }

 private:
  // Runs what is ready on the main actor, then tells of a new state.
  void pump() {
    while (main_.drain() > 0) showState();
    showState();
  }

  void showState() {
    const std::pair<bool, bool> now{document_->isWritingWorkingCopy(), document_->isSaving()};
    if (shown_ && *shown_ == now) return;
    shown_ = now;
    printLine(OrderedJson{{"state", {{"isWriting", now.first}, {"isSaving", now.second}}}});
  }

  // Until standard input has bytes (true) or main-actor work is due (false).
  bool waitForInput() {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {main_.eventFd(), POLLIN, 0}};
    int timeout = -1;
    if (std::optional<double> next = main_.secondsUntilNextTimer()) {
      timeout = static_cast<int>(std::ceil(std::max(0.0, *next) * 1000.0));
    }
    if (::poll(fds, 2, timeout) <= 0) return false;
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  // Pumps the main actor, timers too, until the task is done.
  template <typename T>
  void runUntilReady(const Task<T>& task) {
    for (;;) {
      pump();
      if (task.isReady()) return;
      struct pollfd fds[1] = {{main_.eventFd(), POLLIN, 0}};
      int timeout = 50;
      if (std::optional<double> next = main_.secondsUntilNextTimer()) {
        timeout = static_cast<int>(std::ceil(std::clamp(*next, 0.0, 0.05) * 1000.0));
      }
      (void)::poll(fds, 1, timeout);
    }
  }

  void answer(const std::string& line) {
    OrderedJson reply{{"id", nullptr}, {"op", nullptr}, {"ok", false}, {"error", nullptr}};
    std::optional<Json> request = parseJson(line);
    if (!request || !request->is_object()) {
      reply["error"] = OrderedJson{{"code", "bad_request"}, {"message", "a line must be a JSON object"}, {"cause", nullptr}};
      printLine(reply);
      return;
    }
    if (auto id = request->find("id"); id != request->end()) reply["id"] = OrderedJson::parse(id->dump());
    try {
      const std::string op = textField(*request, "op");
      reply["op"] = op;
      Task<OrderedJson> carried = carryOut(op, *request, reply);
      runUntilReady(carried);
      reply = carried.result();
    } catch (const BadRequest& bad) {
      reply["ok"] = false;
      reply["error"] = OrderedJson{{"code", "bad_request"}, {"message", bad.message}, {"cause", nullptr}};
    } catch (const AppError& error) {
      reply["ok"] = false;
      reply["error"] = errorJson(error);
    }
    printLine(reply);
    showState();
  }

  // The request's work; answers the reply with the op's own keys, or with
  // ok false and the refusal's code when it did not do what it asked.
  Task<OrderedJson> carryOut(std::string op, Json request, OrderedJson reply) {
    // On the main actor, so that an operation's checks run inside the call
    // and its refusal reports fall within the watch around it.
    co_await ensureOn(main_);
    DocumentModel* target = document_.get();
    // The tabs' own ops read their tab themselves: an unknown one is theirs to answer.
    if (tabs_ && request.contains("tab") && op != "open" && op != "close" && !SessionTabs::handles(op)) {
      const int64_t number = intField(request, "tab");
      target = tabs_->document(number);
      if (!target) throw BadRequest{"no tab " + std::to_string(number)};
    }
    DocumentModel& d = *target;
    const auto refused = [&](std::string_view code) {
      reply["ok"] = false;
      reply["error"] = refusalJson(op, code);
    };
    reply["ok"] = true;
    const bool tabsOp = tabs_ && (SessionTabs::handles(op) || tabs_->takesSave(op));
    if (!tabsOp && std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) {
      throw BadRequest{"unknown op " + op};
    }
    if (d.isClosed()) {
      refused("closed");
      co_return reply;
    }
    if (!opened_ && op != "open" && op != "close") {
      refused("not_open");
      co_return reply;
    }
    if (tabsOp) {
      telemetry_->watch();
      Task<OrderedJson> tabbed = tabs_->carryOut(op, request, reply);
      reply = co_await tabbed;
      const std::optional<std::string> refusal = telemetry_->refusal();
      // A run that neither landed nor asks did not do what it asked.
      const bool runOp = op == "run" || op == "answer" || op == "again";
      if (const auto outcome = reply.find("outcome");
          runOp && outcome != reply.end() && *outcome != "ran" && *outcome != "asks_replace") {
        reply["ok"] = false;
        reply["error"] = OrderedJson{{"code", refusal.value_or(outcome->get<std::string>())},
                                     {"message", reply["message"].is_string() ? reply["message"] : OrderedJson("nothing was run")},
                                     {"cause", nullptr}};
      }
    } else if (op == "open") {
      if (!opened_) {
        opened_ = true;
        // The tabs' load reads the original itself.
        Task<void> loading = tabs_ ? tabs_->load() : d.load();
        co_await loading;
      }
      Task<void> loaded = d.loaded();
      co_await loaded;
      if (const AppError* error = d.phase().error()) {
        reply["ok"] = false;
        reply["error"] = errorJson(*error);
      }
      reply["phase"] = phaseWord(d.phase());
      reply["banner"] = bannerJson(d.banner());
      reply["draft"] = d.draftID() ? OrderedJson(d.draftID()->raw()) : OrderedJson(nullptr);
      reply["journalLength"] = d.journalLength();
      reply["rows"] = d.rowCount();
      reply["columns"] = d.columnCount();
      if (tabs_) tabs_->describe(reply);
    } else if (op == "set" || op == "insertRows" || op == "deleteRows" || op == "undo" ||
               op == "redo") {
      const int64_t before = d.journalLength();
      bool done = false;
      std::optional<std::string> refusal;
      if (op == "set") {
        const int64_t row = intField(request, "row");
        const int64_t column = intField(request, "column");
        const std::string value = textField(request, "value");
        telemetry_->watch();
        // True also for an edit that failed: only the reports tell.
        done = d.commitEdit(row, column, value);
        refusal = telemetry_->refusal();
        const ViewState view = d.view();
        // An empty value outside the sheet changes nothing, so the document
        // reports nothing; the cell is still not there.
        if (!refusal && d.journalLength() == before &&
            (row < 0 || row >= view.rowCount || column < 0 || column >= view.columnCount)) {
          refusal = "out_of_range";
        }
      } else if (op == "undo" || op == "redo") {
        const bool undo = op == "undo";
        const bool any = undo ? d.canUndo() : d.canRedo();
        telemetry_->watch();
        done = undo ? d.undo() : d.redo();
        refusal = telemetry_->refusal();
        if (!done && !refusal) refusal = any ? "refused" : undo ? "nothing_to_undo" : "nothing_to_redo";
      } else {
        const ClosedRange rows = rangeField(request, "rows");
        const std::string side = request.contains("side") ? textField(request, "side") : "above";
        if (side != "above" && side != "below") throw BadRequest{"\"side\" is above or below"};
        const int64_t columns = std::max<int64_t>(d.columnCount(), 1);
        d.select(GridSelection(rows, *ClosedRange::of(0, columns - 1)));
        telemetry_->watch();
        Task<bool> edit = op == "insertRows"
                              ? d.insertRows(side == "below" ? RowSide::below : RowSide::above,
                                             TableEditVia::menu)
                              : d.deleteRows(TableEditVia::menu);
        refusal = telemetry_->refusal();
        done = co_await edit;
        // Without a report, only a range wholly outside the rows is refused.
        if (!done && !refusal) refusal = "out_of_range";
      }
      if (!done || refusal) refused(refusal.value_or("refused"));
      reply["journaled"] = d.journalLength() > before;
      reply["journalLength"] = d.journalLength();
    } else if (op == "save") {
      const SaveRequest answer = d.save();
      reply["request"] = requestWord(answer.kind());
      reply["sheet"] = nullptr;
      const ReplaceSheetState* state = nullptr;
      if (auto* show = std::get_if<SaveRequest::ShowSheet>(&answer.value)) state = &show->state;
      if (auto* direct = std::get_if<SaveRequest::ReplaceDirectly>(&answer.value)) state = &direct->state;
      if (state) {
        lastSheet_ = *state;
        reply["sheet"] = OrderedJson{{"summary", state->summary.toJson()},
                                     {"originalChanged", state->originalChangedAt.has_value()},
                                     {"needsUTF8", state->needsUTF8}};
      }
      if (auto* failed = std::get_if<SaveRequest::Failed>(&answer.value)) {
        reply["ok"] = false;
        reply["error"] = errorJson(failed->error);
      }
    } else if (op == "replace") {
      if (!lastSheet_) throw BadRequest{"no sheet to replace from: save first"};
      const bool direct = flagField(request, "direct");
      const bool dontAsk = flagField(request, "dontAskAgain");
      const bool utf8 = flagField(request, "utf8");
      Task<SaveRequest> replacing =
          direct ? d.replaceDirectly(*lastSheet_) : d.confirmReplace(*lastSheet_, dontAsk, utf8);
      const SaveRequest answer = co_await replacing;
      reply["request"] = requestWord(answer.kind());
      if (auto* failed = std::get_if<SaveRequest::Failed>(&answer.value)) {
        reply["ok"] = false;
        reply["error"] = errorJson(failed->error);
      }
    } else if (op == "keep" || op == "discard" || op == "close") {
      const std::optional<PendingEdit> pending = pendingField(request);
      const bool wasFailed = d.phase().error() != nullptr;
      telemetry_->watch();
      if (op == "keep") {
        d.keepDraft(pending);
        std::optional<std::string> refusal = telemetry_->refusal();
        // Keeping over a changed original needs the draft's base copy; a
        // draft without one is refused with a log line only.
        if (!refusal && d.banner() && d.banner()->kind == Banner::Case::originalChanged) {
          refusal = "no_base_copy";
        }
        if (refusal) refused(*refusal);
      } else if (op == "discard") {
        d.discardDraft(pending);
        if (std::optional<std::string> refusal = telemetry_->refusal()) refused(*refusal);
      } else {
        Task<void> settled = finish(pending);
        if (std::optional<std::string> refusal = telemetry_->refusal()) refused(*refusal);
        co_await settled;
      }
      Task<void> read = d.loaded();
      co_await read;
      // Keeping or discarding reads a file again.
      if (const AppError* error = d.phase().error(); error && !wasFailed) {
        reply["ok"] = false;
        reply["error"] = errorJson(*error);
      }
      reply["banner"] = bannerJson(d.banner());
    } else if (op == "cells") {
      const ClosedRange rows = rangeField(request, "rows");
      const ClosedRange columns = rangeField(request, "columns");
      OrderedJson cells = OrderedJson::array();
      const int64_t lastRow = std::min(rows.upper(), d.rowCount() - 1);
      const int64_t lastColumn = std::min(columns.upper(), d.columnCount() - 1);
      ShownCells reader(d.table(), d.overlay());
      for (int64_t row = std::max<int64_t>(rows.lower(), 0); row <= lastRow; ++row) {
        OrderedJson line = OrderedJson::array();
        for (int64_t column = std::max<int64_t>(columns.lower(), 0); column <= lastColumn; ++column) {
          line.push_back(reader.cell(row, column));
        }
        cells.push_back(std::move(line));
      }
      reply["cells"] = std::move(cells);
    }
    // A replace or a kept draft reads the file again: the reply waits for
    // the read, so that the next request meets the document indexed.
    Task<void> settled = d.loaded();
    co_await settled;
    if (tabs_) {
      Task<void> writes = tabs_->settled();
      co_await writes;
    }
    co_return reply;
  }

  // Closes (committing the open edit) and waits until no save, working-copy
  // write or base copy runs.
  Task<void> finish(const std::optional<PendingEdit>& pending) {
    document_->close(pending);
    // Then the result tabs' documents; their writes settle on the chain.
    if (tabs_) {
      tabs_->close();
      Task<void> tabWrites = tabs_->settled();
      co_await tabWrites;
    }
    Task<void> saves = document_->savesSettled();
    co_await saves;
    Task<void> writes = document_->workingCopySettled();
    co_await writes;
    Task<void> copies = document_->baseCopySettled();
    co_await copies;
  }
  void endSession() {
    Task<void> settled = finish(std::nullopt);
    runUntilReady(settled);
  }

  MainActor& main_;
  std::shared_ptr<MainQueueScheduler> scheduler_;
  std::shared_ptr<WatchingTelemetry> telemetry_;
  std::shared_ptr<DocumentModel> document_;
  std::unique_ptr<SessionTabs> tabs_;
  std::optional<ReplaceSheetState> lastSheet_;
  std::optional<std::pair<bool, bool>> shown_;
  bool opened_ = false;
};

const Registrar kSession(
    "session", "session FILE [--drafts DIR] [--tabs]   (JSON requests on standard input, one a line)",
    [](const Args& args) {
      const ParsedArgs parsed = parseArgs(args, {.flags = {"tabs"}, .values = {"drafts"}});
      if (parsed.positional.size() != 1) throw UsageError{"session takes one FILE"};
      const std::optional<std::string> drafts = parsed.value("drafts");
      DraftStore store = drafts ? DraftStore(fs::absolute(*drafts)) : defaultDraftStore();
      MainActor::shared().bindToCurrentThread();
      Session session(parsed.positional[0], std::move(store), parsed.flag("tabs"));
      return session.run();
    });

}  // namespace
}  // namespace tsr::tool
