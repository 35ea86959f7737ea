#pragma once

#include <exception>

#include "core/foundation/error_context.h"
#include "core/foundation/telemetry.h"
#include "core/foundation/platform_error.h"

// The host's fixed events around error alerts and new sheets; each function
// makes exactly one track call.
namespace tsr::AppEvents {

// "error_alert_shown": the error's AppError telemetry properties plus
// "context". An error that is not an AppError counts as an io error whose
// cause is AppError::cause of it.
void errorAlertShown(const std::exception& error, ErrorContext context, Telemetry& telemetry);
void errorAlertShown(const PlatformError& error, ErrorContext context, Telemetry& telemetry);
// "error_alert_dismissed", with the same properties.
void errorAlertDismissed(const std::exception& error, ErrorContext context, Telemetry& telemetry);
void errorAlertDismissed(const PlatformError& error, ErrorContext context, Telemetry& telemetry);
// "new_sheet_created" with "took_empty_window".
void newSheetCreated(bool tookEmptyWindow, Telemetry& telemetry);

}  // namespace tsr::AppEvents
