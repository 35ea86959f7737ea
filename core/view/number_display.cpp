#include "core/view/number_display.h"

#include <unicode/dcfmtsym.h>
#include <unicode/numberformatter.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/csv/cell_class.h"

namespace tsr {

namespace {

namespace number = icu::number;

struct Formatter {
  number::LocalizedNumberFormatter format;
  std::string minus;
};

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Never freed: formatters are handed out by pointer and outlive every caller.
struct FormatterTable {
  std::mutex lock;
  std::unordered_map<std::string, std::unique_ptr<Formatter>, KeyHash, std::equal_to<>> formatters;
};

FormatterTable& table() {
  static FormatterTable* const shared = new FormatterTable;
  return *shared;
}

// More than the uses after which a formatter builds its fast form (3).
constexpr int kWarmUses = 8;

std::unique_ptr<Formatter> makeFormatter(const icu::Locale& locale, int minDigits, int maxDigits) {
  auto made = std::make_unique<Formatter>(Formatter{
      number::NumberFormatter::withLocale(locale)
          .grouping(UNUM_GROUPING_ON_ALIGNED)
          .precision(number::Precision::minMaxFraction(minDigits, maxDigits))
          .roundingMode(UNUM_ROUND_HALFUP),
      "-"});
  // A formatter builds its fast form lazily, on its first few uses, and
  // publishes it with atomics of its own; using it a few times here, before
  // the table hands it to any other thread, keeps every later use read-only.
  for (int use = 0; use < kWarmUses; ++use) {
    UErrorCode ignored = U_ZERO_ERROR;
    made->format.formatDouble(1234.5, ignored);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    std::string minus;
    symbols.getConstSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol).toUTF8String(minus);
    if (!minus.empty()) made->minus = std::move(minus);
  }
  return made;
}

constexpr size_t kRemembered = 16;

const Formatter& formatter(const icu::Locale& locale, int minDigits, int maxDigits) {
  // "en_US|2|4" stays within the short-string buffer, so the usual key
  // costs no allocation.
  std::string key = locale.getName();
  key += '|';
  key += std::to_string(minDigits);
  key += '|';
  key += std::to_string(maxDigits);
  // Each thread remembers the few formatters it uses, so that cells shown on
  // many threads at once do not all queue for the one lock.
  thread_local std::vector<std::pair<std::string, const Formatter*>> seen;
  for (const auto& [known, made] : seen) {
    if (known == key) return *made;
  }
  const Formatter* made = nullptr;
  {
    FormatterTable& shared = table();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto found = shared.formatters.find(std::string_view(key));
    if (found == shared.formatters.end()) {
      found = shared.formatters.emplace(key, makeFormatter(locale, minDigits, maxDigits)).first;
    }
    made = found->second.get();
  }
  if (seen.size() < kRemembered) seen.emplace_back(std::move(key), made);
  return *made;
}

std::string shortestText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string_view symbolText(CurrencySymbol symbol) {
  switch (symbol) {
    case CurrencySymbol::dollar: return "$";
    case CurrencySymbol::pound: return "£";
    case CurrencySymbol::euro: return "€";
    case CurrencySymbol::none: break;
  }
  return {};
}

struct Digits {
  int least = 0;
  int most = 0;
};

// Exactly 2 digits (2 to 4 for a price), or, for an amount below the
// threshold, exactly as many as reach its first significant digit while the
// rounded amount stays below the threshold. Nothing beyond 20 digits.
std::optional<Digits> amountDigits(double v, double threshold, Digits usual) {
  const double a = std::fabs(v);
  if (v == 0 || a >= threshold) return usual;
  const double g = std::ceil(-1e-9 - std::log10(a));
  if (g > 20) return std::nullopt;
  const double scale = std::pow(10.0, g);
  if (std::round(a * scale) / scale < threshold) {
    const int digits = static_cast<int>(g);
    return Digits{digits, digits};
  }
  return usual;
}

}  // namespace

std::string Formats::text(double value, int minDigits, int maxDigits, const icu::Locale& locale) {
  const Formatter& made = formatter(locale, minDigits, maxDigits);
  UErrorCode status = U_ZERO_ERROR;
  number::FormattedNumber formatted = made.format.formatDouble(value, status);
  std::string out;
  if (U_SUCCESS(status)) {
    icu::UnicodeString shown = formatted.toTempString(status);
    if (U_SUCCESS(status)) shown.toUTF8String(out);
  }
  if (out.empty()) return shortestText(value);
  return out;
}

std::string Formats::minusSign(const icu::Locale& locale) {
  return formatter(locale, 0, 0).minus;
}

namespace NumberDisplay {

std::string text(std::string_view cell, NumberKind kind, const icu::Locale& locale) {
  if (kind == NumberKind::asWritten || kind == NumberKind::scientific) return std::string(cell);
  const CellClass c(cell);
  if (!c.number || c.percent || !std::isfinite(c.key)) return std::string(cell);
  const double v = c.key;

  std::optional<Digits> digits;
  switch (kind) {
    case NumberKind::money: digits = amountDigits(v, 0.01, {2, 2}); break;
    case NumberKind::price: digits = amountDigits(v, 0.0001, {2, 4}); break;
    case NumberKind::count:
      digits = Digits{0, static_cast<int>(std::min<int64_t>(std::max<int64_t>(c.decimals, 0), 15))};
      break;
    case NumberKind::scientific:
    case NumberKind::asWritten: break;
  }
  if (!digits) return std::string(cell);

  std::string shown;
  // The minus sign leads whatever its place in the cell; -0 is not negative.
  if (v < 0) shown = Formats::minusSign(locale);
  shown += symbolText(c.currency);
  shown += Formats::text(std::fabs(v), digits->least, digits->most, locale);
  return shown;
}

}  // namespace NumberDisplay

}  // namespace tsr
