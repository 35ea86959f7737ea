#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tsr {

// A telemetry property value: a string, an integer or a Boolean. A string
// never equals an integer or a Boolean. A string literal makes a string, an
// integer literal an int and true/false a bool; nothing else converts
// implicitly (a double or a pointer would otherwise quietly become a bool).
class TelemetryValue {
 public:
  enum class Kind { string, int_, bool_ };

  TelemetryValue(std::string s) : value_(std::move(s)) {}
  TelemetryValue(const char* s) : value_(std::string(s)) {}
  TelemetryValue(std::nullptr_t) = delete;
  template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  TelemetryValue(B b) : value_(b) {}
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  TelemetryValue(I i) : value_(static_cast<int64_t>(i)) {}

  static TelemetryValue string(std::string s) { return TelemetryValue(std::move(s)); }
  static TelemetryValue int_(int64_t i) { return TelemetryValue(i); }
  static TelemetryValue bool_(bool b) { return TelemetryValue(b); }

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

// Property name to value; the order carries no meaning.
using TelemetryProperties = std::map<std::string, TelemetryValue>;

}  // namespace tsr
