#pragma once

// What a result tab's draft remembers besides its table, stored as its
// result.json: the type of every result column, the original's stamp when
// the result was computed from the original, and the journal length at the
// tab's last save.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/column_type.h"
#include "core/document/result_columns.h"
#include "core/drafts/fingerprint.h"
#include "core/foundation/date.h"
#include "core/foundation/json.h"

namespace tsr {

struct ResultFile {
  int64_t version = 1;
  // Per result column the raw value of its type; none for a column of type
  // empty.
  std::vector<std::optional<std::string>> types;
  std::optional<int64_t> originalSize;
  std::optional<Date> originalModified;
  std::optional<int64_t> savedJournalLength;

  ResultFile() = default;
  // Version 1, the columns' types, the stamp's size and date (neither
  // without one), no saved length. Settings, alignments and date orders are
  // not stored.
  ResultFile(const ResultColumns& columns, const std::optional<FileStamp>& originalStamp);

  // Position to type for every entry that names a type; null entries and
  // unknown names are left out.
  std::map<int64_t, ColumnType> keptTypes() const;

  // One compact object, keys in field order, absent fields left out.
  OrderedJson toJson() const;
  std::string encode() const;
  // Keys in any order, unknown ones ignored. "version" (a whole number) and
  // "types" (strings or null) are required; a present size or date of the
  // wrong type fails the decode. "savedJournalLength" is taken only as a
  // whole number of 0 or more and counts as absent otherwise: a negative
  // length would mark every edit as saved.
  static std::optional<ResultFile> fromJson(const OrderedJson& json);
  static std::optional<ResultFile> decode(std::string_view text);

  bool operator==(const ResultFile&) const = default;
};

// Size, a colon and the modification date as seconds since 2001 in the
// shortest decimal that reads back as the same double, with at least one
// fraction digit: 1024:100.0. Only ever compared for equality.
std::string stampText(const FileStamp& stamp);

}  // namespace tsr
