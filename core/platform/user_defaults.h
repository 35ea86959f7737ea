#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/foundation/date.h"

namespace tsr {

// A stored setting: what the platform's property lists can hold that the
// core uses.
using DefaultsValue = std::variant<int64_t, double, bool, std::string, Date>;

// Settings under dotted keys ("update.dismissedBuild"). Any thread.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
  virtual void set(const std::string& key, DefaultsValue value) = 0;
  virtual void remove(const std::string& key) = 0;

  // Typed reads: a value of another type counts as absent.
  std::optional<int64_t> integer(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  std::optional<Date> date(const std::string& key) const;
};

// Kept in memory only: for tests and background mode.
class MemoryUserDefaults : public UserDefaults {
 public:
  std::optional<DefaultsValue> object(const std::string& key) const override;
  void set(const std::string& key, DefaultsValue value) override;
  void remove(const std::string& key) override;

 protected:
  mutable std::mutex lock_;
  std::map<std::string, DefaultsValue> values_;
};

// Kept in a JSON file that is rewritten crash-safe after every change. A
// file that does not decode is set aside and the settings start empty.
class FileUserDefaults final : public MemoryUserDefaults {
 public:
  explicit FileUserDefaults(std::string path);
  void set(const std::string& key, DefaultsValue value) override;
  void remove(const std::string& key) override;

 private:
  void save();
  std::string path_;
};

}  // namespace tsr
