/*
 * Runs the draft subcommands append, replay, list and delete on the user's draft store and prints
 * their results as JSON lines. runDraftJournal parses the arguments once and picks the handler by
 * the first positional, so a handler finds the draft's ID at index 1. The handlers check the shape
 * of their arguments before they build the store, so a usage mistake touches no draft. Usage
 * mistakes are thrown, while an ID that append or replay cannot find is printed as a no_draft line
 * and gives the exit code.
 */
#include "tools/tsrtool/draft_journal.h"

#include "core/drafts/draft_lookup.h"
#include "core/drafts/draft_store.h"
#include "core/drafts/journal.h"
#include "core/platform/application_support.h"

namespace tsr::tool {

namespace {

DraftStore defaultStore() {
  return DraftStore(DraftsLocation::root(applicationSupportFolder(), false, std::nullopt));
}

DraftID idArgument(const std::string& text) {
  std::optional<DraftID> id = DraftID::fromRaw(text);
  if (!id) throw UsageError{"ID must be a UUID: " + text};
  return *id;
}

// Each append is acknowledged only after it returned, so that a test that
// kills the tool knows which lines must survive.
int append(const Options& options) {
  if (options.positional.size() != 2 || !options.flags.empty()) {
    throw UsageError{"draft append takes one ID and --cells N"};
  }
  DraftID id = idArgument(options.positional[1]);
  auto cells = options.value("cells");
  if (!cells) throw UsageError{"draft append needs --cells N"};
  int64_t count = parseInt(*cells, "--cells");
  // Zero is accepted: the draft must still exist, but nothing is appended and no ack is printed.
  if (count < 0) throw UsageError{"--cells must not be negative"};
  std::optional<std::string> value = options.value("value");
  std::optional<Draft> found = draft(defaultStore(), id);
  if (!found) return printError("no_draft", "no draft has the id " + id.raw());
  Journal journal(*found);
  for (int64_t k = 1; k <= count; ++k) {
    // k counts acks from 1 while the first argument counts from 0, so --cells 3 passes 0, 1 and 2
    // there, with the texts 1, 2 and 3 unless --value gives one text for all.
    journal.append(Operation::setCell(k - 1, 0, value.value_or(std::to_string(k))));
    printLine(OrderedJson{{"ack", k}});
  }
  return 0;
}

int replay(const Options& options) {
  if (options.positional.size() != 2 || !options.flags.empty() || !options.values.empty()) {
    throw UsageError{"draft replay takes one ID"};
  }
  DraftID id = idArgument(options.positional[1]);
  std::optional<Draft> found = draft(defaultStore(), id);
  if (!found) return printError("no_draft", "no draft has the id " + id.raw());
  JournalRead read = Journal::readJournal(found->journalURL());
  // Only the number of edits read is printed, not the edits themselves.
  printLine(OrderedJson{{"edits", read.edits.size()}, {"setAside", read.setAside}});
  return 0;
}

int listDrafts(const Options& options) {
  if (options.positional.size() != 1 || !options.flags.empty() || !options.values.empty()) {
    throw UsageError{"draft list takes no arguments"};
  }
  for (const DraftSummary& summary : list(defaultStore())) {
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

int deleteById(const Options& options) {
  if (options.positional.size() != 2 || !options.flags.empty() || !options.values.empty()) {
    throw UsageError{"draft delete takes one ID"};
  }
  DraftID id = idArgument(options.positional[1]);
  deleteDraft(defaultStore(), id);
  printLine(OrderedJson{{"deleted", id.raw()}});
  return 0;
}

}  // namespace

int runDraftJournal(const Args& args) {
  Options options(args);
  // Without arguments the verb is empty, matches no handler and ends in the UsageError below,
  // instead of reading a positional that is not there.
  const std::string verb = options.positional.empty() ? "" : options.positional[0];
  if (verb == "append") return append(options);
  if (verb == "replay") return replay(options);
  if (verb == "list") return listDrafts(options);
  if (verb == "delete") return deleteById(options);
  throw UsageError{"draft takes create, append, replay, list or delete"};
}

}  // namespace tsr::tool
