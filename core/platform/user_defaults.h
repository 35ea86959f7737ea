#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/foundation/date.h"
#include "core/foundation/executor.h"
#include "core/foundation/latest_writer.h"

namespace tsr {

// A stored setting: what the platform's property lists can hold that the
// core uses.
using DefaultsValue =
    std::variant<int64_t, double, bool, std::string, Date, std::vector<std::string>>;

// One key's change in a write of several: a value to set, or none to remove.
using DefaultsChange = std::pair<std::string, std::optional<DefaultsValue>>;

// Settings under dotted keys ("update.dismissedBuild"). Any thread.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
  virtual void set(const std::string& key, DefaultsValue value) = 0;
  virtual void remove(const std::string& key) = 0;
  // Several keys as one change (a form's draft), in order.
  virtual void apply(const std::vector<DefaultsChange>& changes) = 0;

  // Typed reads: a value of another type counts as absent.
  std::optional<int64_t> integer(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  // A double, or an integer read as one (as the platform's defaults do).
  std::optional<double> doubleValue(const std::string& key) const;
  std::optional<Date> date(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
};

// Kept in memory only: for tests and background mode.
class MemoryUserDefaults : public UserDefaults {
 public:
  std::optional<DefaultsValue> object(const std::string& key) const override;
  void set(const std::string& key, DefaultsValue value) override;
  void remove(const std::string& key) override;
  void apply(const std::vector<DefaultsChange>& changes) override;

 protected:
  void applyLocked(const std::vector<DefaultsChange>& changes);

  mutable std::mutex lock_;
  std::map<std::string, DefaultsValue> values_;
};

// Kept in a JSON file of mode 0600 (it holds the install id), rewritten
// crash-safe after every change by one writer on the lane that writes the
// latest snapshot, in order. A file that does not decode is set aside and
// the settings start empty. Dropping the value waits for its writes.
class FileUserDefaults final : public MemoryUserDefaults {
 public:
  explicit FileUserDefaults(std::string path, Executor& lane = ioLane());
  ~FileUserDefaults() override;
  void set(const std::string& key, DefaultsValue value) override;
  void remove(const std::string& key) override;
  void apply(const std::vector<DefaultsChange>& changes) override;

  // Waits until every change made so far is on disk or its write failed
  // (the failure is logged; the values stay in memory). For tests and exit.
  void flush();

 private:
  static Executor& ioLane();
  // Applies the change under the lock and hands its snapshot to the writer.
  void change(const std::function<void()>& mutate);

  std::string path_;
  uint64_t changes_ = 0;  // under lock_
  LatestWriter<std::string> writer_;
};

}  // namespace tsr
