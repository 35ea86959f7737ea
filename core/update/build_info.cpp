/*
 * Turns the values of a bundle's info dictionary into the version texts that are shown and sent.
 * BuildInfo holds the raw values and BuildStamp a trimmed set of them. Both read the dictionary
 * through infoString and then delegate to their plain constructors, so the defaults sit in one
 * place. A time stays text until rows or label needs its parts, when parseTime splits it; a time
 * that does not parse just drops out of the result.
 */
#include "core/update/build_info.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "core/foundation/raw_value_table.h"
#include "core/platform/info_dictionary.h"

namespace tsr {
namespace {

constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
constexpr std::string_view kVersionKey = "CFBundleVersion";
constexpr std::string_view kCommitKey = "BuildCommit";
constexpr std::string_view kTimeKey = "BuildTime";
constexpr std::string_view kChannelKey = "BuildChannel";

// Fixed English names, independent of any locale. Indexed by month - 1, which parseTime keeps
// within 0 to 11.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool presentAndNotEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Folds empty text into absence, so that later code needs to test only the optional.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (!presentAndNotEmpty(text)) return std::nullopt;
  return text;
}

// A decimal integer with an optional sign and digits only.
std::optional<int> decimal(std::string_view piece) {
  std::string_view digits = piece;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for int sets ec, and trailing characters leave end short of the text; both
  // give nothing rather than a partial value.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

namespace {

constexpr RawValueTable<BuildChannel, 3> kChannelNames{{
    {BuildChannel::appstore, "appstore"},
    {BuildChannel::testflight, "testflight"},
    {BuildChannel::direct, "direct"},
}};

}  // namespace

std::string_view rawValue(BuildChannel channel) {
  return rawValueIn(kChannelNames, channel, "appstore");
}

std::optional<BuildChannel> buildChannelFromRawValue(std::string_view raw) {
  return valueIn(kChannelNames, raw);
}

// Unknown text ends as appstore, not direct, so a mistyped channel never turns updates on.
BuildChannel buildChannel(const std::optional<std::string>& raw) {
  if (!raw) return BuildChannel::appstore;
  return buildChannelFromRawValue(*raw).value_or(BuildChannel::appstore);
}

// Inside the initializers the names mean the parameters, which hide the members of the same name.
BuildInfo::BuildInfo(std::string shortVersion, std::string build,
                     std::optional<std::string> commit, std::optional<std::string> time,
                     BuildChannel channel)
    : shortVersion(std::move(shortVersion)),
      build(std::move(build)),
      commit(std::move(commit)),
      time(std::move(time)),
      channel(channel) {}

// Only the two version texts get "0" as default. An empty dictionary therefore gives an appVersion
// of "0+0" and a stamp of "0 (0) · dev".
BuildInfo::BuildInfo(const Json& infoDictionary)
    : BuildInfo(infoString(infoDictionary, kShortVersionKey).value_or("0"),
                infoString(infoDictionary, kVersionKey).value_or("0"),
                infoString(infoDictionary, kCommitKey), infoString(infoDictionary, kTimeKey),
                buildChannel(infoString(infoDictionary, kChannelKey))) {}

BuildInfo BuildInfo::main(const std::filesystem::path& bundle) {
  return BuildInfo(readInfoDictionary(bundle));
}

std::string BuildInfo::appVersion() const { return shortVersion + "+" + build; }

// The time appears only together with a commit; a build without one reads "dev" even when a time
// is known. Empty texts are tested for here because BuildInfo stores them as given.
std::string BuildInfo::stamp() const {
  std::string text = shortVersion + " (" + build + ")";
  const std::string separator = " \u00B7 ";
  if (presentAndNotEmpty(commit)) {
    text += separator + *commit;
    if (presentAndNotEmpty(time)) text += separator + *time;
  } else {
    text += separator + "dev";
  }
  return text;
}

// Since empty text becomes absent here, rows and label test only for presence, and two stamps that
// differ only in empty versus missing compare equal.
BuildStamp::BuildStamp(std::string version, std::optional<std::string> commit,
                       std::optional<std::string> time)
    : version_(std::move(version)),
      commit_(nonEmpty(std::move(commit))),
      time_(nonEmpty(std::move(time))) {}

BuildStamp::BuildStamp(const Json& infoDictionary)
    : BuildStamp(infoString(infoDictionary, kShortVersionKey).value_or("0"),
                 infoString(infoDictionary, kCommitKey), infoString(infoDictionary, kTimeKey)) {}

std::optional<BuildTime> BuildStamp::parseTime(std::string_view text) {
  if (text.size() != 17 || text.back() != 'Z') return std::nullopt;
  std::vector<int> numbers;
  size_t start = 0;
  // Runs one step past the end so that the text's end also closes a piece. "2031-03-02T14:05Z" is
  // cut at 4, 7, 10, 13 and 16, giving 2031, 3, 2, 14 and 5; the last step finds an empty piece,
  // which is skipped.
  for (size_t i = 0; i <= text.size(); ++i) {
    bool cut = i == text.size() || text[i] == '-' || text[i] == 'T' || text[i] == ':' ||
               text[i] == 'Z';
    if (!cut) continue;
    if (i > start) {
      std::optional<int> number = decimal(text.substr(start, i - start));
      if (!number) return std::nullopt;
      numbers.push_back(*number);
    }
    start = i + 1;
  }
  if (numbers.size() != 5) return std::nullopt;
  BuildTime time{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour < 0 ||
      time.hour > 23 || time.minute < 0 || time.minute > 59) {
    return std::nullopt;
  }
  return time;
}

std::vector<std::string> BuildStamp::rows() const {
  std::vector<std::string> rows;
  if (time_) {
    if (std::optional<BuildTime> t = parseTime(*time_)) {
      char date[16];
      // 2 March 2031 becomes "310302". The year is cut to two digits, so the text is six
      // characters and fits the buffer.
      std::snprintf(date, sizeof date, "%02d%02d%02d", t->year % 100, t->month, t->day);
      rows.emplace_back(date);
    }
  }
  rows.push_back(version_);
  if (commit_) rows.push_back(*commit_);
  return rows;
}

// Unlike BuildInfo::stamp, this shows the time even without a commit. The day is written without a
// leading zero, the clock with two digits each.
std::string BuildStamp::label() const {
  std::string text = "TsR " + version_;
  if (commit_) text += ", build " + *commit_;
  if (time_) {
    if (std::optional<BuildTime> t = parseTime(*time_)) {
      char clock[16];
      std::snprintf(clock, sizeof clock, "%02d:%02d", t->hour, t->minute);
      text += ", built " + std::to_string(t->day) + " " + kMonths[t->month - 1] + " " +
              std::to_string(t->year) + " at " + clock + " UTC";
    }
  }
  return text;
}

}  // namespace tsr
