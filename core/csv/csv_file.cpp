/*
 * Turns file or memory bytes into an immutable CSVFile. Opening detects the encoding first,
 * settles which buffer is the text (the original bytes, or a transcoded head for UTF-16), sniffs
 * the dialect and title lines from that text, and finally derives the byte classes from the
 * sniffed delimiter and quote. Result files skip detection and take a fixed dialect. completed()
 * replaces a transcoded head with the whole text without sniffing again, and the static functions
 * at the end pass their arguments on to the detector, transcoder and sniffer.
 */
#include "core/csv/csv_file.h"

#include "core/csv/encoding_detector.h"
#include "core/foundation/app_error.h"
#include "core/platform/file_error.h"

namespace tsr {

namespace {

// Bytes are returned only when mapping reported no error. The message joins the owner prefix to
// the file name alone, so that string carries no directory.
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
  return openResult(mapOrThrow(location, "CSVFile.openResult "));
}

// Original and text share one buffer, and contentStart keeps its default of 0, so records begin at
// the very first byte. The constructor taking Parts is private, which std::make_shared could not
// reach, hence the plain new.
std::shared_ptr<const CSVFile> CSVFile::openResult(Bytes bytes) {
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
  const DetectedEncoding detected = EncodingDetector::detect(bytes, count);
  contentStart_ = detected.contentStart;
  // Text and original stay one buffer unless the UTF-16 branch below replaces the text.
  // contentStart_ is an offset into the text, which is how the sniffer uses it.
  text_ = original_;
  if (detected.encoding == Dialect::Encoding::utf16BE ||
      detected.encoding == Dialect::Encoding::utf16LE) {
    const bool bigEndian = detected.encoding == Dialect::Encoding::utf16BE;
    // Opening transcodes only a head. When isPartial_ comes out true, dialect and titles rest on
    // that head, and the full content needs completed().
    Head head = UTF16Transcoder::head(bytes, count, bigEndian);
    text_ = ByteBuffer::adopt(std::move(head.text));
    isPartial_ = head.isPartial;
  }
  SniffResult sniffed = CSVSniffer(text_->span(), text_->size(), contentStart_)
                            .sniff(detected.encoding, detected.hasBOM);
  dialect_ = sniffed.dialect;
  titles_ = std::move(sniffed.titles);
  // Needs the sniffed delimiter and quote, so it has to follow the assignment of dialect_.
  classes_ = byteClasses(dialect_.delimiter, dialect_.quote);
}

// Members initialize in declaration order, and classes_ is declared before dialect_. It therefore
// reads parts.dialect, since dialect_ is not yet constructed at that point.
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
  // isPartial_ is set to true only in the UTF-16 branch of the detecting constructor, so an
  // encoding other than utf16BE means utf16LE here.
  const bool bigEndian = dialect_.encoding == Dialect::Encoding::utf16BE;
  std::optional<std::vector<uint8_t>> all =
      UTF16Transcoder::all(original_->data(), original_->size(), bigEndian);
  if (!all) return nullptr;
  Parts parts{original_, ByteBuffer::adopt(std::move(*all)), contentStart_, dialect_, titles_,
              false};
  return std::shared_ptr<const CSVFile>(new CSVFile(std::move(parts)));
}

bool CSVFile::looksLikeUTF8(const uint8_t* bytes, int64_t count) {
  return EncodingDetector::looksLikeUTF8(bytes, count);
}

CSVFile::Head CSVFile::transcodeHead(const uint8_t* bytes, int64_t count, bool bigEndian) {
  return UTF16Transcoder::head(bytes, count, bigEndian);
}

std::optional<std::vector<uint8_t>> CSVFile::transcodeAll(const uint8_t* bytes, int64_t count,
                                                          bool bigEndian) {
  return UTF16Transcoder::all(bytes, count, bigEndian);
}

std::pair<Dialect, TitleLines> CSVFile::sniff(std::span<const uint8_t> text, int64_t count,
                                              int64_t start, Dialect::Encoding encoding,
                                              bool hasBOM) {
  SniffResult result = CSVSniffer(text, count, start).sniff(encoding, hasBOM);
  return {result.dialect, std::move(result.titles)};
}

SampleRecords CSVFile::sampleRecords(std::span<const uint8_t> text, int64_t from, int64_t to,
                                     int64_t end, uint8_t delimiter, uint8_t quote) {
  return CSVSniffer::sampleRecords(text, from, to, end, delimiter, quote);
}

int64_t CSVFile::titleLineCount(std::span<const uint8_t> text, const SampleRecords& records,
                                const Dialect& dialect) {
  return CSVSniffer::titleLineCount(text, records, dialect);
}

bool CSVFile::isNumberLike(std::string_view field) { return CSVSniffer::isNumberLike(field); }

}  // namespace tsr
