#pragma once

// What the running build is: from the bundle's Contents/Info.json, read with
// the keys "CFBundleShortVersionString", "CFBundleVersion", "BuildCommit",
// "BuildTime" and "BuildChannel". A key that is missing or not a string
// falls back to its default; nothing here fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/json.h"

namespace tsr {

// How the build was distributed; updates are offered on direct only.
enum class BuildChannel { appstore, testflight, direct };

// "appstore", "testflight", "direct".
std::string_view rawValue(BuildChannel channel);
// Strict: unknown text gives nothing.
std::optional<BuildChannel> buildChannelFromRawValue(std::string_view raw);
// Lenient: absent text and anything but "testflight" or "direct" give appstore.
BuildChannel buildChannel(const std::optional<std::string>& raw);

struct BuildInfo {
  std::string shortVersion;
  std::string build;
  std::optional<std::string> commit;
  std::optional<std::string> time;
  BuildChannel channel = BuildChannel::appstore;

  BuildInfo(std::string shortVersion, std::string build, std::optional<std::string> commit,
            std::optional<std::string> time, BuildChannel channel);
  // Keeps an empty commit or time as given; only the stamp treats them as absent.
  explicit BuildInfo(const Json& infoDictionary);

  // The Info.json of the bundle at the given folder, or an empty dictionary.
  static BuildInfo main(const std::filesystem::path& bundle);

  // shortVersion "+" build, e.g. 1.4+212.
  std::string appVersion() const;
  // e.g. "1.4 (212) · 9f3c2ab · 2031-03-02T14:05Z", or "1.4 (212) · dev"
  // without a commit.
  std::string stamp() const;

  bool operator==(const BuildInfo&) const = default;
};

// A build time in the form YYYY-MM-DDTHH:MMZ, taken as UTC.
struct BuildTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;

  bool operator==(const BuildTime&) const = default;
};

class BuildStamp {
 public:
  // commit and time are kept only when present and not empty.
  BuildStamp(std::string version, std::optional<std::string> commit,
             std::optional<std::string> time);
  explicit BuildStamp(const Json& infoDictionary);

  const std::string& version() const { return version_; }
  const std::optional<std::string>& commit() const { return commit_; }
  const std::optional<std::string>& time() const { return time_; }

  // Exactly 17 characters ending in "Z"; month 1-12, day 1-31, hour 0-23,
  // minute 0-59; no calendar check.
  static std::optional<BuildTime> parseTime(std::string_view text);

  // Up to three: the date as YYMMDD when the time parses, the version, the
  // commit when present.
  std::vector<std::string> rows() const;
  // e.g. "TsR 1.4, build 9f3c2ab, built 2 Mar 2031 at 14:05 UTC".
  std::string label() const;

  bool operator==(const BuildStamp&) const = default;

 private:
  std::string version_;
  std::optional<std::string> commit_;
  std::optional<std::string> time_;
};

}  // namespace tsr
