/*
 * Converts what a result tab stores to and from JSON text: encode goes through toJson, while
 * decode parses the text and leaves the checking of the members to fromJson. Types stay raw
 * strings on both ways and become ColumnType values only in keptTypes, so an unknown type name
 * survives being read and written again. stampText stands apart and turns a file stamp into a text
 * to compare.
 */
#include "core/tabs/result_file.h"

#include <charconv>

namespace tsr {

ResultFile::ResultFile(const ResultColumns& columns, const std::optional<FileStamp>& originalStamp) {
  types.reserve(columns.types.size());
  for (const ColumnType type : columns.types) {
    if (type == ColumnType::empty) {
      // The empty entry holds the column's place, because types are matched to columns by position
      // alone.
      types.emplace_back(std::nullopt);
    } else {
      types.emplace_back(std::string(rawValue(type)));
    }
  }
  if (originalStamp) {
    originalSize = originalStamp->size;
    originalModified = originalStamp->modified;
  }
}

std::map<int64_t, ColumnType> ResultFile::keptTypes() const {
  std::map<int64_t, ColumnType> kept;
  for (size_t i = 0; i < types.size(); ++i) {
    if (!types[i]) continue;
    if (const std::optional<ColumnType> type = columnTypeFromRawValue(*types[i])) {
      // The key is the position in the full list, skipped entries included: a null followed by a
      // known name gives one entry with key 1.
      kept.emplace(static_cast<int64_t>(i), *type);
    }
  }
  return kept;
}

OrderedJson ResultFile::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  OrderedJson list = OrderedJson::array();
  for (const auto& type : types) {
    if (type) {
      list.push_back(*type);
    } else {
      list.push_back(nullptr);
    }
  }
  json["types"] = std::move(list);
  if (originalSize) json["originalSize"] = *originalSize;
  if (originalModified) json["originalModified"] = originalModified->secondsSinceReferenceDate;
  if (savedJournalLength) json["savedJournalLength"] = *savedJournalLength;
  return json;
}

std::optional<ResultFile> ResultFile::fromJson(const OrderedJson& json) {
  if (!json.is_object()) return std::nullopt;
  ResultFile file;
  const OrderedJson* version = jsonMember(json, "version");
  const std::optional<int64_t> versionNumber = version ? jsonInt64(*version) : std::nullopt;
  if (!versionNumber) return std::nullopt;
  // Any whole number is accepted and kept, so toJson writes back the version that was read.
  file.version = *versionNumber;

  const OrderedJson* types = jsonMember(json, "types");
  if (!types || !types->is_array()) return std::nullopt;
  for (const OrderedJson& entry : *types) {
    if (entry.is_null()) {
      file.types.emplace_back(std::nullopt);
    } else if (entry.is_string()) {
      file.types.emplace_back(entry.get<std::string>());
    } else {
      return std::nullopt;
    }
  }

  if (const OrderedJson* size = jsonMember(json, "originalSize")) {
    file.originalSize = jsonInt64(*size);
    if (!file.originalSize) return std::nullopt;
  }
  if (const OrderedJson* date = jsonMember(json, "originalModified")) {
    if (!date->is_number()) return std::nullopt;
    file.originalModified = Date{date->get<double>()};
  }
  if (const OrderedJson* saved = jsonMember(json, "savedJournalLength")) {
    const std::optional<int64_t> length = jsonInt64(*saved);
    if (length && *length >= 0) file.savedJournalLength = length;
  }
  return file;
}

std::string ResultFile::encode() const { return dumpJson(toJson()); }

std::optional<ResultFile> ResultFile::decode(std::string_view text) {
  const std::optional<OrderedJson> json = parseOrderedJson(text);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

std::string stampText(const FileStamp& stamp) {
  // Fixed notation can get long: the largest double has 309 digits before the point, and very
  // small ones have over 300 zeros after it. The buffer has room for both.
  char digits[512];
  const double seconds = stamp.modified.secondsSinceReferenceDate;
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed);
  std::string date = error == std::errc() ? std::string(digits, end) : std::to_string(seconds);
  // A whole number comes out without a point, so 100 becomes 100.0. The letters leave nan, inf and
  // any exponent form without a suffix.
  if (date.find_first_of(".ne") == std::string::npos) date += ".0";
  return std::to_string(stamp.size) + ":" + date;
}

}  // namespace tsr
