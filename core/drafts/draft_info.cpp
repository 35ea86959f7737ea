/*
 * Converts draft records, their ids and sheet sizes to JSON and back. DraftInfo::encode and decode
 * mirror one another key by key, so a key changed in one has to change in the other. Decoding is
 * all or nothing: a required key that is absent, or a known key of the wrong type, makes the whole
 * record unusable instead of half filled.
 */
#include "core/drafts/draft_info.h"

#include "core/foundation/utf8.h"
#include "core/platform/base64.h"
#include "core/platform/uuid.h"

namespace tsr {

namespace {

// An absent key gives `missing`, a boolean gives its value, and any other value gives nothing,
// which decode takes as an unusable record.
std::optional<bool> flag(const OrderedJson& object, const char* key, bool missing) {
  const OrderedJson* value = jsonMember(object, key);
  if (value == nullptr) return missing;
  if (!value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::vector<uint8_t>> bytesOf(const OrderedJson& value) {
  if (!value.is_string()) return std::nullopt;
  return base64Decode(value.get_ref<const std::string&>());
}

}  // namespace

DraftID DraftID::make() { return DraftID(newUUIDString()); }

// The constructor is private, so text from outside becomes an id only through this check; fromJson
// comes here too.
std::optional<DraftID> DraftID::fromRaw(std::string_view raw) {
  if (!isUUIDString(raw)) return std::nullopt;
  return DraftID(std::string(raw));
}

OrderedJson DraftID::toJson() const { return OrderedJson{{"raw", raw_}}; }

std::optional<DraftID> DraftID::fromJson(const OrderedJson& json) {
  if (!json.is_object()) return std::nullopt;
  const OrderedJson* raw = jsonMember(json, "raw");
  if (raw == nullptr || !raw->is_string()) return std::nullopt;
  return fromRaw(raw->get_ref<const std::string&>());
}

OrderedJson SheetSize::toJson() const { return OrderedJson{{"rows", rows}, {"columns", columns}}; }

std::optional<SheetSize> SheetSize::fromJson(const OrderedJson& json) {
  if (!json.is_object()) return std::nullopt;
  const OrderedJson* rows = jsonMember(json, "rows");
  const OrderedJson* columns = jsonMember(json, "columns");
  if (rows == nullptr || columns == nullptr) return std::nullopt;
  auto r = jsonInt64(*rows);
  auto c = jsonInt64(*columns);
  if (!r || !c) return std::nullopt;
  return SheetSize{*r, *c};
}

std::string DraftInfo::encode() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["id"] = id.toJson();
  // dumpJson writes each byte that is not UTF-8 as U+FFFD.
  json["originalPath"] = originalPath;
  // For the bytes /a/, FF and .csv, originalPath shows U+FFFD in place of FF, and the extra key
  // keeps the eight exact bytes that decode puts back.
  if (!isValidUTF8(originalPath)) {
    json["originalPathBytes"] = base64Encode(
        {reinterpret_cast<const uint8_t*>(originalPath.data()), originalPath.size()});
  }
  if (bookmark) json["bookmark"] = base64Encode(*bookmark);
  json["fingerprint"] = fingerprint.toJson();
  json["created"] = created.secondsSinceReferenceDate;
  json["untitled"] = untitled;
  if (minimumSize) json["minimumSize"] = minimumSize->toJson();
  json["titleLines"] = titleLines;
  return dumpJson(json);
}

std::optional<DraftInfo> DraftInfo::decode(std::string_view text) {
  std::optional<OrderedJson> parsed = parseOrderedJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const OrderedJson& json = *parsed;
  DraftInfo info;

  // A record without a version keeps the default 1; an integer given is kept as it is, so encoding
  // writes it again.
  if (const OrderedJson* version = jsonMember(json, "version")) {
    auto number = jsonInt64(*version);
    if (!number) return std::nullopt;
    info.version = *number;
  }

  const OrderedJson* id = jsonMember(json, "id");
  if (id == nullptr) return std::nullopt;
  auto draftID = DraftID::fromJson(*id);
  if (!draftID) return std::nullopt;
  info.id = *draftID;

  const OrderedJson* path = jsonMember(json, "originalPath");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  info.originalPath = path->get<std::string>();
  // originalPath is required even when this key stands. Bytes that do not decode reject the
  // record, so the lossy path is not taken for the real one.
  if (const OrderedJson* pathBytes = jsonMember(json, "originalPathBytes")) {
    auto bytes = bytesOf(*pathBytes);
    if (!bytes) return std::nullopt;
    info.originalPath.assign(bytes->begin(), bytes->end());
  }

  if (const OrderedJson* bookmark = jsonMember(json, "bookmark")) {
    // An empty result here means undecodable data, not an absent bookmark, so it must not pass as
    // one.
    info.bookmark = bytesOf(*bookmark);
    if (!info.bookmark) return std::nullopt;
  }

  const OrderedJson* fingerprint = jsonMember(json, "fingerprint");
  if (fingerprint == nullptr) return std::nullopt;
  auto print = Fingerprint::fromJson(*fingerprint);
  if (!print) return std::nullopt;
  info.fingerprint = *print;

  const OrderedJson* created = jsonMember(json, "created");
  // Whole and fractional numbers both count: 0 and 0.5 are valid times.
  if (created == nullptr || !created->is_number()) return std::nullopt;
  info.created = Date{created->get<double>()};

  auto untitled = flag(json, "untitled", false);
  auto titleLines = flag(json, "titleLines", false);
  if (!untitled || !titleLines) return std::nullopt;
  info.untitled = *untitled;
  info.titleLines = *titleLines;

  if (const OrderedJson* size = jsonMember(json, "minimumSize")) {
    info.minimumSize = SheetSize::fromJson(*size);
    if (!info.minimumSize) return std::nullopt;
  }
  return info;
}

}  // namespace tsr
