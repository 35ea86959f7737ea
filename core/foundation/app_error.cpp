/*
 * Represents the application's failures as one value that can be read as a stable code, a sentence
 * for the user, a cause, telemetry properties or a descriptive text. The factories set a kind,
 * fill in the fields that kind uses and then render what_ again, since it is a stored copy of
 * description(). The static cause functions turn platform errors and errno values into short
 * strings, which the io kind carries.
 */
#include "core/foundation/app_error.h"

#include <cstring>

namespace tsr {

std::string errnoName(int value) {
  if (value > 0) {
    // The lookup gives null for a number it does not know, and the number itself is then used as
    // the name.
    if (const char* name = strerrorname_np(value)) return name;
  }
  return std::to_string(value);
}

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Renders with the detail fields still at their defaults. This is enough for kinds without
// details; a factory that sets a field afterwards must render again.
AppError::AppError(Kind kind) : kind_(kind) { what_ = description(); }

AppError AppError::io(std::string message, std::string cause) {
  AppError e(Kind::io);
  e.message_ = std::move(message);
  e.cause_ = std::move(cause);
  e.what_ = e.description();
  return e;
}

AppError AppError::io(const PlatformError& error) {
  // Picks the static overload that takes a PlatformError, not the member cause() that reads a
  // finished error.
  return io(error.localizedDescription, cause(error));
}

AppError AppError::notEncodable(int64_t row, int64_t column) {
  AppError e(Kind::notEncodable);
  // The position appears in the description and counts in comparisons, while the user's sentence
  // leaves it out.
  e.row_ = row;
  e.column_ = column;
  e.what_ = e.description();
  return e;
}

AppError AppError::outOfRange(Refusal refusal) {
  AppError e(Kind::outOfRange);
  e.refusal_ = refusal;
  e.what_ = e.description();
  return e;
}

AppError AppError::draftCorrupt(std::string text) {
  AppError e(Kind::draftCorrupt);
  // The text shares message_ with the io kind and appears only in the description; the user sees a
  // fixed sentence.
  e.message_ = std::move(text);
  e.what_ = e.description();
  return e;
}

std::string AppError::code() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind here. The return after the switch serves values outside the enumeration.
  switch (kind_) {
    case Kind::io: return "io";
    case Kind::notEncodable: return "not_encodable";
    case Kind::draftCorrupt: return "draft_corrupt";
    case Kind::notIndexed: return "not_indexed";
    case Kind::outOfRange: return "out_of_range";
    case Kind::originalChanged: return "original_changed";
    case Kind::consentStale: return "consent_stale";
    case Kind::originalMissing: return "original_missing";
    case Kind::unimplemented: return "unimplemented";
  }
  return "io";
}

std::string AppError::userMessage() const {
  switch (kind_) {
    case Kind::io: return "The file could not be read or written. Try again.";
    case Kind::notEncodable:
      return "Some edited text cannot be stored in this file's encoding. Nothing was written.";
    case Kind::draftCorrupt: return "The saved draft could not be read.";
    case Kind::notIndexed: return "The file is still loading. Try again when it has finished.";
    // The refusal chooses the sentence for this kind alone; the return after the inner switch
    // falls back to the outsideTable wording.
    case Kind::outOfRange:
      switch (refusal_) {
        case Refusal::outsideTable: return "That cell is outside the table.";
        case Refusal::notText: return "That text is not valid UTF-8. Nothing was changed.";
        case Refusal::ontoItself:
          return "Rows or columns cannot be moved onto themselves. Nothing was changed.";
        case Refusal::noCount: return "The count must be at least 1. Nothing was changed.";
        case Refusal::delimiter:
          return "A file cannot be read back with that delimiter. Use a comma, semicolon, tab or "
                 "pipe.";
      }
      return "That cell is outside the table.";
    case Kind::originalChanged:
      return "The file changed on disk after you reviewed the changes. Nothing was replaced.";
    case Kind::consentStale: return "The changes are not the ones you reviewed. Review them again.";
    case Kind::originalMissing: return "The original file is missing. Its draft is kept.";
    case Kind::unimplemented: return "This is not built yet.";
  }
  return {};
}

std::optional<std::string> AppError::cause() const {
  // Only io errors have a cause, so an absent value differs from an io error whose cause text is
  // empty.
  if (kind_ != Kind::io) return std::nullopt;
  return cause_;
}

TelemetryProperties AppError::telemetryProperties() const {
  TelemetryProperties properties{{"code", code()}};
  // Only the code and the cause are put in; message_, the row and the column stay out.
  if (kind_ == Kind::io) properties.emplace("cause", cause_);
  return properties;
}

std::string AppError::description() const {
  switch (kind_) {
    // For message a and cause b this gives io("a", cause: "b").
    case Kind::io: return "io(" + quoted(message_) + ", cause: " + quoted(cause_) + ")";
    case Kind::notEncodable:
      return "notEncodable(row: " + std::to_string(row_) + ", column: " + std::to_string(column_) +
             ")";
    case Kind::draftCorrupt: return "draftCorrupt(" + quoted(message_) + ")";
    case Kind::notIndexed: return "notIndexed";
    case Kind::outOfRange:
      switch (refusal_) {
        // The plain cell refusal has no suffix, while the others name themselves in brackets.
        case Refusal::outsideTable: return "outOfRange";
        case Refusal::notText: return "outOfRange(notText)";
        case Refusal::ontoItself: return "outOfRange(ontoItself)";
        case Refusal::noCount: return "outOfRange(noCount)";
        case Refusal::delimiter: return "outOfRange(delimiter)";
      }
      return "outOfRange";
    case Kind::originalChanged: return "originalChanged";
    case Kind::consentStale: return "consentStale";
    case Kind::originalMissing: return "originalMissing";
    case Kind::unimplemented: return "unimplemented";
  }
  return {};
}

bool AppError::operator==(const AppError& other) const {
  // Compares every field whatever the kind, which works because the factories leave the fields
  // they do not use at their defaults. what_ is left out, as it is derived from these.
  return kind_ == other.kind_ && message_ == other.message_ && cause_ == other.cause_ &&
         row_ == other.row_ && column_ == other.column_ && refusal_ == other.refusal_;
}

// The prefix names the error's domain and the rest its code. A POSIX error ENOENT gives
// posix_ENOENT; a Cocoa error 513 gives cocoa_513, or cocoa_EACCES when its underlying error is
// POSIX EACCES.
std::string AppError::cause(const PlatformError& error) {
  if (error.domain == PlatformError::kPOSIXDomain) {
    return "posix_" + errnoName(static_cast<int>(error.code));
  }
  std::string prefix = error.domain == PlatformError::kCocoaDomain ? "cocoa" : "other";
  // Only the directly underlying error is looked at; one nested deeper does not change the result.
  if (error.underlying && error.underlying->domain == PlatformError::kPOSIXDomain) {
    return prefix + "_" + errnoName(static_cast<int>(error.underlying->code));
  }
  return prefix + "_" + std::to_string(error.code);
}

std::string AppError::cause(std::string_view operation, int errnoValue) {
  // For example, operation open with EACCES gives open_EACCES.
  return std::string(operation) + "_" + errnoName(errnoValue);
}

}  // namespace tsr
