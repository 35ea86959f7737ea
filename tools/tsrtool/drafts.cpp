// Fingerprints and drafts: create, append, replay, list and delete; the
// drafts window's list, open and discard; the result tabs a draft keeps.

#include <memory>

#include "core/app/drafts_list_model.h"
#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/fingerprint.h"
#include "core/drafts/journal.h"
#include "core/tabs/tabs_model.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// The constructor of this namespace-scope object puts the command in the table, so the command
// exists without main naming it.
const Registrar kFingerprint("fingerprint", "fingerprint FILE", [](const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {});
  if (parsed.positional.size() != 1) throw UsageError{"fingerprint takes one FILE"};
  Fingerprint print = Fingerprint::of(parsed.positional[0]);
  printLine(OrderedJson{{"size", print.size},
                        {"modified", print.modified.secondsSinceReferenceDate},
                        {"sha256", print.sha256}});
  return 0;
});

// Takes the positionals left after the verb was removed, so the ID is expected at index 0 and must
// be the only one. The verb serves the message alone.
DraftID idArgument(const std::vector<std::string>& positional, const std::string& verb) {
  if (positional.size() != 1) throw UsageError{"draft " + verb + " takes one ID"};
  std::optional<DraftID> id = DraftID::fromRaw(positional[0]);
  if (!id) throw UsageError{"ID must be a UUID: " + positional[0]};
  return *id;
}

int noDraft(const DraftID& id) { return printError("no_draft", "no draft has the id " + id.raw()); }

// The draft line comes first; a failed base copy follows it as an error line,
// since the draft exists without its copy.
int create(const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {});
  if (parsed.positional.size() != 1) throw UsageError{"draft create takes one FILE"};
  const std::string& file = parsed.positional[0];
  const DraftStore store = defaultDraftStore();
  // Taken before the draft is made, so that a failure to take it leaves no draft behind.
  Fingerprint print = Fingerprint::of(file);
  std::optional<AppError> copyError;
  // The callback only stores the error, which lets the draft line be printed first. After a failed
  // copy the exit code is 1 although the draft exists and its ID was printed.
  Draft draft = store.create(file, print, std::nullopt,
                             [&](const AppError& error) { copyError = error; });
  printLine(OrderedJson{{"id", draft.info.id.raw()}, {"folder", draft.folder.string()}});
  return copyError ? printError(*copyError) : 0;
}

// Each append is acknowledged only after it returned, so that a test that
// kills the tool knows which lines must survive.
int append(const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {.values = {"cells", "value"}});
  DraftID id = idArgument(parsed.positional, "append");
  const int64_t count = parseInt(parsed.required("cells"), "--cells");
  if (count < 0) throw UsageError{"--cells must not be negative"};
  std::optional<std::string> value = parsed.value("value");
  // Looked up after all options are checked and before the journal is opened, so an unknown ID
  // ends in a no_draft line with nothing written.
  std::optional<Draft> found = draft(defaultDraftStore(), id);
  if (!found) return noDraft(id);
  Journal journal(*found);
  for (int64_t k = 1; k <= count; ++k) {
    // With --cells 2 the first arguments are 0 and 1 and the texts 1 and 2; with --value x both
    // texts are x. The ack number is therefore one more than the first argument.
    journal.append(Operation::setCell(k - 1, 0, value.value_or(std::to_string(k))));
    printLine(OrderedJson{{"ack", k}});
  }
  return 0;
}

int replay(const Args& args) {
  DraftID id = idArgument(parseArgs(args, {}).positional, "replay");
  std::optional<Draft> found = draft(defaultDraftStore(), id);
  if (!found) return noDraft(id);
  JournalRead read = Journal::readJournal(found->journalURL());
  printLine(OrderedJson{{"edits", read.edits.size()}, {"setAside", read.setAside}});
  return 0;
}

// The drafts window's model over the user's drafts folder; its events are
// printed as they come.
DraftsListModel listModel(std::optional<Date> now, bool* deleted = nullptr) {
  // The callback holds deleted by pointer, so the flag must outlive the model returned here;
  // without a flag the callback does nothing. When now is unset the clock reads the real time on
  // each call, otherwise it stays at the given moment.
  return DraftsListModel(
      defaultDraftStore(), std::make_shared<PrintingTelemetry>(),
      [now] { return now.value_or(Date::now()); },
      [deleted](const DraftID&) {
        if (deleted) *deleted = true;
      });
}

// Prints what the drafts window would show, taken from the model's rows, where the plain list
// prints the summaries of the lookup. A --now value is read as whole Unix seconds and becomes the
// model's fixed clock, so a run can be repeated with the same time.
int listRows(const ParsedArgs& parsed) {
  std::optional<Date> now;
  if (auto seconds = parsed.value("now")) {
    now = Date::fromUnix(static_cast<double>(parseInt(*seconds, "--now")));
  }
  DraftsListModel model = listModel(now);
  // The rows are read only after this call, since a model fresh from listModel has not yet been
  // told to load anything here.
  model.opened(false);
  for (const DraftRow& row : model.rows()) {
    printLine(OrderedJson{{"id", row.id.raw()},
                          {"fileName", row.fileName},
                          {"age", row.age},
                          {"changeCount", row.changeCount},
                          {"tabCount", row.tabCount},
                          {"tabsText", row.tabsText()},
                          {"untitled", row.untitled},
                          {"originalPath", row.originalURL.string()}});
  }
  return 0;
}

int listDrafts(const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {.flags = {"rows"}, .values = {"now"}});
  if (!parsed.positional.empty()) throw UsageError{"draft list takes no arguments"};
  if (parsed.flag("rows")) return listRows(parsed);
  // Only the rows are made with a clock, so --now without --rows would have no effect and is
  // refused instead of being ignored.
  if (parsed.value("now")) throw UsageError{"--now goes with --rows"};
  for (const DraftSummary& summary : list(defaultDraftStore())) {
    printLine(OrderedJson{{"id", summary.info.id.raw()},
                          {"originalPath", summary.info.originalPath},
                          {"changeCount", summary.changeCount},
                          {"updated", summary.updated.secondsSinceReferenceDate},
                          {"tabCount", summary.tabCount},
                          {"isShell", summary.isShell},
                          {"folder", summary.folder.string()}});
  }
  return 0;
}

// Prints one line whether or not the open worked: url is null when the model gave no path, and
// openError carries the model's error. The exit code is 0 in both cases, so a caller has to read
// the line to learn the outcome.
int openOriginal(const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {.flags = {"replace"}});
  DraftID id = idArgument(parsed.positional, "open");
  DraftsListModel model = listModel(std::nullopt);
  model.refresh();
  std::optional<std::filesystem::path> url =
      parsed.flag("replace") ? model.replace(id) : model.open(id);
  // Starts as JSON null so that the key is in the line even when there is no error.
  OrderedJson openError = nullptr;
  if (const std::optional<AppError>& error = model.openError()) {
    openError = OrderedJson{{"code", error->code()}, {"message", error->userMessage()}};
  }
  printLine(OrderedJson{{"url", url ? OrderedJson(url->string()) : OrderedJson(nullptr)},
                        {"openError", std::move(openError)}});
  return 0;
}

// Deletes through the window's model, where delete goes straight to the store. An ID for which the
// model never calls back prints deleted as false with exit code 0, while delete answers an unknown
// ID with a no_draft error and exit code 1.
int discard(const Args& args) {
  DraftID id = idArgument(parseArgs(args, {}).positional, "discard");
  // Declared before the model, whose callback points to it, so that it is destroyed after the
  // model.
  bool deleted = false;
  DraftsListModel model = listModel(std::nullopt, &deleted);
  model.refresh();
  model.deleteDraft(id);
  // The flag and the row count are both read after the deletion, so rows is the number the model
  // holds afterwards.
  printLine(OrderedJson{{"deleted", deleted},
                        {"rows", static_cast<int64_t>(model.rows().size())}});
  return 0;
}

int deleteById(const Args& args) {
  DraftID id = idArgument(parseArgs(args, {}).positional, "delete");
  const DraftStore store = defaultDraftStore();
  // The lookup comes first so that an unknown ID is reported as no_draft and never as deleted.
  std::optional<Draft> found = draft(store, id);
  if (!found) return noDraft(id);
  deleteDraft(store, *found);
  printLine(OrderedJson{{"deleted", id.raw()}});
  return 0;
}

// Keeps a missing text apart from an empty one: the first prints as null, the second as "".
OrderedJson textOrNull(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// What a load of the draft's tabs model would read back, as it reads it.
int tabs(const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {.values = {"drafts"}});
  DraftID id = idArgument(parsed.positional, "tabs");
  const std::optional<std::string> drafts = parsed.value("drafts");
  // A relative DIR is resolved against the current folder here, so the store is given an absolute
  // path. Without --drafts the user's own drafts are read.
  const DraftStore store = drafts ? DraftStore(std::filesystem::absolute(*drafts)) : defaultDraftStore();
  std::optional<Draft> found = draft(store, id);
  if (!found) return noDraft(id);
  const TabsModel::Stored stored = TabsModel::readStored(found->folder);
  printLine(OrderedJson{{"nextNumber", stored.nextNumber},
                        {"shown", stored.shown},
                        {"history", stored.history}});
  for (const TabsModel::Stored::Tab& tab : stored.tabs) {
    // Both stay null for a tab without a stored result, which tells it apart from a tab whose
    // result is there but has nothing to list.
    OrderedJson types = nullptr;
    OrderedJson saved = nullptr;
    if (tab.result) {
      // Made an array before the loop, so that a result with no types prints [] and not null. A
      // single type that is missing prints as null inside the array.
      types = OrderedJson::array();
      for (const auto& type : tab.result->types) types.push_back(textOrNull(type));
      if (tab.result->savedJournalLength) saved = *tab.result->savedJournalLength;
    }
    const TabsFile::Entry& entry = tab.entry;
    // The draft key holds only the last part of the folder's path, so the line does not change
    // with the place of the drafts root. types and saved are moved in, and each pass of the loop
    // makes new ones.
    printLine(OrderedJson{
        {"number", entry.number},
        {"name", textOrNull(entry.name)},
        {"query", entry.query},
        {"words", textOrNull(entry.words)},
        {"source", entry.source},
        {"sourceJournalLength", entry.sourceJournalLength},
        {"ranAt", entry.ranAt.secondsSinceReferenceDate},
        {"draft", tab.draft ? OrderedJson(tab.draft->folder.filename().string()) : OrderedJson(nullptr)},
        {"types", std::move(types)},
        {"savedJournalLength", std::move(saved)}});
  }
  return 0;
}

const Registrar kDraft("draft",
                       "draft create FILE | append ID --cells N [--value TEXT] | replay ID | "
                       "list [--rows [--now UNIX_SECONDS]] | delete ID | open ID [--replace] | "
                       "discard ID | tabs ID [--drafts DIR]",
                       [](const Args& args) {
  // The verb is split off here, so the handlers see only their own arguments and parse them with
  // their own options.
  const auto [verb, rest] = takeVerb(args, "draft");
  if (verb == "create") return create(rest);
  if (verb == "append") return append(rest);
  if (verb == "replay") return replay(rest);
  if (verb == "list") return listDrafts(rest);
  if (verb == "delete") return deleteById(rest);
  if (verb == "open") return openOriginal(rest);
  if (verb == "discard") return discard(rest);
  if (verb == "tabs") return tabs(rest);
  throw UsageError{"draft takes create, append, replay, list, delete, open, discard or tabs"};
});

}  // namespace
}  // namespace tsr::tool
