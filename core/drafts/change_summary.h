#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/foundation/json.h"

namespace tsr {

class Axis;
class Overlay;

// What the user reviews before the original is replaced: rows and columns
// changed, added, deleted and moved.
struct ChangeSummary {
  int64_t rowsChanged = 0;
  int64_t columnsAdded = 0;
  int64_t rowsDeleted = 0;
  int64_t rowsAdded = 0;
  int64_t rowsMoved = 0;
  int64_t columnsDeleted = 0;
  int64_t columnsMoved = 0;

  bool operator==(const ChangeSummary&) const = default;

  // The seven keys as integers, in field order.
  OrderedJson toJson() const;
  // Absent unless all seven keys are present and integers.
  static std::optional<ChangeSummary> fromJson(const Json& json);
};

// What one axis adds, deletes and moves against its base; all zero for no
// axis. Reads the axis's segments only, never the edited rows.
struct AxisCounts {
  int64_t added = 0;
  int64_t deleted = 0;
  int64_t moved = 0;

  bool operator==(const AxisCounts&) const = default;
};
AxisCounts countsOf(const std::optional<Axis>& axis);

// The counts of an overlay's edits; a pure function of the overlay.
ChangeSummary summary(const Overlay& overlay);

// The lowercase hexadecimal SHA-256 of everything the overlay holds except
// its revision, fed piece by piece; equal overlays have equal digests.
std::string editsDigest(const Overlay& overlay);

}  // namespace tsr
