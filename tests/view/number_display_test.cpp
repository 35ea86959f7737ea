/*
 * Checks how a cell's text is shown as money, price or count in a given locale, and when it is
 * left as written. One table of cells with English and German results drives NumberDisplay::text
 * and also supplies input to the thread test. Formats, which takes a number and its least and most
 * decimals, is tested directly for rounding and grouping. The last test calls from 15 threads at
 * once and compares them with one thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <unicode/locid.h>

#include "core/view/number_display.h"

namespace tsr {
namespace {

const icu::Locale kEnglish("en_US");
const icu::Locale kGerman("de_DE");

// One cell with its expected text in both locales. Where the two are equal to the cell, it is
// passed through: percentages, dates, words, infinities and 1e999, which is too large for a
// double.
struct DisplayCase {
  const char* cell;
  NumberKind kind;
  const char* english;
  const char* german;
};

constexpr auto money = NumberKind::money;
constexpr auto price = NumberKind::price;
constexpr auto count = NumberKind::count;

// Built on the first call and kept, so both tests can hold references into it. Money shows two
// decimals and price two to four, but a small amount keeps its first digit: 0.0000123 becomes
// 0.00001 instead of 0.00. Money 2.675 becomes 2.68 although the nearest double lies just below
// it, so rounding the exact binary value would give 2.67.
const std::vector<DisplayCase>& displayCases() {
  static const std::vector<DisplayCase> cases = {
      {"$1234.5", money, "$1,234.50", "$1.234,50"},
      {"1234.5", money, "1,234.50", "1.234,50"},
      {"-$5", money, "-$5.00", "-$5,00"},
      {"$-5", money, "-$5.00", "-$5,00"},
      {"€12", money, "€12.00", "€12,00"},
      {"£0.125", money, "£0.13", "£0,13"},
      {"0.004", money, "0.004", "0,004"},
      {"-0.004", money, "-0.004", "-0,004"},
      {"0.0099", money, "0.01", "0,01"},
      {"0.00995", money, "0.01", "0,01"},
      {"0.0000123", money, "0.00001", "0,00001"},
      {"1e-20", money, "0.00000000000000000001", "0,00000000000000000001"},
      {"1e-25", money, "1e-25", "1e-25"},
      {"0", money, "0.00", "0,00"},
      {"-0", money, "0.00", "0,00"},
      {"-0.0001", money, "-0.0001", "-0,0001"},
      {"2.675", money, "2.68", "2,68"},
      {"1234567.891", money, "1,234,567.89", "1.234.567,89"},
      {"1.5", price, "1.50", "1,50"},
      {"1.23456", price, "1.2346", "1,2346"},
      {"0.00003", price, "0.00003", "0,00003"},
      {"0.00009999", price, "0.0001", "0,0001"},
      {"1234.5", price, "1,234.50", "1.234,50"},
      {"12", count, "12", "12"},
      {"12.50", count, "12.5", "12,5"},
      {"1,234", count, "1,234", "1.234"},
      {"1.5e3", count, "1,500", "1.500"},
      {"2.5e-3", count, "0.0025", "0,0025"},
      {"-3.25", count, "-3.25", "-3,25"},
      {"0.1234567890123456789", count, "0.123456789012346", "0,123456789012346"},
      {"12.5%", money, "12.5%", "12.5%"},
      {"12.5%", count, "12.5%", "12.5%"},
      {"2024-03-01", money, "2024-03-01", "2024-03-01"},
      {"word", price, "word", "word"},
      {"", money, "", ""},
      {"∞", money, "∞", "∞"},
      {"-∞", price, "-∞", "-∞"},
      {"1e999", count, "1e999", "1e999"},
      {"$1234.5", NumberKind::scientific, "$1234.5", "$1234.5"},
      {"1234.5", NumberKind::asWritten, "1234.5", "1234.5"},
  };
  return cases;
}

TEST(NumberDisplayTest, CellsInEnglishAndGerman) {
  for (const DisplayCase& c : displayCases()) {
    EXPECT_EQ(NumberDisplay::text(c.cell, c.kind, kEnglish), c.english)
        << c.cell << " as " << rawValue(c.kind);
    // German swaps the two separators but leaves the currency sign in front, after any minus:
    // -$5,00.
    EXPECT_EQ(NumberDisplay::text(c.cell, c.kind, kGerman), c.german)
        << c.cell << " as " << rawValue(c.kind);
  }
}

// 0.125 and 2.5 are exact in binary, so they are true halves: rounding to even would give 0.12 and
// 2.
TEST(NumberDisplayTest, FormatsRoundHalfUpAndGroup) {
  EXPECT_EQ(Formats::text(0.125, 2, 2, kEnglish), "0.13");
  EXPECT_EQ(Formats::text(2.5, 0, 0, kEnglish), "3");
  EXPECT_EQ(Formats::text(1234.0, 0, 4, kGerman), "1.234");
  // Spanish locale data by itself starts grouping at five digits; the expected text has the
  // separator at four.
  EXPECT_EQ(Formats::text(1234.5, 2, 2, icu::Locale("es_ES")), "1.234,50");
  EXPECT_EQ(Formats::text(1234567.0, 2, 4, kEnglish), "1,234,567.00");
  EXPECT_EQ(Formats::minusSign(kEnglish), "-");
  EXPECT_EQ(Formats::minusSign(kGerman), "-");
}

// Every thread sees what one thread sees, formatters made concurrently included.
TEST(NumberDisplayTest, FifteenThreadsAgreeWithOne) {
  const std::vector<icu::Locale> locales = {kEnglish, kGerman, icu::Locale("fr_CH"),
                                            icu::Locale("sv_SE"), icu::Locale("ar_EG")};
  std::vector<std::string> cells;
  for (const DisplayCase& c : displayCases()) cells.push_back(c.cell);
  // Adds 200 numbers from -9000 to about 18265, written with six decimals.
  for (int i = 0; i < 200; ++i) cells.push_back(std::to_string(i * 137.0123 - 9000));

  // Flattens locale, cell and kind into one list, so two results can be compared place by place.
  auto showAll = [&](const std::vector<icu::Locale>& order) {
    std::vector<std::string> shown;
    for (const icu::Locale& locale : order) {
      for (const std::string& cell : cells) {
        for (NumberKind kind : kAllNumberKinds) {
          shown.push_back(NumberDisplay::text(cell, kind, locale));
        }
      }
    }
    return shown;
  };

  // Sized before the threads start, so each one writes its own element and the vector does not
  // move under them.
  std::vector<std::vector<std::string>> results(15);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop changes it while the threads run; the
    // references stay valid until the joins below.
    threads.emplace_back([&, t] { results[t] = showAll(locales); });
  }
  for (std::thread& thread : threads) thread.join();
  // Runs after the joins, so within this test the threads are the first to ask for the formatters.
  const std::vector<std::string> alone = showAll(locales);
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace tsr
