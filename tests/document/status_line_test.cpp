/*
 * Pins down the exact wording of a document's status line and the results of the helpers for
 * numbers, clock time and elapsed time. The row, dialect and draft texts are checked alone, and
 * then inPhase is checked for which of them it shows in each phase. The locale changes the digit
 * grouping only; the words stay English. The clock test alters the time zone of the whole process
 * and therefore goes through ZoneScope, which puts the old one back.
 */
#include "core/document/status_line.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tsr {
namespace {

const icu::Locale kEnglish("en_US");
const icu::Locale kGerman("de_DE");

TEST(StatusLineTest, RowsTextGroupsInTheLocaleAndCountsOneRowApart) {
  struct Case {
    int64_t count;
    const char* english;
    const char* german;
  };
  // Only exactly 1 takes the singular; 0 and -1 are plural. 999 needs no group mark, while 1234
  // gets a comma or a point depending on the locale.
  constexpr std::array<Case, 7> cases{{
      {0, "0 rows", "0 rows"},
      {1, "1 row", "1 row"},
      {2, "2 rows", "2 rows"},
      {999, "999 rows", "999 rows"},
      {1234, "1,234 rows", "1.234 rows"},
      {1234567, "1,234,567 rows", "1.234.567 rows"},
      {-1, "-1 rows", "-1 rows"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(StatusLine::rowsText(c.count, kEnglish), c.english) << c.count;
    EXPECT_EQ(StatusLine::rowsText(c.count, kGerman), c.german) << c.count;
  }
}

TEST(StatusLineTest, DialectTextNamesEncodingDelimiterAndLineEnding) {
  using E = Dialect::Encoding;
  using L = Dialect::LineEnding;
  struct Case {
    E encoding;
    uint8_t delimiter;
    L lineEnding;
    const char* text;
  };
  // Comma, tab, semicolon and pipe have names of their own; the colon and the zero byte have none
  // and read as "other".
  constexpr std::array<Case, 6> cases{{
      {E::utf8, ',', L::crlf, "UTF-8 \u00B7 comma \u00B7 CRLF"},
      {E::windows1252, ':', L::lf, "Windows-1252 \u00B7 other \u00B7 LF"},
      {E::utf16LE, '\t', L::cr, "UTF-16 LE \u00B7 tab \u00B7 CR"},
      {E::utf16BE, ';', L::lf, "UTF-16 BE \u00B7 semicolon \u00B7 LF"},
      {E::utf8, '|', L::lf, "UTF-8 \u00B7 pipe \u00B7 LF"},
      {E::utf8, 0, L::lf, "UTF-8 \u00B7 other \u00B7 LF"},
  }};
  for (const Case& c : cases) {
    // The byte-order mark, quote and flags never show.
    const Dialect plain(c.encoding, false, c.delimiter, '"', c.lineEnding, true, false);
    const Dialect other(c.encoding, true, c.delimiter, '\'', c.lineEnding, false, true);
    EXPECT_EQ(StatusLine::dialectText(plain), c.text);
    EXPECT_EQ(StatusLine::dialectText(other), c.text);
  }
}

TEST(StatusLineTest, DraftTextFollowsResultUntitledAndDraftInThatOrder) {
  using F = StatusLine::DraftFacts;
  const std::string saved = "Draft saved 14:05 \u00B7 original untouched";
  struct Case {
    F facts;
    std::string text;
  };
  // A result wins over the other facts, and an untitled sheet wins over its draft. Only after
  // these does hasDraft choose between the saved text and "No changes". For an untitled sheet,
  // hasMinimumSize picks "New sheet" over "Pasted".
  const std::array<Case, 7> cases{{
      {F{true, true, false, false}, saved},  // a result says saved before anything is written
      {F{true, false, false, true}, saved},
      {F{false, true, false, false}, "Pasted \u00B7 not saved to a file"},
      {F{false, true, false, true}, "Pasted \u00B7 not saved to a file"},
      {F{false, true, true, true}, "New sheet \u00B7 not saved to a file"},
      {F{false, false, false, false}, "No changes"},
      {F{false, false, false, true}, saved},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(StatusLine::draftText(c.facts, "14:05"), c.text)
        << c.facts.isResult << c.facts.isUntitled << c.facts.hasMinimumSize << c.facts.hasDraft;
  }
}

TEST(StatusLineTest, EachPhaseShowsItsRowsAndDialectTexts) {
  const Dialect dialect(Dialect::Encoding::utf8, false, ',', '"', Dialect::LineEnding::crlf, true,
                        false);
  const std::string dialectText = "UTF-8 \u00B7 comma \u00B7 CRLF";
  struct Case {
    DocumentPhase phase;
    const char* rows;
    std::string dialect;
  };
  // Each case is given 1,500 rows and the dialect, but only preview and indexed show them; loading
  // and failed leave both out.
  const std::array<Case, 4> cases{{
      {DocumentPhase::loading(), "Reading\u2026", ""},
      {DocumentPhase::preview(), "Reading\u2026 1,500 rows so far", dialectText},
      {DocumentPhase::indexed(), "1,500 rows", dialectText},
      {DocumentPhase::failed(AppError::io("gone", "posix_ENOENT")),
       "The file could not be read or written. Try again.", ""},
  }};
  for (const Case& c : cases) {
    const StatusLine line = StatusLine::inPhase(c.phase, 1500, dialect, "No changes", kEnglish);
    EXPECT_EQ(line, (StatusLine{c.rows, "No changes", c.dialect})) << c.rows;
  }
  EXPECT_EQ(StatusLine::inPhase(DocumentPhase::preview(), 1, dialect, "", kGerman).rows,
            "Reading\u2026 1 row so far");
  EXPECT_EQ(StatusLine::emptySheet(), (StatusLine{"Empty sheet", "No changes", ""}));
}

TEST(StatusLineTest, AFailedPhaseShowsTheUserMessageOfEachError) {
  struct Case {
    AppError error;
    const char* rows;
  };
  const std::array<Case, 9> cases{{
      {AppError::io("x", "y"), "The file could not be read or written. Try again."},
      {AppError::notEncodable(1, 2),
       "Some edited text cannot be stored in this file's encoding. Nothing was written."},
      {AppError::draftCorrupt("line 2"), "The saved draft could not be read."},
      {AppError::notIndexed(), "The file is still loading. Try again when it has finished."},
      {AppError::outOfRange(), "That cell is outside the table."},
      {AppError::originalChanged(),
       "The file changed on disk after you reviewed the changes. Nothing was replaced."},
      {AppError::consentStale(), "The changes are not the ones you reviewed. Review them again."},
      {AppError::originalMissing(), "The original file is missing. Its draft is kept."},
      {AppError::unimplemented(), "This is not built yet."},
  }};
  for (const Case& c : cases) {
    const StatusLine line =
        StatusLine::inPhase(DocumentPhase::failed(c.error), 7, Dialect(), "No changes", kEnglish);
    EXPECT_EQ(line, (StatusLine{c.rows, "No changes", ""})) << c.error.code();
  }
}

TEST(StatusLineTest, IntegerTextGroupsInTheLocale) {
  EXPECT_EQ(integerText(1000000, kEnglish), "1,000,000");
  EXPECT_EQ(integerText(1000000, kGerman), "1.000.000");
  EXPECT_EQ(integerText(-12345, kGerman), "-12.345");
}

// Restores the time zone a test changed.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library takes up a changed TZ at tzset; without the call, local times could still be
    // worked out in the former zone.
    tzset();
  }
  ~ZoneScope() {
    // If no value was found at the start, the variable is removed again, since it was not there
    // before the test.
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(ClockTextTest, HoursAndMinutesInTheCurrentZone) {
  // 2024-01-15 09:05:59.9 UTC; Berlin is an hour ahead in winter.
  const Date date = Date::fromUnix(1705309559.9);
  struct Case {
    const char* zone;
    const char* text;
  };
  // Seconds are cut off, not rounded: 59.9 seconds past 09:05 still read 09:05, not 09:06. New
  // York is five hours behind UTC on this date.
  constexpr std::array<Case, 3> cases{{
      {"UTC", "09:05"},
      {"Europe/Berlin", "10:05"},
      {"America/New_York", "04:05"},
  }};
  for (const Case& c : cases) {
    // Each pass ends its scope, so the original zone is back before the next one is set.
    ZoneScope zone(c.zone);
    EXPECT_EQ(clockText(date), c.text) << c.zone;
  }
  ZoneScope zone("UTC");
  EXPECT_EQ(clockText(Date::fromUnix(1705276800)), "00:00");  // midnight
  EXPECT_EQ(clockText(Date::fromUnix(1705363199)), "23:59");  // a second before the next
}

TEST(ElapsedMillisecondsTest, RoundsToNearestWithHalvesAwayFromZero) {
  using std::chrono::hours;
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    nanoseconds span;
    int64_t milliseconds;
  };
  // Rounding happens once, from the full nanoseconds: 1,499,900 ns is 1.4999 ms and gives 1, while
  // rounding to microseconds first would make 1,500 and then 2. Rounding halves to even would turn
  // 2.5 ms into 2, so that case and its negative tell the two rules apart.
  const std::array<Case, 9> cases{{
      {nanoseconds(0), 0},
      {nanoseconds(1'499'900), 1},
      {nanoseconds(1'500'000), 2},
      {nanoseconds(2'500'000), 3},
      {nanoseconds(-1'500'000), -2},
      {nanoseconds(-2'500'000), -3},
      {nanoseconds(499'999), 0},
      {seconds(3) + microseconds(500), 3001},
      // A long span keeps its half millisecond.
      {hours(24 * 365) + microseconds(500), int64_t{365} * 24 * 3600 * 1000 + 1},
  }};
  const auto start = std::chrono::steady_clock::time_point(hours(1000));
  for (const Case& c : cases) {
    EXPECT_EQ(elapsedMilliseconds(start, start + c.span), c.milliseconds) << c.span.count();
  }
  // Without an end argument the span runs to the present moment. The clock moves on between the
  // two readings, so only a lower bound can be checked.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GE(elapsedMilliseconds(now - seconds(2)), 2000);
}

}  // namespace
}  // namespace tsr
