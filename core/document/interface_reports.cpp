/*
 * Takes reports from the interface and passes them to telemetry, on the main actor. Most need
 * nothing else from the document. Column resizing also changes the stored layout, and scrolling
 * keeps a gesture state in the selection so that one gesture is not counted many times.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/document/document_model.h"
#include "core/foundation/app_events.h"

namespace tsr {

namespace {

// The lower bound for a resize: 10 becomes 24 and 300 stays 300, while NaN and both infinities
// become 24.
constexpr double kNarrowestColumn = 24;
// The end of a scroll gesture: this long after its last event.
constexpr double kScrollGestureSeconds = 1.0;

}  // namespace

void DocumentModel::noticeAlertShown(NoticeAlert alert) {
  assertOnMain();
  services_.telemetry->track("alert_shown", {{"alert", std::string(rawValue(alert))}});
}

void DocumentModel::noticeAlertDismissed(NoticeAlert alert) {
  assertOnMain();
  services_.telemetry->track("alert_dismissed", {{"alert", std::string(rawValue(alert))}});
}

void DocumentModel::resizeColumn(int64_t column, double width) {
  assertOnMain();
  // An infinite width would make the grid's layout infinite too.
  if (!columnLayout_.resize(column, std::isfinite(width) ? std::max(width, kNarrowestColumn)
                                                         : kNarrowestColumn)) {
    // The column does not exist, so no resize is reported.
    return;
  }
  services_.telemetry->track("column_resized", {});
}

void DocumentModel::contextMenuShown(ContextMenuArea area) {
  assertOnMain();
  services_.telemetry->track("context_menu_shown", {{"area", std::string(rawValue(area))}});
}

void DocumentModel::contextMenuChosen(ContextMenuItem item) {
  assertOnMain();
  services_.telemetry->track("context_menu_chosen", {{"item", std::string(rawValue(item))}});
}

void DocumentModel::gridScrolled(ScrollVia via) {
  assertOnMain();
  // Must be read before scrolled() below records this event; only an event that finds no gesture
  // running is tracked.
  if (!selection_.isScrolling())
    services_.telemetry->track("grid_scrolled", {{"via", std::string(rawValue(via))}});
  // The scheduled callback holds a weak pointer, so a pending timer does not keep a closed
  // document alive, and it does nothing once the document is gone.
  std::weak_ptr<DocumentModel> weak = weak_from_this();
  selection_.scrolled(services_.scheduler->schedule(kScrollGestureSeconds, [weak] {
    if (std::shared_ptr<DocumentModel> document = weak.lock()) document->selection_.scrollEnded();
  }));
}

void DocumentModel::dropRefused(DropRefusal reason) {
  assertOnMain();
  services_.telemetry->track("file_drop_refused", {{"reason", std::string(rawValue(reason))}});
}

void DocumentModel::errorAlertShown(const AppError& error, ErrorContext context) {
  assertOnMain();
  AppEvents::errorAlertShown(error, context, *services_.telemetry);
}

void DocumentModel::errorAlertDismissed(const AppError& error, ErrorContext context) {
  assertOnMain();
  AppEvents::errorAlertDismissed(error, context, *services_.telemetry);
}

}  // namespace tsr
