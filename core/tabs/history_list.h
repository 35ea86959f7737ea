#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

namespace testing {
struct TabsAccess;
}

// How a query came back from the history: the `via` of
// "query_history_recalled".
enum class HistoryRecallVia { keys, list };

std::string_view rawValue(HistoryRecallVia via);
std::optional<HistoryRecallVia> historyRecallViaFromRawValue(std::string_view raw);

// The open history list as the host shows it: the latest queries, newest
// first, and the one that is in the bar now.
struct HistoryList {
  std::vector<std::string> entries;
  int64_t selected = 0;

  bool operator==(const HistoryList&) const = default;
};

// What the tabs model does after a key or click on the list, in this order:
// clear the action message, recall a text into the bar, send the event, call
// onChange; `used` answers the host whether the key was taken.
struct HistoryStep {
  bool used = false;
  bool clearAction = false;
  std::optional<std::string> recall;
  std::optional<HistoryRecallVia> event;
  bool changed = false;

  bool operator==(const HistoryStep&) const = default;
};

// The up/down walk through the latest queries: the state of the open list
// (its entries, the selected one and the bar text from before it opened).
// It decides; the tabs model carries out the steps it answers, so the bar
// text, telemetry and change callback stay the model's.
class HistoryListState {
 public:
  static constexpr int64_t kLimit = 10;

  const std::optional<HistoryList>& list() const { return list_; }
  bool isOpen() const { return list_.has_value(); }
  // True only while the model writes a recalled text into the bar: the bar
  // text's setter leaves the list open then.
  bool isRecalling() const { return recalling_; }

  // Up arrow; `history` oldest first.
  HistoryStep up(bool caretAtStart, std::string_view barText,
                 const std::vector<std::string>& history);
  // Down arrow.
  HistoryStep down();
  // A click on entry `index`.
  HistoryStep pick(int64_t index);
  // Escape, or anything else that dismisses the list.
  HistoryStep dismiss();
  // Closes without giving the typed text back (the bar was changed elsewhere).
  void close() { list_.reset(); typed_.clear(); }

  // Runs assign (the bar text's write) with isRecalling() true.
  template <typename Assign>
  void recall(Assign assign) {
    recalling_ = true;
    assign();
    recalling_ = false;
  }

 private:
  friend struct testing::TabsAccess;

  HistoryStep select(int64_t index);
  // Closes the list and answers the step that gives the typed text back.
  HistoryStep restoreTyped();

  std::optional<HistoryList> list_;
  std::string typed_;
  bool recalling_ = false;
};

}  // namespace tsr
