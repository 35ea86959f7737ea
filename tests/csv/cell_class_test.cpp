/*
 * Checks how the bytes of one CSV cell are classified as blank, number, date, boolean, missing
 * marker, ISO currency code or plain text. A table pairs each cell and its encoding with a Want,
 * which builds the expected CellClass through chained calls; describe turns both sides into text
 * for the comparison. Separate tests cover display widths, date keys, the date order of a locale,
 * currency raw values and first use from several threads.
 */
#include "core/csv/cell_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tsr {
namespace {

// Gives keys a text form that can be compared: NaN equals NaN, which it would not as a double, and
// negative zero differs from zero. Seventeen significant digits are enough to tell any two doubles
// apart.
std::string showDouble(double v) {
  if (std::isnan(v)) return "nan";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return std::string(std::signbit(v) && v == 0 ? "-" : "") + buffer;
}

// Every field, so that a case shows all that differs at once.
std::string describe(const CellClass& c) {
  std::string s;
  // Flags appear only when set, which keeps a failure message down to what matters; values are
  // always written.
  auto flag = [&](const char* name, bool on) { if (on) s += std::string(name) + " "; };
  auto value = [&](const char* name, const std::string& v) { s += std::string(name) + "=" + v + " "; };
  flag("blank", c.blank);
  flag("number", c.number);
  flag("percent", c.percent);
  flag("missing", c.missing);
  value("key", showDouble(c.key));
  value("decimals", std::to_string(c.decimals));
  flag("date", c.date);
  flag("dayMonthForm", c.dayMonthForm);
  flag("dayMonthFits", c.dayMonthFits);
  flag("monthDayFits", c.monthDayFits);
  value("dateKey", showDouble(c.dateKey));
  value("dayMonthKey", showDouble(c.dayMonthKey));
  value("monthDayKey", showDouble(c.monthDayKey));
  // Three states: a cell that is no boolean must not look the same as one that says false.
  value("boolean", c.boolean ? (*c.boolean ? "true" : "false") : "absent");
  flag("exponent", c.exponent);
  flag("fraction", c.fraction);
  value("digits", std::to_string(c.digits));
  value("currency", std::to_string(static_cast<int>(c.currency)));
  flag("isoCode", c.isoCode);
  value("widths", std::to_string(c.integerWidth) + "." + std::to_string(c.fractionWidth));
  return s;
}

// Builds the expected classification of a case from a non-blank text cell.
struct Want {
  CellClass c;
  // Left as it is, a Want stands for plain text: not blank, and nothing else recognised. The table
  // uses that for each cell that must be rejected as a number, date or marker.
  Want() { c.blank = false; }
  static Want blank() {
    Want w;
    w.c.blank = true;
    return w;
  }
  // digits leaves out leading zeros but counts trailing ones: "0.5" has 1, "0.000" has 0 and
  // "1,234.50" has 6. integerWidth counts the characters before the decimal point, with sign,
  // currency symbol and grouping commas, so "-12" takes 3 and "1,234" takes 5.
  static Want number(double key, int64_t digits, int64_t integerWidth) {
    Want w;
    w.c.number = true;
    w.c.key = key;
    w.c.digits = digits;
    w.c.integerWidth = integerWidth;
    return w;
  }
  // fractionWidth leaves out the point but includes a trailing percent sign: "12.5%" has 1 decimal
  // and a fraction width of 2. Without a fraction the sign counts in integerWidth, so "12%" takes
  // 3 there.
  Want& fraction(int64_t decimals, int64_t fractionWidth) {
    c.fraction = true;
    c.decimals = decimals;
    c.fractionWidth = fractionWidth;
    return *this;
  }
  // A negative exponent adds decimals and a positive one never takes them below zero: "-1.5e-3"
  // has 1 + 3 = 4, "1e5" has 0. The exponent's characters count in the fraction width, so "e5"
  // takes 2. Called after fraction, it overwrites both values, so it must be given the final ones.
  Want& exponent(int64_t decimals, int64_t fractionWidth) {
    c.exponent = true;
    c.decimals = decimals;
    c.fractionWidth = fractionWidth;
    return *this;
  }
  Want& percent() { c.percent = true; return *this; }
  Want& currency(CurrencySymbol s) { c.currency = s; return *this; }
  Want& missing() { c.missing = true; return *this; }
  Want& boolean(bool b) { c.boolean = b; return *this; }
  Want& isoCode() { c.isoCode = true; return *this; }
  // Keys are the digits of year, month, day, hour, minute and second in a row, so they sort in
  // time order. 2024-03-05T10:04 becomes 20240305100400, with zero seconds, well within the whole
  // numbers a double holds exactly.
  Want& date(double key) { c.date = true; c.dateKey = key; return *this; }
  // A NaN key means that this reading is no real date, and the matching fits flag follows from it.
  // "25/03/2024" has a day-month key only, since there is no month 25. The date flag stays off,
  // because the text alone does not settle the order.
  Want& dayMonth(double dayMonthKey, double monthDayKey) {
    c.dayMonthForm = true;
    c.dayMonthFits = !std::isnan(dayMonthKey);
    c.monthDayFits = !std::isnan(monthDayKey);
    c.dayMonthKey = dayMonthKey;
    c.monthDayKey = monthDayKey;
    return *this;
  }
};

struct Case {
  std::string cell;
  // Chooses how the bytes are read: 0x80 is the euro sign in Windows-1252 but is not valid on its
  // own in UTF-8.
  bool windows1252;
  Want want;
};

constexpr double kNaN = CellClass::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kDollar = CurrencySymbol::dollar;
constexpr auto kEuro = CurrencySymbol::euro;
constexpr auto kPound = CurrencySymbol::pound;
const std::string kEuroSign = "\xE2\x82\xAC", kPoundSign = "\xC2\xA3", kInfinitySign = "\xE2\x88\x9E";

// Neighbouring rows mark the limits of a rule. A plain integer of 15 digits is a number and one of
// 16 is text, yet 16 digits before a fraction pass. "1e-400" underflows to the number 0, while
// "1e400" is text. "-0" expects a key of positive zero. "31.04.2024" fits neither order, so it
// loses the day-month form as well.
std::vector<Case> cases() {
  return {
      {"", false, Want::blank()},
      {"   ", false, Want::blank()},
      {" \t ", true, Want::blank()},
      // Numbers and their widths.
      {"  12  ", false, Want::number(12, 2, 2)},
      {"\t-12\t", false, Want::number(-12, 2, 3)},
      {"0", false, Want::number(0, 0, 1)},
      {"0.5", false, Want::number(0.5, 1, 1).fraction(1, 1)},
      {"0.000", false, Want::number(0, 0, 1).fraction(3, 3)},
      {"1,234.50", false, Want::number(1234.5, 6, 5).fraction(2, 2)},
      {"1,234", false, Want::number(1234, 4, 5)},
      {"123,456,789", false, Want::number(123456789, 9, 11)},
      {"-1.5e-3", false, Want::number(-0.0015, 2, 2).fraction(4, 4).exponent(4, 4)},
      {"1e5", false, Want::number(100000, 1, 1).exponent(0, 2)},
      {"1E+2", false, Want::number(100, 1, 1).exponent(0, 3)},
      {"1e-400", false, Want::number(0, 1, 1).exponent(400, 5)},
      {"-0", false, Want::number(0, 0, 2)},
      {"-0.0", false, Want::number(0, 0, 2).fraction(1, 1)},
      {"123456789012345", false, Want::number(123456789012345, 15, 15)},
      {"1234567890123456.7", false, Want::number(1234567890123456.7, 17, 16).fraction(1, 1)},
      {"1,234,567,890,123,456.5", false, Want::number(1234567890123456.5, 17, 21).fraction(1, 1)},
      {"12345678901234567890.5", false, Want::number(12345678901234567890.5, 21, 20).fraction(1, 1)},
      {"0.1234567890123456789", false, Want::number(0.1234567890123456789, 19, 1).fraction(19, 19)},
      {"12", true, Want::number(12, 2, 2)},
      // Percent.
      {"12%", false, Want::number(12, 2, 3).percent()},
      {"12.5%", false, Want::number(12.5, 3, 2).fraction(1, 2).percent()},
      {"-3%", false, Want::number(-3, 1, 3).percent()},
      {"%", false, Want()},
      {"12%%", false, Want()},
      // Currency, in both encodings.
      {"$12", false, Want::number(12, 2, 3).currency(kDollar)},
      {"-$5", false, Want::number(-5, 1, 3).currency(kDollar)},
      {"$-5", false, Want::number(-5, 1, 3).currency(kDollar)},
      {"-$0", false, Want::number(0, 0, 3).currency(kDollar)},
      {"$1,234.5", false, Want::number(1234.5, 5, 6).fraction(1, 1).currency(kDollar)},
      {kEuroSign + "5", false, Want::number(5, 1, 2).currency(kEuro)},
      {"-" + kEuroSign + "5", false, Want::number(-5, 1, 3).currency(kEuro)},
      {kPoundSign + "5", false, Want::number(5, 1, 2).currency(kPound)},
      {"\x80" "5", true, Want::number(5, 1, 2).currency(kEuro)},
      {"\xA3" "5", true, Want::number(5, 1, 2).currency(kPound)},
      {"-\x80" "5", true, Want::number(-5, 1, 3).currency(kEuro)},
      {"\x80" "5", false, Want()},
      {kEuroSign + "5", true, Want()},
      {"$12%", false, Want()},
      {"-$-5", false, Want()},
      {"$", false, Want()},
      {"$abc", false, Want()},
      {kPoundSign, false, Want()},
      {"\xA3", true, Want()},
      // Not numbers.
      {"1,23", false, Want()},
      {"1234,567", false, Want()},
      {"1,234e3", false, Want()},
      {"0,123", false, Want()},
      {"1,", false, Want()},
      {"12.", false, Want()},
      {".5", false, Want()},
      {"007", false, Want()},
      {"1234567890123456", false, Want()},
      {"1e400", false, Want()},
      {"1e", false, Want()},
      {"+5", false, Want()},
      {"12abc", false, Want()},
      // Infinities and missing markers.
      {kInfinitySign, false, Want::number(kInf, 0, 0)},
      {"+" + kInfinitySign, false, Want::number(kInf, 0, 0)},
      {"-" + kInfinitySign, false, Want::number(-kInf, 0, 0)},
      {"-", false, Want().missing()},
      {"--", false, Want().missing()},
      {"---", false, Want()},
      {"\xE2\x80\x93", false, Want().missing()},
      {"\xE2\x80\x94", false, Want().missing()},
      {"\x96", true, Want().missing()},
      {"\x97", true, Want().missing()},
      {"N/A", false, Want().missing()},
      {"#n/a", false, Want().missing()},
      {"NaN", false, Want().missing()},
      {"None", false, Want().missing()},
      {"NULL", false, Want().missing()},
      {"na", true, Want().missing()},
      // Words and codes.
      {"Yes", false, Want().boolean(true)},
      {"true", false, Want().boolean(true)},
      {"FALSE", false, Want().boolean(false)},
      {"No", true, Want().boolean(false)},
      {"y", false, Want()},
      {"on", false, Want()},
      {"nothing", false, Want()},
      {"USD", false, Want().isoCode()},
      {"EUR", true, Want().isoCode()},
      {"usd", false, Want()},
      {"QQQ", false, Want()},
      // Dates.
      {"2024-02-29", false, Want().date(20240229000000)},
      {"2023-02-29", false, Want()},
      {"2000-02-29", false, Want().date(20000229000000)},
      {"1900-02-29", false, Want()},
      {"2024-13-01", false, Want()},
      {"2024-03-05T10:04", false, Want().date(20240305100400)},
      {"2024-03-05 23:59:59", false, Want().date(20240305235959)},
      {"2024-03-05T10:04:00Z", false, Want()},
      {"2024-03-05T24:00", false, Want()},
      {"2024-03-05T10:60", false, Want()},
      {"2024-03-05T10:04:60", false, Want()},
      {"2024-03-05T10", false, Want()},
      {"05/03/2024", false, Want().dayMonth(20240305000000, 20240503000000)},
      {"25/03/2024", false, Want().dayMonth(20240325000000, kNaN)},
      {"03/25/2024", false, Want().dayMonth(kNaN, 20240325000000)},
      {"5.3.2024", true, Want().dayMonth(20240305000000, 20240503000000)},
      {"12-03-2024", false, Want().dayMonth(20240312000000, 20241203000000)},
      {"31.04.2024", false, Want()},
      {"05/03-2024", false, Want()},
      {"5/3/24", false, Want()},
      {"5/3/20245", false, Want()},
      {"123/3/2024", false, Want()},
  };
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as Case. It makes a failure show the cell rather than raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "[" << c.cell << "]" << (c.windows1252 ? " windows-1252" : "");
}

class CellClassTable : public ::testing::TestWithParam<Case> {};

TEST_P(CellClassTable, ClassifiesTheBytes) {
  const Case& c = GetParam();
  // This constructor takes the length, so a cell needs no terminator. It leaves the width of
  // infinities and missing markers at 0, as the table expects; the width rule is a separate step.
  const CellClass got(reinterpret_cast<const uint8_t*>(c.cell.data()),
                      static_cast<int64_t>(c.cell.size()), c.windows1252);
  EXPECT_EQ(describe(got), describe(c.want.c)) << "cell [" << c.cell << "]";
}

// Test names may hold only letters, digits and underscores, which cells do not keep to, so the
// index serves as the name. A row inserted in the table shifts the names after it.
INSTANTIATE_TEST_SUITE_P(Cells, CellClassTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// The pointer borrows from the string. For a temporary it is valid only until the end of the full
// expression, which is enough for the calls below.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(CellClassTest, TextWidthAndTheWidthRule) {
  const std::string accented = "  h\xC3\xA9llo\t";
  // Blanks at both ends are left out and characters are counted, not bytes. The accented letter is
  // two bytes: one character in UTF-8, two in Windows-1252, hence 5 and 6.
  EXPECT_EQ(CellClass::textWidth(bytesOf(accented), accented.size(), false), 5);
  EXPECT_EQ(CellClass::textWidth(bytesOf(accented), accented.size(), true), 6);
  EXPECT_EQ(CellClass::textWidth(bytesOf(kEuroSign), kEuroSign.size(), false), 1);

  // Missing markers and infinities take their text's width; others keep their own.
  const std::pair<std::string, int64_t> widths[] = {
      {kInfinitySign, 1}, {" -" + kInfinitySign, 2}, {"n/a", 3}, {"\xE2\x80\x93", 1},
      {"--", 2},          {"12.5", 2},               {"$-5", 3},  {"word", 0},
  };
  // Built from a string, the cell already has the width rule applied: the infinity sign has width
  // 1 here but 0 in the table above. A plain word keeps 0.
  for (const auto& [text, width] : widths) EXPECT_EQ(CellClass(text).integerWidth, width) << text;

  CellClass inWindows1252(bytesOf("\x96"), 1, true);
  // Built from raw bytes, the cell needs this explicit call before the marker gets its width of 1.
  inWindows1252.applyWidthRule(bytesOf("\x96"), 1, true);
  EXPECT_EQ(inWindows1252.integerWidth, 1);
}

TEST(CellClassTest, DateKeyOfAText) {
  struct DateCase {
    std::string text;
    DateOrder order;
    // The key, and whether the text had a time of day; nothing when it is no date in the given
    // order.
    std::optional<std::pair<double, bool>> want;
  };
  // ISO dates ignore the order. For the others it is binding: "25/03/2024" read month first gives
  // nothing, with no fall back to the reading that would fit.
  const DateCase dates[] = {
      {"2024-03-05", DateOrder::monthDay, std::pair{20240305000000.0, false}},
      {" 2024-03-05 ", DateOrder::dayMonth, std::pair{20240305000000.0, false}},
      {"2024-03-05T10:04", DateOrder::dayMonth, std::pair{20240305100400.0, true}},
      {"05/03/2024", DateOrder::dayMonth, std::pair{20240305000000.0, false}},
      {"05/03/2024", DateOrder::monthDay, std::pair{20240503000000.0, false}},
      {"25/03/2024", DateOrder::dayMonth, std::pair{20240325000000.0, false}},
      {"25/03/2024", DateOrder::monthDay, std::nullopt},
      {"12", DateOrder::dayMonth, std::nullopt},
      {"", DateOrder::dayMonth, std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(dateKey(d.text, d.order), d.want) << d.text;
}

TEST(CellClassTest, DateOrderOfALocale) {
  // What counts is whether month or day comes first in the locale's short pattern, wherever the
  // year stands. That is why Swedish, with the year in front, is month first.
  EXPECT_EQ(dateOrder(icu::Locale("en_US")), DateOrder::monthDay);  // M/d/y
  EXPECT_EQ(dateOrder(icu::Locale("de_DE")), DateOrder::dayMonth);  // d.M.y
  EXPECT_EQ(dateOrder(icu::Locale("sv_SE")), DateOrder::monthDay);  // y-MM-dd
  EXPECT_EQ(dateOrder(icu::Locale("en_GB")), DateOrder::dayMonth);  // dd/MM/y
}

TEST(CellClassTest, CurrencySymbolRawValues) {
  EXPECT_EQ(currencySymbolFromRawValue(0), CurrencySymbol::none);
  EXPECT_EQ(currencySymbolFromRawValue(3), CurrencySymbol::euro);
  // 3 is the last valid value, so 4 is the nearest one that must be turned down instead of
  // becoming an enum value without a name.
  EXPECT_EQ(currencySymbolFromRawValue(4), std::nullopt);
  EXPECT_EQ(currencySymbolFromRawValue(255), std::nullopt);
}

// The code table is built on first use; threads racing to that first use
// must all see it whole.
TEST(CellClassTest, ClassifiesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so the counts need no lock.
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; found can be a reference
    // because all threads are joined before it goes out of scope.
    threads.emplace_back([&found, t] {
      for (int i = 0; i < 200; ++i) found[t] += CellClass(std::string_view("GBP")).isoCode;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : found) EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace tsr
