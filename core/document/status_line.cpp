/*
 * Composes the status line's texts: the row count or phase, the draft's state, and the file's
 * encoding, delimiter and line ending. inPhase chooses the parts for a phase and receives the
 * draft text ready-made, in the form draftText builds. Row counts follow the given locale. The
 * clock and elapsed time helpers at the end stand apart and keep no state.
 */
#include "core/document/status_line.h"

#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>

#include "core/foundation/raw_value_table.h"

namespace tsr {
namespace {

constexpr std::string_view kDot = " \u00B7 ";
constexpr std::string_view kReading = "Reading\u2026";

constexpr RawValueTable<Dialect::Encoding::Value, 4> kEncodingTexts{{
    {Dialect::Encoding::utf8, "UTF-8"},
    {Dialect::Encoding::utf16LE, "UTF-16 LE"},
    {Dialect::Encoding::utf16BE, "UTF-16 BE"},
    {Dialect::Encoding::windows1252, "Windows-1252"},
}};

constexpr RawValueTable<uint8_t, 4> kDelimiterTexts{{
    {9, "tab"},
    {44, "comma"},
    {59, "semicolon"},
    {124, "pipe"},
}};

constexpr RawValueTable<Dialect::LineEnding::Value, 3> kLineEndingTexts{{
    {Dialect::LineEnding::lf, "LF"},
    {Dialect::LineEnding::crlf, "CRLF"},
    {Dialect::LineEnding::cr, "CR"},
}};

}  // namespace

std::string integerText(int64_t value, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString formatted =
      icu::number::NumberFormatter::withLocale(locale).formatInt(value, status).toString(status);
  // One check covers both ICU calls, since a failed status passes through the second. The number
  // then appears in plain digits without grouping.
  if (U_FAILURE(status)) return std::to_string(value);
  std::string text;
  formatted.toUTF8String(text);
  return text;
}

std::string StatusLine::rowsText(int64_t count, const icu::Locale& locale) {
  return integerText(count, locale) + (count == 1 ? " row" : " rows");
}

std::string StatusLine::dialectText(const Dialect& dialect) {
  std::string text(
      rawValueIn(kEncodingTexts, static_cast<Dialect::Encoding::Value>(dialect.encoding)));
  text += kDot;
  // A delimiter outside the table, such as a space, reads "other"; the encoding and line ending
  // lookups pass no such fallback.
  text += rawValueIn(kDelimiterTexts, dialect.delimiter, "other");
  text += kDot;
  text += rawValueIn(kLineEndingTexts, static_cast<Dialect::LineEnding::Value>(dialect.lineEnding));
  return text;
}

std::string StatusLine::draftText(const DraftFacts& facts, std::string_view time) {
  const std::string saved =
      "Draft saved " + std::string(time) + std::string(kDot) + "original untouched";
  // Tested first, so a result reads as saved even when it is also untitled or has no draft.
  if (facts.isResult) return saved;
  if (facts.isUntitled) {
    return std::string(facts.hasMinimumSize ? "New sheet" : "Pasted") + std::string(kDot) +
           "not saved to a file";
  }
  if (!facts.hasDraft) return "No changes";
  return saved;
}

StatusLine StatusLine::emptySheet() { return {"Empty sheet", "No changes", ""}; }

StatusLine StatusLine::inPhase(const DocumentPhase& phase, int64_t rowCount, const Dialect& dialect,
                               std::string draft, const icu::Locale& locale) {
  switch (phase.kind()) {
    case DocumentPhase::Case::loading:
      return {std::string(kReading), std::move(draft), ""};
    case DocumentPhase::Case::preview:
      // With 1,200 rows read and an English locale this gives "Reading… 1,200 rows so far".
      return {std::string(kReading) + " " + rowsText(rowCount, locale) + " so far",
              std::move(draft), dialectText(dialect)};
    case DocumentPhase::Case::indexed:
      return {rowsText(rowCount, locale), std::move(draft), dialectText(dialect)};
    case DocumentPhase::Case::failed:
      return {phase.error()->userMessage(), std::move(draft), ""};
  }
  return {std::string(kReading), std::move(draft), ""};
}

std::string clockText(Date date) {
  // floor goes to the earlier second before 1970 too: -0.5 becomes -1, where a bare cast would
  // give 0.
  const auto seconds = static_cast<time_t>(std::floor(date.unixSeconds()));
  tm local{};
  // The placeholder is as wide as a real time, five characters.
  if (localtime_r(&seconds, &local) == nullptr) return "--:--";
  char text[16];
  const size_t length = strftime(text, sizeof text, "%H:%M", &local);
  return std::string(text, length);
}

int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point since,
                            std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  // Whole seconds and the rest, both truncated toward zero, so that the sum
  // keeps millisecond precision however long the span.
  const auto span = duration_cast<nanoseconds>(now - since);
  // For 2.0015 s this is 2 and the rest is 1,500,000 ns; 2000.0 + 1.5 gives 2001.5, which llround
  // turns into 2002.
  const auto wholeSeconds = duration_cast<seconds>(span);
  const auto rest = span - wholeSeconds;
  const double milliseconds =
      static_cast<double>(wholeSeconds.count()) * 1000.0 + static_cast<double>(rest.count()) / 1e6;
  return std::llround(milliseconds);
}

int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point since) {
  return elapsedMilliseconds(since, std::chrono::steady_clock::now());
}

}  // namespace tsr
