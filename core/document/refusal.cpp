/*
 * Turns a refused operation into a log line, a telemetry event and a status message. The log and
 * the event carry the short reason code, while the user sees a sentence. That sentence is the
 * caller's own message if it gave one, else the standard text looked up by reason.
 */
#include <string>

#include "core/document/document_model.h"
#include "core/foundation/log.h"

namespace tsr {

void DocumentModel::refuse(std::string_view op, std::string_view reason,
                           std::optional<std::string> message) {
  assertOnMain();
  Log::logg("DocumentModel: a " + std::string(op) + " was refused: " + std::string(reason));
  services_.telemetry->track("op_refused",
                             {{"op", std::string(op)}, {"reason", std::string(reason)}});
  std::string text = message ? std::move(*message) : refusalMessage(op, reason);
  host_.status(StatusMessage{std::move(text), StatusKind::refused});
}

std::string DocumentModel::refusalMessage(std::string_view op, std::string_view reason) {
  // Handled ahead of the table because its wording depends on the operation as well as the reason.
  if (reason == "view_active") {
    return op == "header_row" ? "Remove the sort and filter chips to choose a header row."
                              : "Remove the sort and filter chips to change the row order.";
  }
  struct Text {
    std::string_view reason;
    const char* text;
  };
  // Texts are matched by reason alone, so each must read correctly for whichever operation gives
  // that reason.
  static constexpr Text kTexts[] = {
      {"last_row", "A sheet keeps at least one row."},
      {"last_column", "A sheet keeps at least one column."},
      {"rows_edited", "Save or undo the row edits above this row to choose it as the header."},
      {"columns_edited", "Save or undo the column edits to choose a header row."},
      {"untitled", "Save the sheet as a file to choose a header row."},
      {"not_indexed", "The file is still loading. Try again when it has loaded."},
      {"not_number", "Only a number column shows money, prices or counts."},
      {"saving", "A save is running. Try again when it ends."},
      {"too_large", "That selection is too large. Select up to 1,000,000 cells."},
  };
  for (const Text& entry : kTexts) {
    if (entry.reason == reason) return entry.text;
  }
  // An unlisted reason still gets a sentence, so the status is not blank.
  return "That cannot be done now.";
}

}  // namespace tsr
