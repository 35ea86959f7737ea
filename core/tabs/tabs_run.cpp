// The road of one query into a result tab: the checks, the words read as a
// query, the snapshots, the engine and the CSV step off the main actor, the
// size limit and the landing with its draft, telemetry and status text.

#include <array>
#include <utility>

#include "core/csv/csv_file.h"
#include "core/document/document_model.h"
#include "core/document/status_line.h"
#include "core/drafts/draft_store.h"
#include "core/foundation/retake.h"
#include "core/foundation/telemetry_bucket.h"
#include "core/query/parsed_query.h"
#include "core/query/query_engine.h"
#include "core/query/query_parser.h"
#include "core/query/query_table.h"
#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include "core/query/quick_parser.h"
#include "core/tabs/bar_check.h"
#include "core/tabs/result_csv.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

// A result of exactly this many cells still passes. The refusal text in compute spells the number
// out as "10 million", so the two must change together.
constexpr int64_t kCellLimit = 10'000'000;
// These must equal the keys of ParsedQuery::clauses, space included, and their order here sets the
// order in the telemetry text.
constexpr std::array<std::string_view, 5> kClauseNames = {"select", "from", "where", "sort by", "limit"};

// A clause starts the leniently read text: it is a query, not plain words.
bool startsAsQuery(std::string_view text) {
  // Text that cannot be split into tokens even leniently counts as plain words, not as a failed
  // query.
  auto tokens = QueryToken::tokenize(text, true);
  auto* list = std::get_if<std::vector<QueryToken>>(&tokens);
  return list != nullptr && QueryParser::startsWithClause(std::move(*list));
}

// A query with a sort and a filter gives "where,sort_by" whichever was typed first, because the
// fixed name list drives the loop.
std::string clauseText(const ParsedQuery& query) {
  std::string text;
  for (std::string_view name : kClauseNames) {
    if (!query.clauses.contains(std::string(name))) continue;
    if (!text.empty()) text += ',';
    for (char c : name) text += c == ' ' ? '_' : c;
  }
  return text;
}

struct MadeResult {
  Bytes data;
  CSVTable table;
};

// The bytes of the result and their index, on the compute executor; never
// cancelled, so the table is whole.
Task<MadeResult> makeResult(QueryTable table, Executor& compute) {
  Bytes data = ResultCSV::data(table, compute);
  const std::shared_ptr<const CSVFile> file = CSVFile::openResult(data);
  Task<CSVTable> indexing = file->index(std::nullopt, compute);
  CSVTable indexed = co_await takeResult(indexing);
  // The bytes are moved out only after the index over them has finished.
  co_return MadeResult{std::move(data), std::move(indexed)};
}

}  // namespace

Task<TabRunOutcome> TabsModel::run(TabRunTarget target) {
  // The checks run inside the call; after the first await nothing reads
  // this model but through the weak reference.
  assertOnMain();
  if (BarChecker::isBlank(barText_) || isClosed_) co_return TabRunOutcome::notRun();
  // Tab 0 is the original document and never takes a result.
  if (target == TabRunTarget::thisTab && shown() == 0) co_return TabRunOutcome::notRun();
  // The target number is fixed before the first await, so showing another tab while the query runs
  // does not redirect the result.
  std::optional<int64_t> into;
  if (target == TabRunTarget::thisTab) into = shown();
  Task<TabRunOutcome> running = runLoaded(weak_from_this(), Input{barText_, std::nullopt, false}, into, target);
  co_return co_await takeResult(running);
}

// An empty `typed` skips the history entry and the early tab limit; land still applies the limit
// to whatever arrives.
Task<TabRunOutcome> TabsModel::runLoaded(std::weak_ptr<TabsModel> weak, Input input,
                                         std::optional<int64_t> into, std::optional<TabRunTarget> typed) {
  Task<void> loads = loadsSettled(weak);
  co_await loads;
  // The model may have been closed or destroyed during the wait, so it is looked up again before
  // any member is read.
  std::shared_ptr<TabsModel> self = weak.lock();
  if (!self || self->isClosed_) co_return TabRunOutcome::notRun();
  if (typed) {
    self->historyList_.close();
    self->recordHistory(input.query);
    // Refusing here spares a full engine run whose result could not land. The query is already in
    // the history by then.
    if (*typed == TabRunTarget::newTab && static_cast<int64_t>(self->tabs().size()) >= maxResultTabs) {
      co_return self->refuseTooManyTabs();
    }
  }
  // Holding no strong reference from here on lets the model go away while the engine works.
  self.reset();
  Task<TabRunOutcome> running = runInput(std::move(weak), std::move(input), into);
  co_return co_await takeResult(running);
}

Task<void> TabsModel::loadsSettled(std::weak_ptr<TabsModel> weak) {
  // A run taken while the original still reads would snapshot a partial
  // preview, and one taken while the tabs load would race their restore.
  std::shared_ptr<TabsModel> self = weak.lock();
  if (!self) co_return;
  MainActor& main = self->original_->runtime().main();
  // An invalid task means no tab load was started, so there is nothing to wait for.
  Task<void> tabsLoading = self->loading_.valid() ? self->loading_ : Task<void>();
  // The original gets its own reference because the model is released before the waits.
  std::shared_ptr<DocumentModel> original = self->original_;
  self.reset();
  if (tabsLoading.valid()) co_await tabsLoading;
  Task<void> originalLoaded = original->loaded();
  co_await originalLoaded;
  // The awaited loads may resume elsewhere, and runLoaded reads model members straight after this
  // returns.
  co_await ensureOn(main);
}

// Shared by the early check in runLoaded and the final one in land. It leaves runError_ alone, so
// the query can be run again unchanged once a tab is closed.
TabRunOutcome TabsModel::refuseTooManyTabs() {
  original_->telemetry().track("op_refused", {{"op", "new_tab"}, {"reason", "too_many_tabs"}});
  std::string text = title(0) + " has " + std::to_string(maxResultTabs) +
                     " result tabs. Close one to run this query.";
  showAction(text, StatusKind::refused);
  return TabRunOutcome::tooManyTabs(std::move(text));
}

Task<TabRunOutcome> TabsModel::runInput(std::weak_ptr<TabsModel> weak, Input input,
                                        std::optional<int64_t> into) {
  Task<Computing> computing = compute(weak, std::move(input));
  Computing result = co_await takeResult(computing);
  std::shared_ptr<TabsModel> self = weak.lock();
  // A dropped computation ends quietly: no error is kept and no status is shown.
  if (!self || self->isClosed_ || std::holds_alternative<Dropped>(result)) {
    co_return TabRunOutcome::notRun();
  }
  if (const auto* failure = std::get_if<Failure>(&result)) co_return self->report(*failure);
  Computed& computed = std::get<Computed>(result);
  if (into) {
    // Edits are looked at only now, after the computation, so those made while the query ran are
    // counted too. A tab closed meanwhile has nothing to ask about and goes on to land.
    if (const auto tab = self->tab(*into); tab && tab->hasEdits()) {
      const int64_t edited = tab->editedCells();
      // One edited cell reads "1 cell. Replace it with the new result?", three read "3 cells.
      // Replace them with the new result?".
      std::string message = tab->title() + " has edits in " +
                            (edited == 1 ? std::string("1 cell. Replace it")
                                         : groupedCount(edited) + " cells. Replace them") +
                            " with the new result?";
      // The finished result is parked here so that answerReplace can land it without running the
      // query again. A later question overwrites an unanswered one.
      self->pendingReplace_ = PendingReplace{std::move(computed), *into};
      self->original_->telemetry().track("tab_replace_asked",
                                         {{"edited_bucket", TelemetryBucket::count(edited)}});
      co_return TabRunOutcome::asksReplace(TabQuestion{*into, std::move(message), edited});
    }
  }
  co_return self->land(std::move(computed), into);
}

Task<TabsModel::Computing> TabsModel::compute(std::weak_ptr<TabsModel> weak, Input input) {
  // The clock starts after the loads have settled, so waiting for them is not part of the reported
  // time.
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<TabsModel> self = weak.lock();
  if (!self) co_return Dropped{};
  std::string query = input.query;
  std::optional<std::string> words = input.words;
  QueryTable originalTable = queryTable(*self->original_);
  // A repeated input skips the reading as words, since its text is taken as a query already; any
  // words it carries are kept.
  if (!input.again && !startsAsQuery(input.query)) {
    auto read = QuickParser::query(input.query, originalTable);
    if (auto* error = std::get_if<QueryError>(&read)) {
      const std::string& message = error->message();
      // The code is worked out before the error is moved into the Failure, because `message`
      // refers into that error.
      std::string code = message.starts_with("No column '")                 ? "unknown_column"
                         : message.find(" columns match '") != std::string::npos ? "ambiguous_column"
                                                                              : "not_understood";
      co_return Failure{std::move(*error), "words", std::move(code)};
    }
    query = std::get<std::string>(std::move(read));
    // From here `query` is the text the engine runs and `words` is what was typed; having words at
    // all is what makes `via` "words".
    words = input.query;
  }
  const std::string via = words ? "words" : "query";

  // This parse only finds the source and the clause names. A failure is not reported here: the
  // source stays 0 and the engine, given the same text, answers with the error.
  const QueryParser::Outcome parsed = QueryParser::parse(query);
  const auto* parsedQuery = std::get_if<ParsedQuery>(&parsed);
  std::optional<int64_t> source = 0;
  if (parsedQuery != nullptr) {
    std::optional<QuerySource> from;
    if (parsedQuery->from) from = parsedQuery->from->source;
    source = self->resolveSource(from);
  }
  int64_t journalLength = 0;
  int64_t sourceGeneration = 0;
  std::optional<FileStamp> stamp;
  std::optional<int64_t> originalGeneration;
  // An unresolved source equals neither 0 nor a tab, so the lengths and generations keep their
  // defaults and the run still goes on to the engine.
  if (source == 0) {
    journalLength = self->original_->journalLength();
    if (const auto& fingerprint = self->original_->baseFingerprint()) {
      stamp = FileStamp{fingerprint->size, fingerprint->modified};
    }
    originalGeneration = self->original_->generation();
  } else if (source) {
    if (const auto tab = self->tab(*source)) {
      journalLength = tab->model()->journalLength();
      sourceGeneration = tab->generation();
    }
  }
  std::vector<QueryTab> snapshots;
  snapshots.reserve(self->tabs().size());
  // All result tabs are captured in the same uninterrupted stretch as the journal length and
  // generation above, so those numbers describe exactly the data the engine sees.
  for (const auto& tab : self->tabs()) snapshots.push_back(QueryTab{tab->number(), tab->name(), queryTable(*tab->model())});
  const std::string clauses = parsedQuery != nullptr ? clauseText(*parsedQuery) : std::string();
  Executor& computeExecutor = self->original_->runtime().compute();
  // Everything below works on locals; the model is not touched again in this method.
  self.reset();

  Task<QueryEngine::Outcome> running =
      QueryEngine::run(query, std::move(originalTable), std::move(snapshots), computeExecutor);
  QueryEngine::Outcome outcome = co_await takeResult(running);
  if (auto* error = std::get_if<QueryError>(&outcome)) {
    // Whatever a cancelled engine answers is its cancellation, not the
    // query's fault.
    if (currentCancel().isCancelled()) co_return Dropped{};
    std::string code = failureCode(error->message());
    co_return Failure{std::move(*error), via, std::move(code)};
  }
  QueryResult& result = std::get<QueryResult>(outcome);
  // Both counts are taken now because the table is moved away below.
  const int64_t rows = result.table.rowCount();
  const int64_t columns = result.table.columnCount();
  // Dividing the limit avoids overflow in the test: with 3 columns the bound is 3,333,333 rows, so
  // 3,333,334 rows (10,000,002 cells) are refused. The first condition guards against dividing by
  // zero.
  if (columns > 0 && rows > kCellLimit / columns) {
    const int64_t cells = rows * columns;
    co_return Failure{QueryError("This result has " + groupedCount(cells) +
                                     " cells. Result tabs hold up to 10 million. Add a where or a limit.",
                                 {0, queryLength(query)}),
                      via, "too_large"};
  }
  // The column settings must be copied before the table is moved into the detached task.
  ResultColumns resultColumns{result.table.columnTypes, result.table.typeSettings,
                              result.table.alignSettings, result.table.dateOrders};
  // A fresh token: an index cancelled halfway gives an empty table, and
  // only a whole one may land.
  Task<MadeResult> making = detached([table = std::move(result.table), &computeExecutor] {
    // makeResult takes the table by value, so its coroutine owns a copy and does not depend on
    // this lambda staying alive.
    return makeResult(table, computeExecutor);
  }, computeExecutor);
  MadeResult made = co_await takeResult(making);
  if (!made.table.isComplete()) co_return Dropped{};
  co_return Computed{std::move(query),
                     std::move(words),
                     source.value_or(0),
                     journalLength,
                     source == 0 ? stamp : std::nullopt,
                     source == 0 ? originalGeneration : std::nullopt,
                     sourceGeneration,
                     clauses,
                     std::move(made.data),
                     std::move(made.table),
                     std::move(resultColumns),
                     rows,
                     started};
}

// Runs without any await, so no other main actor work can come between its checks and its changes.
// Reached from runInput and from an answered replace question.
TabRunOutcome TabsModel::land(Computed computed, std::optional<int64_t> into) {
  if (isClosed_) return TabRunOutcome::notRun();
  std::shared_ptr<ResultTab> existing = into ? tab(*into) : nullptr;
  // A run into a tab closed meanwhile lands as a new tab, under the same
  // limit as any new tab.
  if (!existing && static_cast<int64_t>(tabs().size()) >= maxResultTabs) return refuseTooManyTabs();
  // A replaced tab keeps its number. A new one takes the next number, which is advanced only after
  // the draft exists, so a failed landing uses none up.
  const int64_t number = existing ? existing->number() : strip_.nextNumber();
  const std::string via = computed.words ? "words" : "query";

  const std::optional<std::filesystem::path> folder = tabsFolder();
  std::optional<Draft> draft;
  if (folder) draft = makeTabDraft(*folder, number);
  // The draft is made before the old tab is touched, so a failure here leaves that tab and its
  // contents as they were. The range {0, 0} is used because no part of the query is to blame.
  if (!draft) {
    return report(Failure{QueryError("TsR could not keep the result in its draft folder.", {0, 0}), via, "io"});
  }
  const std::string name = "tab-" + std::to_string(number);
  DraftStore store(*folder / "tabs" / std::to_string(number));
  std::shared_ptr<DocumentModel> document =
      DocumentModel::result(computed.table, *draft, std::move(store), *original_, name, computed.columns);
  const Date landedAt = original_->now();

  std::shared_ptr<ResultTab> tab = existing;
  if (tab) {
    const std::shared_ptr<DocumentModel> old = tab->model_;
    // The old model is closed before its folder is queued for removal, and the queued job holds a
    // reference that keeps it alive until then.
    old->close();
    if (const std::optional<Draft>& oldDraft = old->draft()) {
      std::filesystem::path oldFolder = oldDraft->folder;
      enqueueWrite([old, oldFolder] { return removeTabFolderAfter(old, oldFolder); });
    }
    // The saved overlay, the base flag and the announced state belong to the old model's draft, so
    // they are cleared along with it.
    tab->model_ = document;
    tab->savedOverlay_.reset();
    tab->baseWritten_ = false;
    tab->announced_.reset();
    // compute copies this number into results drawn from the tab, which makes a replaced source
    // distinguishable from the one they were run on.
    ++tab->generation_;
  } else {
    tab = std::shared_ptr<ResultTab>(new ResultTab(number, document));
    strip_.append(tab);
    strip_.setNextNumber(number + 1);
  }
  // These fields record where the result came from: the query, the typed words, and the state of
  // the source when the snapshot was taken.
  tab->query_ = computed.query;
  tab->words_ = computed.words;
  tab->source_ = computed.source;
  tab->sourceJournalLength_ = computed.sourceJournalLength;
  tab->ranAt_ = landedAt;
  tab->originalStamp_ = computed.originalStamp;
  tab->originalGeneration_ = computed.originalGeneration;
  tab->sourceGeneration_ = computed.sourceGeneration;
  document->setStatusSink(statusSink());
  ResultFile file(computed.columns, computed.originalStamp);
  // The tab keeps its own copy, since `file` is moved into the draft write next.
  tab->resultFile_ = file;
  enqueueDraftWrite(tab, *draft, std::move(computed.data), std::move(file));

  showTab(number);
  // The start time travels with the result, so after a replace question this includes the time
  // spent waiting for the answer.
  const int64_t ms = elapsedMilliseconds(computed.started);
  // "target" tells what was asked for; the status text below tells where the result landed. They
  // differ when the target tab was closed during the run.
  original_->telemetry().track("query_run", {{"via", via},
                                             {"target", into ? "this_tab" : "new_tab"},
                                             {"source", computed.source == 0 ? "tab0" : "result"},
                                             {"clauses", computed.clauses},
                                             {"rows_bucket", TelemetryBucket::count(computed.rows)},
                                             {"ms", ms}});
  showAction(StatusLine::rowsText(computed.rows, original_->locale()) + " into " +
                 (existing ? std::string("this tab") : name) + " · " + std::to_string(ms) + " ms",
             StatusKind::done);
  // Saving comes after the tab's fields and the strip are complete, so it sees the landed state.
  saveTabs();
  changed();
  return TabRunOutcome::ran(number);
}

TabRunOutcome TabsModel::report(const Failure& failure) {
  // While this error is set, canRunNewTab and canRunThisTab both answer false.
  runError_ = failure.error;
  original_->telemetry().track("query_failed", {{"via", failure.via}, {"code", failure.code}});
  changed();
  return TabRunOutcome::failed(failure.error);
}

// Works from the wording of the engine's messages alone, so rewording one there silently turns its
// code into "parse_error".
std::string TabsModel::failureCode(std::string_view message) {
  if (message.starts_with("No tab '")) return "unknown_tab";
  if (message.starts_with("No column '")) return "unknown_column";
  if (message.find(" columns match '") != std::string_view::npos) return "ambiguous_column";
  if (message.find(" holds text. Treat it as a number first") != std::string_view::npos) return "type_mismatch";
  if (message.starts_with("TsR cannot read that yet.") || message.starts_with("Formulas in select")) {
    return "not_yet";
  }
  return "parse_error";
}

TabRunOutcome TabsModel::answerReplace(TabReplaceChoice choice) {
  assertOnMain();
  if (!pendingReplace_) return TabRunOutcome::notRun();
  PendingReplace pending = std::move(*pendingReplace_);
  // Cleared before landing, so a second answer to the same question finds nothing pending and does
  // nothing.
  pendingReplace_.reset();
  original_->telemetry().track("tab_replace_chose", {{"choice", std::string(rawValue(choice))}});
  switch (choice) {
    case TabReplaceChoice::newTab: return land(std::move(pending.computed), std::nullopt);
    // If the tab was closed while the question stood open, land puts the result into a new tab
    // instead.
    case TabReplaceChoice::replace: return land(std::move(pending.computed), pending.tab);
    // The computed result is discarded with `pending`, and the tab keeps its edits.
    case TabReplaceChoice::cancel: break;
  }
  return TabRunOutcome::notRun();
}

bool TabsModel::canRunNewTab() const {
  if (BarChecker::isBlank(barText_) || runError_) return false;
  // Plain words are allowed without a check here; whether they can be read shows only when compute
  // hands them to QuickParser.
  if (!startsAsQuery(barText_)) return true;
  return barCheck().runs;
}

// Adds one condition to canRunNewTab, the same tab 0 rule that run enforces.
bool TabsModel::canRunThisTab() const { return shown() != 0 && canRunNewTab(); }

std::optional<std::string> TabsModel::thisTabHint() const {
  if (shown() != 0) return std::nullopt;
  return "Tab 0 is the original. Results go to new tabs.";
}

}  // namespace tsr
