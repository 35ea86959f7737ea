#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drafts/fingerprint.h"
#include "core/foundation/date.h"
#include "core/foundation/json.h"

namespace tsr {

// A draft's identifier and folder name. Made only from a canonical UUID text,
// so that no path is ever built from anything else.
class DraftID {
 public:
  // A new random id (upper-case text).
  static DraftID make();
  // The id of a 36-character UUID text; nothing for any other text.
  static std::optional<DraftID> fromRaw(std::string_view raw);

  const std::string& raw() const { return raw_; }

  // {"raw": UUID}
  OrderedJson toJson() const;
  static std::optional<DraftID> fromJson(const OrderedJson& json);

  bool operator==(const DraftID&) const = default;

 private:
  explicit DraftID(std::string raw) : raw_(std::move(raw)) {}
  std::string raw_;
};

// The minimum size of an untitled sheet.
struct SheetSize {
  int64_t rows = 0;
  int64_t columns = 0;

  OrderedJson toJson() const;
  static std::optional<SheetSize> fromJson(const OrderedJson& json);

  bool operator==(const SheetSize&) const = default;
};

// A draft's information record, stored as base.json.
struct DraftInfo {
  int64_t version = 1;
  DraftID id = DraftID::make();
  // The original's path as bytes: a Linux file name need not be UTF-8.
  std::string originalPath;
  std::optional<std::vector<uint8_t>> bookmark;
  Fingerprint fingerprint;
  Date created;
  bool untitled = false;
  std::optional<SheetSize> minimumSize;
  bool titleLines = false;

  // Compact JSON, keys in field order, absent optionals left out. A path that
  // is not UTF-8 is written with each bad byte as U+FFFD and kept exactly in
  // the extra key "originalPathBytes" (Base64), which readers prefer.
  std::string encode() const;
  // Any key order, unknown keys ignored; nothing when the record is unusable.
  static std::optional<DraftInfo> decode(std::string_view text);

  bool operator==(const DraftInfo&) const = default;
};

}  // namespace tsr
