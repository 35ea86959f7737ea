/*
 * Derives two things from an overlay: the counts of a ChangeSummary, with its JSON form, and a
 * SHA-256 digest of the edits. The counts come from the axis runs and from the cell, name and
 * title edits; the digest streams the same parts through Feed. Byte order, section order and
 * markers all shape the digest, so changing one alters the digests of unchanged edits. One field
 * table drives both JSON directions, so a key added there is also required on reading.
 */
#include "core/drafts/change_summary.h"

#include <array>
#include <cstring>

#include "core/drafts/overlay.h"
#include "core/foundation/hex_digest.h"

namespace tsr {
namespace {

// The fields with their keys, in the order of the JSON form.
constexpr std::array<std::pair<const char*, int64_t ChangeSummary::*>, 7> kFields{{
    {"rowsChanged", &ChangeSummary::rowsChanged},
    {"columnsAdded", &ChangeSummary::columnsAdded},
    {"rowsDeleted", &ChangeSummary::rowsDeleted},
    {"rowsAdded", &ChangeSummary::rowsAdded},
    {"rowsMoved", &ChangeSummary::rowsMoved},
    {"columnsDeleted", &ChangeSummary::columnsDeleted},
    {"columnsMoved", &ChangeSummary::columnsMoved},
}};

// Feeds the hash in small batches, so that a long axis costs one hash call
// per few thousand integers and never a buffer of the whole stream.
class Feed {
 public:
  void integer(int64_t value) {
    uint8_t bytes[8];
    const auto u = static_cast<uint64_t>(value);
    // Shifting puts the low byte first on every platform: 258 becomes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    put(bytes, 8);
  }
  void text(const std::string& value) {
    // The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise
    // feed the same bytes.
    integer(static_cast<int64_t>(value.size()));
    put(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  }
  std::string finish() {
    flush();
    const Sha256Digest digest = hash_.finish();
    return hexDigest(digest);
  }

 private:
  void put(const uint8_t* bytes, size_t count) {
    if (used_ + count > sizeof buffer_) {
      flush();
      // Too large for the buffer even when empty, so it goes straight to the hash; the flush
      // before it keeps the stream in order.
      if (count > sizeof buffer_) {
        hash_.update(bytes, count);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
  }
  void flush() {
    if (used_ > 0) hash_.update(buffer_, used_);
    used_ = 0;
  }

  Sha256 hash_;
  uint8_t buffer_[4096];
  size_t used_ = 0;
};

void feedAxis(Feed& feed, const std::optional<Axis>& axis) {
  if (!axis) {
    // No count is negative, so a missing axis differs from an axis that is present but unedited.
    feed.integer(-1);
    return;
  }
  feed.integer(axis->count());
  feed.integer(axis->base());
  for (const Axis::Segment& s : axis->segments()) {
    // Fed position by position, so the digest depends on the sources and marks and not on how they
    // are split into runs.
    for (int64_t i = 0; i < s.length; ++i) {
      feed.integer(s.source < 0 ? -1 : s.source + i);
      feed.integer(s.move);
    }
  }
}

}  // namespace

AxisCounts countsOf(const std::optional<Axis>& axis) {
  AxisCounts c;
  if (!axis) return c;
  for (const Axis::Segment& s : axis->segments()) {
    // Checked before the mark, so an inserted position that was also moved counts only as added.
    if (s.source < 0) {
      c.added += s.length;
    } else if (s.move != 0) {
      c.moved += s.length;
    }
  }
  // Positions that are not inserted show surviving base entries: with base 10, count 9 and 2
  // added, 7 survive and 3 are deleted.
  c.deleted = axis->base() - (axis->count() - c.added);
  return c;
}

OrderedJson ChangeSummary::toJson() const {
  OrderedJson json = OrderedJson::object();
  for (const auto& [key, field] : kFields) json[key] = this->*field;
  return json;
}

std::optional<ChangeSummary> ChangeSummary::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  ChangeSummary s;
  for (const auto& [key, field] : kFields) {
    auto it = json.find(key);
    // One missing or unreadable field rejects the whole summary, so no partly filled one is
    // returned.
    if (it == json.end()) return std::nullopt;
    auto value = jsonInt64(*it);
    if (!value) return std::nullopt;
    s.*field = *value;
  }
  return s;
}

ChangeSummary summary(const Overlay& overlay) {
  ChangeSummary s;
  const std::optional<Axis>& rowAxis = overlay.rowAxis();
  int64_t editedRows = 0;
  if (!rowAxis) {
    editedRows = overlay.rows().size();
  } else {
    // Edits in inserted rows count as added rows, not changed ones.
    overlay.rows().forEach([&](int64_t row, const CellRow&) {
      if (row < rowAxis->count() && rowAxis->source(row) >= 0) ++editedRows;
    });
  }
  // Column names count as one changed row however many differ, and each title record as one: 4
  // edited rows, 3 names and 2 title records give 4 + 1 + 2 = 7.
  s.rowsChanged = editedRows + (overlay.names().empty() ? 0 : 1) +
                  static_cast<int64_t>(overlay.titles().size());
  const AxisCounts rows = countsOf(rowAxis);
  s.rowsAdded = rows.added;
  s.rowsDeleted = rows.deleted;
  s.rowsMoved = rows.moved;
  const AxisCounts columns = countsOf(overlay.columnAxis());
  s.columnsAdded = columns.added;
  s.columnsDeleted = columns.deleted;
  s.columnsMoved = columns.moved;
  return s;
}

std::string editsDigest(const Overlay& overlay) {
  Feed feed;
  overlay.rows().forEach([&](int64_t row, const CellRow& cells) {
    for (const auto& [column, text] : cells) {
      feed.integer(row);
      feed.integer(column);
      feed.text(text);
    }
  });
  // Skipped when there are only cell edits, so the marker and the two axis entries enter the
  // digest only if an axis or a name is present.
  if (overlay.rowAxis() || overlay.columnAxis() || !overlay.names().empty()) {
    feed.integer(-1);
    feedAxis(feed, overlay.rowAxis());
    feedAxis(feed, overlay.columnAxis());
    for (const auto& [column, name] : overlay.names()) {
      feed.integer(column);
      feed.text(name);
    }
  }
  if (!overlay.titles().empty()) {
    feed.integer(-2);
    for (const auto& [record, cells] : overlay.titles()) {
      for (const auto& [column, text] : cells) {
        feed.integer(record);
        feed.integer(column);
        feed.text(text);
      }
    }
  }
  return feed.finish();
}

}  // namespace tsr
