#pragma once

#include <exception>

#include "core/foundation/app_error.h"
#include "core/foundation/error_context.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/platform_error.h"

namespace tsr {

// The one way any error becomes an AppError: an AppError stays as it is, any
// other error is an io error with its description as message and
// AppError::cause of it (a system error keeps its domain and code; anything
// else is a plain error of its own kind, code 1).
AppError asAppError(const std::exception& error);
AppError asAppError(const PlatformError& error);
// What a catch-all or a finished task holds; an empty pointer or a thrown
// value that is no exception counts as a plain error too.
AppError asAppError(std::exception_ptr error);

}  // namespace tsr

// The host's fixed events around error alerts and new sheets; each function
// makes exactly one track call.
namespace tsr::AppEvents {

// "error_alert_shown": the telemetry properties of asAppError(error) plus
// "context".
void errorAlertShown(const std::exception& error, ErrorContext context, Telemetry& telemetry);
void errorAlertShown(const PlatformError& error, ErrorContext context, Telemetry& telemetry);
// "error_alert_dismissed", with the same properties.
void errorAlertDismissed(const std::exception& error, ErrorContext context, Telemetry& telemetry);
void errorAlertDismissed(const PlatformError& error, ErrorContext context, Telemetry& telemetry);
// "new_sheet_created" with "took_empty_window".
void newSheetCreated(bool tookEmptyWindow, Telemetry& telemetry);

}  // namespace tsr::AppEvents
