#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/telemetry_value.h"
#include "core/foundation/platform_error.h"

namespace tsr {

// The errno name of a value: Linux's symbolic name, or the value in decimal
// when it has none (0, negative, unknown).
std::string errnoName(int value);

// The one error type shown to users and sent to telemetry.
class AppError : public std::exception {
 public:
  enum class Kind {
    io,
    notEncodable,
    draftCorrupt,
    notIndexed,
    outOfRange,
    originalChanged,
    consentStale,
    originalMissing,
    unimplemented,
  };

  // What an outOfRange refusal is about. Each has its own user message, so a
  // refused edit names what is wrong; the code stays "out_of_range".
  enum class Refusal {
    outsideTable,
    notText,      // text that is not well-formed UTF-8
    ontoItself,   // a move to a place within the moved block
    noCount,      // a count below 1, or nothing to act on
    delimiter,    // a delimiter a file could not be read back with
  };

  static AppError io(std::string message, std::string cause);
  // The io error of a platform error: its description, its cause word. Every
  // io error built from a platform error is built here.
  static AppError io(const PlatformError& error);
  static AppError notEncodable(int64_t row, int64_t column);
  static AppError draftCorrupt(std::string text);
  static AppError notIndexed() { return AppError(Kind::notIndexed); }
  static AppError outOfRange(Refusal refusal = Refusal::outsideTable);
  static AppError originalChanged() { return AppError(Kind::originalChanged); }
  static AppError consentStale() { return AppError(Kind::consentStale); }
  static AppError originalMissing() { return AppError(Kind::originalMissing); }
  static AppError unimplemented() { return AppError(Kind::unimplemented); }

  Kind kind() const { return kind_; }
  std::string code() const;
  std::string userMessage() const;
  // The cause word of an io error; absent for every other case.
  std::optional<std::string> cause() const;
  // The io message or the draftCorrupt text; empty for other cases.
  const std::string& message() const { return message_; }
  int64_t row() const { return row_; }
  int64_t column() const { return column_; }
  // outsideTable for every case but outOfRange.
  Refusal refusal() const { return refusal_; }

  // "code" always; "cause" for io only. Never the io message.
  TelemetryProperties telemetryProperties() const;

  // The log form: case name with its payload, e.g.
  // io("no modification date", cause: "unknown"), notEncodable(row: 1, column: 2).
  std::string description() const;
  const char* what() const noexcept override { return what_.c_str(); }

  bool operator==(const AppError& other) const;

  // The cause word of any platform error (posix_ENOENT, cocoa_4, other_EACCES).
  static std::string cause(const PlatformError& error);
  // operation "_" errno name, e.g. write_EIO, open_150.
  static std::string cause(std::string_view operation, int errnoValue);

 private:
  explicit AppError(Kind kind);

  Kind kind_;
  std::string message_;
  std::string cause_;
  int64_t row_ = 0;
  int64_t column_ = 0;
  Refusal refusal_ = Refusal::outsideTable;
  std::string what_;
};

}  // namespace tsr
