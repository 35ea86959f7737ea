#include "core/csv/csv_file.h"

#include <algorithm>

#include "core/foundation/app_error.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/utf8.h"
#include "core/platform/file_error.h"

namespace tsr {

namespace {

constexpr int64_t kUTF8CheckLimit = 65536;
constexpr int64_t kHeadUnitOffset = 0x40000;  // 2-byte mark + 256 KiB of UTF-16 ends here
constexpr int64_t kTranscodeStep = 0x400000;

uint32_t unitAt(const uint8_t* bytes, int64_t at, bool bigEndian) {
  return bigEndian ? (uint32_t{bytes[at]} << 8 | bytes[at + 1])
                   : (uint32_t{bytes[at + 1]} << 8 | bytes[at]);
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

Bytes mapOrThrow(const std::filesystem::path& location, const char* owner) {
  ByteBuffer::MapResult mapped = ByteBuffer::map(location.string());
  if (mapped.error) {
    throw loggedIOError(std::string(owner) + location.filename().string(), *mapped.error);
  }
  return std::move(mapped.bytes);
}

}  // namespace

std::shared_ptr<const CSVFile> CSVFile::open(const std::filesystem::path& location) {
  return open(mapOrThrow(location, "CSVFile.open "));
}

std::shared_ptr<const CSVFile> CSVFile::open(Bytes data) {
  return std::make_shared<const CSVFile>(std::move(data));
}

std::shared_ptr<const CSVFile> CSVFile::open(std::vector<uint8_t> data) {
  return open(ByteBuffer::adopt(std::move(data)));
}

std::shared_ptr<const CSVFile> CSVFile::openResult(const std::filesystem::path& location) {
  Bytes bytes = mapOrThrow(location, "CSVFile.openResult ");
  Parts parts;
  parts.original = bytes;
  parts.text = bytes;
  parts.dialect = Dialect(Dialect::Encoding::utf8, false, 44, 34, Dialect::LineEnding::lf, true,
                          false);
  parts.titles = TitleLines{0, 0, {}, true};
  return std::shared_ptr<const CSVFile>(new CSVFile(std::move(parts)));
}

CSVFile::CSVFile(Bytes original) : original_(std::move(original)) {
  const uint8_t* bytes = original_->data();
  const int64_t count = original_->size();
  text_ = original_;
  if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    dialect_.encoding = Dialect::Encoding::utf8;
    dialect_.hasBOM = true;
    contentStart_ = 3;
  } else if (count >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                            (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    const bool bigEndian = bytes[0] == 0xFE;
    dialect_.encoding = bigEndian ? Dialect::Encoding::utf16BE : Dialect::Encoding::utf16LE;
    dialect_.hasBOM = true;
    Head head = transcodeHead(bytes, count, bigEndian);
    text_ = ByteBuffer::adopt(std::move(head.text));
    isPartial_ = head.isPartial;
  } else {
    dialect_.encoding = count == 0 || looksLikeUTF8(bytes, count) ? Dialect::Encoding::utf8
                                                                  : Dialect::Encoding::windows1252;
  }
  std::tie(dialect_, titles_) =
      sniff(text_->span(), text_->size(), contentStart_, dialect_.encoding, dialect_.hasBOM);
  classes_ = byteClasses(dialect_.delimiter, dialect_.quote);
}

CSVFile::CSVFile(Parts parts)
    : original_(std::move(parts.original)),
      text_(std::move(parts.text)),
      contentStart_(parts.contentStart),
      classes_(byteClasses(parts.dialect.delimiter, parts.dialect.quote)),
      dialect_(parts.dialect),
      titles_(std::move(parts.titles)),
      isPartial_(parts.isPartial) {}

std::shared_ptr<const CSVFile> CSVFile::completed() const {
  if (!isPartial_) {
    if (auto self = weak_from_this().lock()) return self;
    // Not owned by a shared pointer: hand out a copy sharing the same buffers.
    return std::shared_ptr<const CSVFile>(new CSVFile(
        Parts{original_, text_, contentStart_, dialect_, titles_, false}));
  }
  const bool bigEndian = dialect_.encoding == Dialect::Encoding::utf16BE;
  std::optional<std::vector<uint8_t>> all =
      transcodeAll(original_->data(), original_->size(), bigEndian);
  if (!all) return nullptr;
  Parts parts{original_, ByteBuffer::adopt(std::move(*all)), contentStart_, dialect_, titles_,
              false};
  return std::shared_ptr<const CSVFile>(new CSVFile(std::move(parts)));
}

bool CSVFile::looksLikeUTF8(const uint8_t* bytes, int64_t count) {
  const int64_t limit = std::min(count, kUTF8CheckLimit);
  int64_t i = 0;
  while (i < limit) {
    i = skipASCII(bytes, i, limit);
    if (i >= limit) break;
    if (int n = wellFormedUTF8Length(bytes, i, limit)) {
      i += n;
      continue;
    }
    // A sequence cut by the limit of a longer file is judged by what is seen.
    const int length = utf8SequenceLength(bytes[i]);
    if (count <= kUTF8CheckLimit || length < 2 || i + length <= limit) return false;
    for (int64_t k = i + 1; k < limit; ++k) {
      if ((bytes[k] & 0xC0) != 0x80) return false;
    }
    return true;
  }
  return true;
}

CSVFile::Head CSVFile::transcodeHead(const uint8_t* bytes, int64_t count, bool bigEndian) {
  int64_t end = count;
  if (count >= kHeadUnitOffset + 3) {
    end = isHighSurrogate(unitAt(bytes, kHeadUnitOffset, bigEndian)) ? kHeadUnitOffset + 4
                                                                       : kHeadUnitOffset + 2;
    end = std::min(end, count);
  }
  std::span<const uint8_t> all(bytes, static_cast<size_t>(count));
  return Head{Dialect::Encoding::transcodeUTF16(all, 2, end, bigEndian), end < count};
}

std::optional<std::vector<uint8_t>> CSVFile::transcodeAll(const uint8_t* bytes, int64_t count,
                                                          bool bigEndian) {
  std::span<const uint8_t> all(bytes, static_cast<size_t>(count));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(count / 2 + count / 8));
  const CancelToken cancel = currentCancel();
  for (int64_t at = 2; at < count;) {
    if (cancel.isCancelled()) return std::nullopt;
    int64_t stepEnd = at + kTranscodeStep;
    if (stepEnd <= count && isHighSurrogate(unitAt(bytes, stepEnd - 2, bigEndian))) stepEnd += 2;
    stepEnd = std::min(stepEnd, count);
    std::vector<uint8_t> step = Dialect::Encoding::transcodeUTF16(all, at, stepEnd, bigEndian);
    out.insert(out.end(), step.begin(), step.end());
    at = stepEnd;
  }
  return out;
}

}  // namespace tsr
