#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

namespace tsr {

// A telemetry property value: a string, an integer or a Boolean. A string
// never equals an integer or a Boolean.
class TelemetryValue {
 public:
  enum class Kind { string, int_, bool_ };

  TelemetryValue(std::string s) : value_(std::move(s)) {}
  TelemetryValue(const char* s) : value_(std::string(s)) {}
  TelemetryValue(bool b) : value_(b) {}
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  TelemetryValue(I i) : value_(static_cast<int64_t>(i)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isString() const { return value_.index() == 0; }
  bool isInt() const { return value_.index() == 1; }
  bool isBool() const { return value_.index() == 2; }
  const std::string& stringValue() const { return std::get<0>(value_); }
  int64_t intValue() const { return std::get<1>(value_); }
  bool boolValue() const { return std::get<2>(value_); }

  bool operator==(const TelemetryValue&) const = default;

 private:
  std::variant<std::string, int64_t, bool> value_;
};

using TelemetryProperties = std::map<std::string, TelemetryValue>;

}  // namespace tsr
