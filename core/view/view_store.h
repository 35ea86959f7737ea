#pragma once

// Saved views: one small JSON file per viewed file, holding its steps,
// date orders, type, alignment and number-kind settings and header row. The
// store holds nothing but its folder: no cache, no watch, no lock. Each save
// replaces its file atomically, so a load beside it sees the old file or the
// new one whole.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/view/view_step.h"

namespace tsr {

namespace ViewsLocation {

// Application Support + tsr/Views-NAME, tsr/Views-background or tsr/Views,
// by the one name rule of the support folders (supportFolder).
std::filesystem::path root(const std::filesystem::path& applicationSupport, bool background,
                           const std::optional<std::string>& named);

}  // namespace ViewsLocation

// One step of a saved view as the file holds it; what it stands for is
// decided by viewStep below, not by decoding.
struct SavedStep {
  std::string op;  // "sort", "filter" or "hide"
  int64_t column = 0;
  std::optional<bool> ascending;
  std::optional<std::string> cmp;
  std::optional<std::string> value;
  std::optional<std::string> second;
  std::optional<std::vector<std::string>> values;

  bool operator==(const SavedStep&) const = default;
};

// The content of one saved-view file. The maps are keyed by a file column in
// decimal digits and hold raw values; the restore checks both.
struct SavedView {
  using Settings = std::map<std::string, std::string>;

  int64_t version = 1;
  std::string id;  // an upper-case UUID: the file's base name in the store
  std::string originalPath;
  std::optional<std::vector<uint8_t>> bookmark;
  std::vector<SavedStep> steps;
  Settings dateOrders;
  std::optional<Settings> columnTypes;   // an empty one is written as absent
  std::optional<Settings> columnAligns;
  std::optional<Settings> numberKinds;
  std::optional<int64_t> headerRow;

  bool operator==(const SavedView&) const = default;

  // Compact UTF-8 JSON in field order; optional fields that are absent (or
  // empty settings) are left out, dateOrders is always written.
  std::string encode() const;
  // Any key order; unknown keys ignored; null reads as absent. A missing
  // required key or a value of the wrong type fails the whole file: the
  // integers must be whole and within 64 bits, the bookmark padded Base64.
  static std::optional<SavedView> decode(std::string_view json);
};

// The view step a saved step stands for, or none for an unknown op, an
// unknown comparison, or a filter with neither values nor a comparison. The
// column is not checked.
std::optional<ViewStep> viewStep(const SavedStep& saved);

class ViewStore {
 public:
  // Nothing is made on disk until the first save.
  explicit ViewStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Writes root/ID.json (making the folders first), or view.json in `folder`,
  // an untitled sheet's draft folder; a folder that is gone writes nothing
  // and is no failure. The previous file stays whole on every failure.
  // Throws AppError io when the id is not an upper-case UUID (it names the
  // file) or the folder cannot be made or the file written.
  void save(const SavedView& view, const std::optional<std::filesystem::path>& folder) const;

  // Deletes root/ID.json, or view.json in `folder`; never fails. An id that
  // is not an upper-case UUID removes nothing.
  void remove(std::string_view id, const std::optional<std::filesystem::path>& folder) const;

  // The saved view of the file: the first in listing order whose recorded
  // path is the file's standardized path, else the first whose bookmark
  // leads to the file's real path. Only regular files named by their own
  // upper-case UUID id are read, unfollowed and without blocking. Never
  // fails: what cannot be listed, read or decoded is skipped.
  std::optional<SavedView> load(const std::filesystem::path& file) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tsr
