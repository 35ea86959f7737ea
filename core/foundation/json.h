#pragma once

// The one place the JSON library is named. Json sorts its keys; OrderedJson
// keeps insertion order, for formats whose key order matters.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/foundation/telemetry_value.h"

namespace tsr {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text; nullopt for anything that is not JSON (never throws).
std::optional<Json> parseJson(std::string_view text);
std::optional<OrderedJson> parseOrderedJson(std::string_view text);

// A whole number in the signed 64-bit range, nothing else: true, 1.5, 1e2
// and 2^63 are all refused.
std::optional<int64_t> jsonInt64(const Json& value);
std::optional<int64_t> jsonInt64(const OrderedJson& value);

// The member under `key` of an object, or null when it is absent or JSON
// null: records read an optional key the same either way.
const Json* jsonMember(const Json& object, const char* key);
const OrderedJson* jsonMember(const OrderedJson& object, const char* key);

// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dumpJson(const Json& value);
std::string dumpJson(const OrderedJson& value);
// Compact text, or none when a string is not UTF-8 (for what must go out
// unaltered or not at all).
std::optional<std::string> dumpStrictJson(const Json& value);

// Telemetry properties as a JSON object: strings, integers, true/false.
Json telemetryJson(const TelemetryProperties& properties);

}  // namespace tsr
