/*
 * Wraps the JSON library so that malformed text, unsuitable numbers and absent members come back
 * as nullopt or null. The logic sits once in small templates, which the public overloads
 * instantiate for the key-sorted and the insertion-ordered type. Output is compact, and the dump
 * functions differ in what they do with invalid UTF-8.
 */
#include "core/foundation/json.h"

namespace tsr {

namespace {

template <typename J>
std::optional<J> parse(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value. The text "null" is valid JSON
  // and is returned as a value.
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

template <typename J>
std::optional<int64_t> toInt64(const J& value) {
  // is_number_integer() also holds for unsigned numbers, and the parser stores non-negative
  // integers as unsigned. So -7 is taken here, while 7 goes to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.template get<int64_t>();
  }
  if (value.is_number_unsigned()) {
    uint64_t u = value.template get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

template <typename J>
const J* member(const J& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the object, so it lasts only while the object lives and the member stays in place.
  return &*it;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) { return parse<Json>(text); }
std::optional<OrderedJson> parseOrderedJson(std::string_view text) {
  return parse<OrderedJson>(text);
}

std::optional<int64_t> jsonInt64(const Json& value) { return toInt64(value); }
std::optional<int64_t> jsonInt64(const OrderedJson& value) { return toInt64(value); }

const Json* jsonMember(const Json& object, const char* key) { return member(object, key); }
const OrderedJson* jsonMember(const OrderedJson& object, const char* key) {
  return member(object, key);
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dumpJson(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<std::string> dumpStrictJson(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

Json telemetryJson(const TelemetryProperties& properties) {
  Json object = Json::object();
  for (const auto& [key, value] : properties) {
    switch (value.kind()) {
      case TelemetryValue::Kind::string: object[key] = value.stringValue(); break;
      case TelemetryValue::Kind::int_: object[key] = value.intValue(); break;
      case TelemetryValue::Kind::bool_: object[key] = value.boolValue(); break;
    }
  }
  return object;
}

}  // namespace tsr
