/*
 * Keeps settings in a map under a mutex and, in the file-backed kind, mirrors the map to a JSON
 * file. Typed reads go through the virtual object(), which copies the value out under the lock,
 * and then check its type. A file-backed change alters the map, numbers itself and encodes the
 * whole map in one locked step, then hands the text to the writer. The constructor reads that form
 * back through decode.
 */
#include "core/platform/user_defaults.h"

#include "core/foundation/json.h"
#include "core/foundation/log.h"
#include "core/foundation/thread_pool.h"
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

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (const auto* d = std::get_if<double>(&*value)) return *d;
  // A stored integer 3 answers 3.0; one beyond 2^53 in magnitude may be rounded.
  if (const auto* i = std::get_if<int64_t>(&*value)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<Date> UserDefaults::date(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<Date>(*value)) return std::nullopt;
  return std::get<Date>(*value);
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<bool>(*value)) return std::nullopt;
  return std::get<bool>(*value);
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  auto value = object(key);
  if (!value || !std::holds_alternative<std::vector<std::string>>(*value)) return std::nullopt;
  return std::get<std::vector<std::string>>(*value);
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

void MemoryUserDefaults::apply(const std::vector<DefaultsChange>& changes) {
  std::lock_guard guard(lock_);
  applyLocked(changes);
}

// The caller holds lock_, which is not recursive, so this must not take it again. The last change
// to a key wins: setting "a" to 1 and then giving it no value leaves "a" absent.
void MemoryUserDefaults::applyLocked(const std::vector<DefaultsChange>& changes) {
  for (const auto& [key, value] : changes) {
    if (value) {
      values_.insert_or_assign(key, *value);
    } else {
      values_.erase(key);
    }
  }
}

namespace {

// Dates are tagged so that a number is never read back as a date.
Json encode(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        // Date{5.5} becomes {"date":5.5}, while the double 5.5 stays a bare number.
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
  if (json.is_array()) {
    // As the platform's string arrays read: an entry of another type is absent.
    std::vector<std::string> strings;
    for (const Json& entry : json) {
      if (entry.is_string()) strings.push_back(entry.get<std::string>());
    }
    return DefaultsValue(std::move(strings));
  }
  // contains() comes before the lookup because operator[] on a const Json needs the key to exist.
  // A date written as a whole number is accepted too.
  if (json.is_object() && json.size() == 1 && json.contains("date") && json["date"].is_number()) {
    return DefaultsValue(Date{json["date"].get<double>()});
  }
  return std::nullopt;
}

}  // namespace

Executor& FileUserDefaults::ioLane() { return ThreadPool::io(); }

// path_ is declared before writer_, so it is already set when the lambda copies it. The values
// load without the lock, as no other thread can have the object yet.
FileUserDefaults::FileUserDefaults(std::string path, Executor& lane)
    : path_(std::move(path)), writer_(lane, [path = path_](const std::string& text) {
        try {
          FileIO::atomicWrite(
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              path, 0600);
        } catch (const AppError& e) {
          // The settings stay in memory and the next change writes them all.
          Log::logg("UserDefaults: not saved: " + e.description());
        }
      }) {
  std::string text;
  // A file that cannot be read, as on a first run, leaves the map empty and is not renamed.
  if (readWhole(path_, text) != 0) return;
  auto json = parseJson(text);
  if (!json || !json->is_object()) {
    Log::logg("UserDefaults: " + path_ + " does not decode; starting empty");
    // Renaming keeps the rejected text from being overwritten by the next change; an earlier
    // .rejected file is replaced.
    systemCalls().rename(path_.c_str(), (path_ + ".rejected").c_str());
    return;
  }
  for (const auto& [key, value] : json->items()) {
    if (auto decoded = decode(value)) values_.insert_or_assign(key, *decoded);
  }
}

FileUserDefaults::~FileUserDefaults() { flush(); }

void FileUserDefaults::flush() { writer_.flush(); }

void FileUserDefaults::set(const std::string& key, DefaultsValue value) {
  change([&] { values_.insert_or_assign(key, std::move(value)); });
}

void FileUserDefaults::remove(const std::string& key) {
  change([&] { values_.erase(key); });
}

void FileUserDefaults::apply(const std::vector<DefaultsChange>& changes) {
  change([&] { applyLocked(changes); });
}

// mutate runs once, before this returns, so the callers' lambdas may capture by reference and move
// from their arguments.
void FileUserDefaults::change(const std::function<void()>& mutate) {
  uint64_t sequence;
  Json json = Json::object();
  {
    std::lock_guard guard(lock_);
    mutate();
    // Numbered and encoded under the same lock as the mutation, so a higher sequence means a later
    // state.
    sequence = ++changes_;
    for (const auto& [key, value] : values_) json[key] = encode(value);
  }
  // Offered after the lock is released, so two threads may arrive here in swapped order; the
  // sequence tells which snapshot is newer.
  writer_.offer(sequence, dumpJson(json));
}

}  // namespace tsr
