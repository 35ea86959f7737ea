#include "core/platform/user_defaults.h"

#include "core/foundation/json.h"
#include "core/foundation/log.h"
#include "core/platform/file_io.h"
#include "core/platform/system_calls.h"
#include "core/platform/whole_file.h"

namespace tsr {

std::optional<int64_t> UserDefaults::integer(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<int64_t>(*value)) return std::nullopt;
  return std::get<int64_t>(*value);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

std::optional<Date> UserDefaults::date(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<Date>(*value)) return std::nullopt;
  return std::get<Date>(*value);
}

std::optional<DefaultsValue> MemoryUserDefaults::object(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryUserDefaults::set(const std::string& key, DefaultsValue value) {
  std::lock_guard guard(lock_);
  values_.insert_or_assign(key, std::move(value));
}

void MemoryUserDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
}

namespace {

// Dates are tagged so that a number is never read back as a date.
Json encode(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Date>) {
          return Json{{"date", v.secondsSinceReferenceDate}};
        } else {
          return Json(v);
        }
      },
      value);
}

std::optional<DefaultsValue> decode(const Json& json) {
  if (json.is_boolean()) return DefaultsValue(json.get<bool>());
  if (auto i = jsonInt64(json)) return DefaultsValue(*i);
  if (json.is_number_float()) return DefaultsValue(json.get<double>());
  if (json.is_string()) return DefaultsValue(json.get<std::string>());
  if (json.is_object() && json.size() == 1 && json.contains("date") && json["date"].is_number()) {
    return DefaultsValue(Date{json["date"].get<double>()});
  }
  return std::nullopt;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
  std::string text;
  if (readWhole(path_, text) != 0) return;
  auto json = parseJson(text);
  if (!json || !json->is_object()) {
    Log::logg("UserDefaults: " + path_ + " does not decode; starting empty");
    systemCalls().rename(path_.c_str(), (path_ + ".rejected").c_str());
    return;
  }
  for (const auto& [key, value] : json->items()) {
    if (auto decoded = decode(value)) values_.insert_or_assign(key, *decoded);
  }
}

void FileUserDefaults::set(const std::string& key, DefaultsValue value) {
  MemoryUserDefaults::set(key, std::move(value));
  save();
}

void FileUserDefaults::remove(const std::string& key) {
  MemoryUserDefaults::remove(key);
  save();
}

void FileUserDefaults::save() {
  Json json = Json::object();
  {
    std::lock_guard guard(lock_);
    for (const auto& [key, value] : values_) json[key] = encode(value);
  }
  std::string text = dumpJson(json);
  try {
    FileIO::atomicWrite(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), path_);
  } catch (const AppError& e) {
    // The settings stay in memory; the log already holds the failure.
    Log::logg("UserDefaults: not saved: " + e.description());
  }
}

}  // namespace tsr
