#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/csv/csv_table.h"
#include "core/drafts/edit.h"
#include "core/foundation/json.h"

namespace tsr {

// A journal line that does not decode: a missing key, a wrong type, malformed
// JSON, or one of the fixed data errors ("a layout", "a range", "a run",
// "unknown operation") for the key that carries it.
class JournalDecodeError : public std::exception {
 public:
  JournalDecodeError(std::string key, std::string description);

  const std::string& key() const { return key_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string key_;
  std::string description_;
  std::string what_;
};

// One decoded journal line: the edit, and for a headerRow line the header
// layout under which it was made.
struct JournalLine {
  Edit edit;
  std::optional<HeaderLayout> layout;

  // One line's text (its line feed may be there or not). Throws
  // JournalDecodeError.
  static JournalLine decode(std::string_view text);
  static JournalLine fromJson(const Json& object);

  bool operator==(const JournalLine&) const = default;
};

// The writers: each returns one whole line, line feed included, written byte
// for byte in the fixed key order, so that every build writes the same text.
std::string journalLine(const Edit& edit);
std::string journalLine(const Operation& operation);
std::string journalLine(const Edit& edit, const HeaderLayout& layout);

// The string form of a line: only the control bytes, the quote and the
// backslash are escaped; the slash and every byte from 0x80 up stay raw.
void appendJSONString(std::string_view text, std::string& out);
// R ,"column": C ,"values":[ lines ]
void appendBlock(int64_t row, int64_t column, const CellLines& values, std::string& out);
void appendRun(const RestoredRun& run, std::string& out);

// The decoders of the parts of a line; each throws JournalDecodeError.
Edit decodeEdit(const Json& object);
Operation decodeOperation(const Json& object);
CellBlock decodeCellBlock(const Json& object);
RestoredRun decodeRun(const Json& object);

// The generic encoder's form of an operation, which the journal does not use.
OrderedJson operationJson(const Operation& operation);

}  // namespace tsr
