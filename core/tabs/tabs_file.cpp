/*
 * Turns the tab list and the query history into JSON text and back. Decoding parses the text and
 * pulls each key through a Reader, which returns none and records the reason; the decoders stop at
 * the first none, so the reason names the first fault met. A wrong type or missing required key
 * costs the whole file, while a tab number that is out of range or repeated costs only its entry.
 */
#include "core/tabs/tabs_file.h"

#include <algorithm>
#include <set>

#include "core/foundation/json.h"
#include "core/foundation/log.h"

namespace tsr {

namespace {

// Reads one key, or records why the object does not decode.
class Reader {
 public:
  // The object and the failure string are held by reference and must outlive the reader; the
  // location prefix is its own copy.
  Reader(const Json& object, std::string where, std::string& failure)
      : object_(object), where_(std::move(where)), failure_(failure) {}

  std::optional<int64_t> integer(const char* key) {
    const Json* value = required(key);
    if (value == nullptr) return std::nullopt;
    std::optional<int64_t> number = jsonInt64(*value);
    if (!number) wrong(key, "a whole number");
    return number;
  }

  std::optional<std::string> text(const char* key) {
    const Json* value = required(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    wrong(key, "a string");
    return std::nullopt;
  }

  // Present and a string, absent, or (nullopt with a failure) neither.
  std::optional<std::optional<std::string>> optionalText(const char* key) {
    // Looks the key up directly instead of through required(), because a missing key is no failure
    // here.
    const Json* value = jsonMember(object_, key);
    // The outer optional is filled and the inner one empty. Returning a plain nullopt would tell
    // the caller that decoding failed.
    if (value == nullptr) return std::optional<std::string>();
    if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
    wrong(key, "a string");
    return std::nullopt;
  }

  std::optional<Date> date(const char* key) {
    const Json* value = required(key);
    if (value == nullptr) return std::nullopt;
    // Whole and fractional numbers both pass, as the date keeps its seconds as a double.
    if (value->is_number()) return Date{value->get<double>()};
    wrong(key, "a number");
    return std::nullopt;
  }

  const Json* array(const char* key) {
    const Json* value = required(key);
    // A null from required() goes back as it is: the missing key is already recorded, and wrong()
    // would overwrite that reason.
    if (value == nullptr || value->is_array()) return value;
    wrong(key, "an array");
    return nullptr;
  }

 private:
  const Json* required(const char* key) {
    const Json* value = jsonMember(object_, key);
    if (value == nullptr) failure_ = where_ + "the key \"" + key + "\" is missing";
    return value;
  }

  void wrong(const char* key, const char* expected) {
    failure_ = where_ + "\"" + key + "\" is not " + expected;
  }

  const Json& object_;
  std::string where_;
  std::string& failure_;
};

std::optional<TabsFile::Entry> decodeEntry(const Json& json, size_t index, std::string& failure) {
  // Counted from 1 for the log: index 1 without a query gives tab entry 2: the key "query" is
  // missing.
  const std::string where = "tab entry " + std::to_string(index + 1) + ": ";
  if (!json.is_object()) {
    failure = where + "not an object";
    return std::nullopt;
  }
  Reader read(json, where, failure);
  auto number = read.integer("number");
  if (!number) return std::nullopt;
  auto name = read.optionalText("name");
  // This tests the outer optional only, so an entry without a name goes on and *name below is an
  // empty optional.
  if (!name) return std::nullopt;
  auto query = read.text("query");
  if (!query) return std::nullopt;
  auto words = read.optionalText("words");
  if (!words) return std::nullopt;
  auto source = read.integer("source");
  if (!source) return std::nullopt;
  auto sourceJournalLength = read.integer("sourceJournalLength");
  if (!sourceJournalLength) return std::nullopt;
  auto ranAt = read.date("ranAt");
  if (!ranAt) return std::nullopt;
  // Filled by position, so the order must match the fields of Entry. Several neighbours share a
  // type, and swapping source with sourceJournalLength would still compile.
  return TabsFile::Entry{*number, std::move(*name), std::move(*query), std::move(*words),
                         *source, *sourceJournalLength, *ranAt};
}

}  // namespace

std::string TabsFile::encode() const {
  OrderedJson entries = OrderedJson::array();
  for (const Entry& entry : tabs) {
    OrderedJson json = OrderedJson::object();
    json["number"] = entry.number;
    // An empty but present name is still written, so decoding can tell it from an absent one.
    if (entry.name) json["name"] = *entry.name;
    json["query"] = entry.query;
    if (entry.words) json["words"] = *entry.words;
    json["source"] = entry.source;
    json["sourceJournalLength"] = entry.sourceJournalLength;
    json["ranAt"] = entry.ranAt.secondsSinceReferenceDate;
    entries.push_back(std::move(json));
  }
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["nextNumber"] = nextNumber;
  json["shown"] = shown;
  json["tabs"] = std::move(entries);
  return dumpJson(json);
}

std::optional<TabsFile> TabsFile::decode(std::string_view text, std::string& failure) {
  std::optional<Json> parsed = parseJson(text);
  if (!parsed) {
    failure = "the text is not JSON";
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    failure = "the top level is not an object";
    return std::nullopt;
  }
  Reader read(*parsed, "", failure);
  TabsFile file;
  auto version = read.integer("version");
  if (!version) return std::nullopt;
  auto nextNumber = read.integer("nextNumber");
  if (!nextNumber) return std::nullopt;
  auto shown = read.integer("shown");
  if (!shown) return std::nullopt;
  const Json* entries = read.array("tabs");
  if (entries == nullptr) return std::nullopt;

  std::vector<Entry> decoded;
  for (size_t i = 0; i < entries->size(); ++i) {
    auto entry = decodeEntry((*entries)[i], i, failure);
    if (!entry) return std::nullopt;
    decoded.push_back(std::move(*entry));
  }
  // Entries are judged only once the whole file decoded, so that a file that
  // is set aside logs one line, not one per entry before the bad one.
  std::set<int64_t> seen;
  // The first entry with a number wins and the order is kept: 3, 0, 3, 5 leaves 3 and 5. The range
  // is tested before the insert, so a number out of range is not put into the set.
  for (Entry& entry : decoded) {
    if (entry.number < 1 || entry.number > kHighestNumber) {
      Log::logg("TabsModel: tabs.json entry numbered " + std::to_string(entry.number) +
                " is dropped: the number is out of range");
    } else if (!seen.insert(entry.number).second) {
      Log::logg("TabsModel: tabs.json entry numbered " + std::to_string(entry.number) +
                " is dropped: an earlier entry has the number");
    } else {
      file.tabs.push_back(std::move(entry));
    }
  }
  file.version = *version;
  // A bad counter is pulled into range rather than costing the file: 0 becomes 1, and 2147483648
  // becomes 2147483647. It is not compared with the entries here; restoreTabs raises it past each
  // number it restores.
  file.nextNumber = std::clamp<int64_t>(*nextNumber, 1, kHighestNumber);
  // Taken unchecked, so it may name a tab that was dropped or never existed. The load looks the
  // number up in the strip before it shows that tab.
  file.shown = *shown;
  return file;
}

std::string HistoryFile::encode() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["queries"] = queries;
  return dumpJson(json);
}

std::optional<HistoryFile> HistoryFile::decode(std::string_view text) {
  std::optional<Json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // The reader needs somewhere to put its reason, but this decoder does not pass it on.
  std::string failure;
  Reader read(*parsed, "", failure);
  auto version = read.integer("version");
  if (!version) return std::nullopt;
  const Json* queries = read.array("queries");
  if (queries == nullptr) return std::nullopt;
  HistoryFile file{*version, {}};
  file.queries.reserve(queries->size());
  for (const Json& query : *queries) {
    // One element of another type rejects the whole history instead of leaving a gap in it.
    if (!query.is_string()) return std::nullopt;
    file.queries.push_back(query.get<std::string>());
  }
  return file;
}

}  // namespace tsr
