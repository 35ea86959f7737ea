/*
 * Turns whatever was thrown or reported into an AppError and reports it to telemetry as an alert
 * event. An AppError passes through unchanged and all else ends in AppError::io; the exception_ptr
 * overload rethrows to recover the type, then hands over to the other two. The alert functions
 * convert first and leave the single track call to trackAlert. Nothing is kept between calls.
 */
#include "core/foundation/app_events.h"

#include <string>
#include <system_error>

#include "core/foundation/app_error.h"

namespace tsr {

namespace {

// A system error keeps its domain and code; any other exception is a plain
// error of its own kind, code 1, as a bridged error value without a code is.
PlatformError platformError(const std::exception& error) {
  // The cast goes by the dynamic type, so a class derived from std::system_error, such as
  // std::filesystem::filesystem_error, keeps its code too.
  if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
    return PlatformError::from(systemError->code());
  }
  return PlatformError{"tsr.exception", 1, error.what(), nullptr};
}

}  // namespace

AppError asAppError(const std::exception& error) {
  // Must come before the io conversion, or an error such as consentStale would lose its kind.
  if (const auto* appError = dynamic_cast<const AppError*>(&error)) return *appError;
  return AppError::io(error.what(), AppError::cause(platformError(error)));
}

AppError asAppError(const PlatformError& error) { return AppError::io(error); }

AppError asAppError(std::exception_ptr error) {
  const PlatformError unknown{"tsr.exception", 1, "unknown error", nullptr};
  // Rethrowing a null exception_ptr is undefined, so null is answered before the try.
  if (!error) return asAppError(unknown);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return asAppError(e);
  } catch (const PlatformError& e) {
    return asAppError(e);
  } catch (...) {
    return asAppError(unknown);
  }
}

}  // namespace tsr

namespace tsr::AppEvents {

namespace {

void trackAlert(const char* event, const AppError& error, ErrorContext context,
                Telemetry& telemetry) {
  TelemetryProperties properties = error.telemetryProperties();
  // Replaces a "context" the error's properties might already hold, so the caller's value wins.
  properties.insert_or_assign("context", std::string(rawValue(context)));
  telemetry.track(event, properties);
}

}  // namespace

void errorAlertShown(const std::exception& error, ErrorContext context, Telemetry& telemetry) {
  trackAlert("error_alert_shown", asAppError(error), context, telemetry);
}

void errorAlertShown(const PlatformError& error, ErrorContext context, Telemetry& telemetry) {
  trackAlert("error_alert_shown", asAppError(error), context, telemetry);
}

void errorAlertDismissed(const std::exception& error, ErrorContext context,
                         Telemetry& telemetry) {
  trackAlert("error_alert_dismissed", asAppError(error), context, telemetry);
}

void errorAlertDismissed(const PlatformError& error, ErrorContext context,
                         Telemetry& telemetry) {
  trackAlert("error_alert_dismissed", asAppError(error), context, telemetry);
}

void newSheetCreated(bool tookEmptyWindow, Telemetry& telemetry) {
  telemetry.track("new_sheet_created", {{"took_empty_window", tookEmptyWindow}});
}

}  // namespace tsr::AppEvents
