#pragma once

// The values the tabs model hands the host: where a run's result goes, how
// the bar got focus, the answers to its two questions and what a run or a
// close request led to. Enumerations keep stable raw values; unknown text
// gives no value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/query/query.h"

namespace tsr {

enum class TabRunTarget { newTab, thisTab };
inline constexpr std::array<TabRunTarget, 2> kAllTabRunTargets = {TabRunTarget::newTab,
                                                                  TabRunTarget::thisTab};
// "new_tab", "this_tab".
std::string_view rawValue(TabRunTarget target);
std::optional<TabRunTarget> tabRunTargetFromRawValue(std::string_view raw);

enum class QueryBarVia { key, click };
inline constexpr std::array<QueryBarVia, 2> kAllQueryBarVias = {QueryBarVia::key, QueryBarVia::click};
// "key", "click".
std::string_view rawValue(QueryBarVia via);
std::optional<QueryBarVia> queryBarViaFromRawValue(std::string_view raw);

// May a result replace a tab with edits?
enum class TabReplaceChoice { newTab, replace, cancel };
inline constexpr std::array<TabReplaceChoice, 3> kAllTabReplaceChoices = {
    TabReplaceChoice::newTab, TabReplaceChoice::replace, TabReplaceChoice::cancel};
inline constexpr TabReplaceChoice kDefaultTabReplaceChoice = TabReplaceChoice::newTab;
// "new_tab", "replace", "cancel".
std::string_view rawValue(TabReplaceChoice choice);
std::optional<TabReplaceChoice> tabReplaceChoiceFromRawValue(std::string_view raw);
// "New tab", "Replace", "Cancel".
std::string_view title(TabReplaceChoice choice);

// May a tab with edits close?
enum class TabCloseChoice { saveAs, close, cancel };
inline constexpr std::array<TabCloseChoice, 3> kAllTabCloseChoices = {
    TabCloseChoice::saveAs, TabCloseChoice::close, TabCloseChoice::cancel};
inline constexpr TabCloseChoice kDefaultTabCloseChoice = TabCloseChoice::saveAs;
// "save_as", "close", "cancel".
std::string_view rawValue(TabCloseChoice choice);
std::optional<TabCloseChoice> tabCloseChoiceFromRawValue(std::string_view raw);
// "Save As…", "Close", "Cancel".
std::string_view title(TabCloseChoice choice);

// A yes/no question about one tab.
struct TabQuestion {
  int64_t tab = 0;
  std::string message;
  int64_t editedCells = 0;

  bool operator==(const TabQuestion&) const = default;
};

// What a run request led to.
struct [[nodiscard]] TabRunOutcome {
  struct Ran {  // the tab the result landed in, now on show
    int64_t tab = 0;
    bool operator==(const Ran&) const = default;
  };
  struct Failed {  // also kept as the model's run error
    QueryError error;
    bool operator==(const Failed&) const = default;
  };
  struct AsksReplace {  // the result waits for the answer
    TabQuestion question;
    bool operator==(const AsksReplace&) const = default;
  };
  struct TooManyTabs {
    std::string message;
    bool operator==(const TooManyTabs&) const = default;
  };
  struct NotRun {
    bool operator==(const NotRun&) const = default;
  };

  enum class Case { ran, failed, asksReplace, tooManyTabs, notRun };
  std::variant<Ran, Failed, AsksReplace, TooManyTabs, NotRun> value;

  static TabRunOutcome ran(int64_t tab) { return {Ran{tab}}; }
  static TabRunOutcome failed(QueryError error) { return {Failed{std::move(error)}}; }
  static TabRunOutcome asksReplace(TabQuestion question) { return {AsksReplace{std::move(question)}}; }
  static TabRunOutcome tooManyTabs(std::string message) { return {TooManyTabs{std::move(message)}}; }
  static TabRunOutcome notRun() { return {NotRun{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const TabRunOutcome&) const = default;
};

// What a close request led to.
struct [[nodiscard]] TabCloseOutcome {
  struct AsksClose {
    TabQuestion question;
    bool operator==(const AsksClose&) const = default;
  };
  struct SavePanel {
    std::string suggestedName;
    bool operator==(const SavePanel&) const = default;
  };
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  struct NotClosed {
    bool operator==(const NotClosed&) const = default;
  };

  enum class Case { asksClose, savePanel, closed, notClosed };
  std::variant<AsksClose, SavePanel, Closed, NotClosed> value;

  static TabCloseOutcome asksClose(TabQuestion question) { return {AsksClose{std::move(question)}}; }
  static TabCloseOutcome savePanel(std::string suggestedName) {
    return {SavePanel{std::move(suggestedName)}};
  }
  static TabCloseOutcome closed() { return {Closed{}}; }
  static TabCloseOutcome notClosed() { return {NotClosed{}}; }

  Case kind() const { return static_cast<Case>(value.index()); }

  bool operator==(const TabCloseOutcome&) const = default;
};

// The two pill texts of the title bar: the shown file's dialect, and its
// rows (a result tab's title first).
struct TitlePills {
  std::string file;
  std::string rows;
  bool operator==(const TitlePills&) const = default;
};

}  // namespace tsr
