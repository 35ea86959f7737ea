#include "core/view/cell_text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "core/foundation/utf8.h"

namespace tsr::ViewEngine {
namespace {

bool allASCII(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int64_t>(text.size());
  return skipASCII(p, 0, n) == n;
}

}  // namespace

bool isBlankCell(const uint8_t* bytes, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\t') return false;
  }
  return true;
}

std::string_view cellText(const uint8_t* bytes, int64_t count, bool edited, TextForm form,
                          std::string& buffer) {
  if (!bytes || count <= 0) return {};
  const std::string_view raw(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  if (skipASCII(bytes, 0, count) == count) return raw;
  if (edited) return raw;
  // A well-formed field of a UTF-8 or transcoded table decodes to itself.
  if (form != TextForm::windows1252 && isValidUTF8(raw)) return raw;
  buffer = form.decode(std::span<const uint8_t>(bytes, static_cast<size_t>(count)), 0, count);
  return buffer;
}

std::string_view canonicalText(std::string_view text, std::string& buffer) {
  if (allASCII(text)) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return text;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // The check is cheap and says yes for almost every text; ill-formed bytes
  // always take the normalizing path, which writes them as U+FFFD.
  if (isValidUTF8(text) && nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  buffer.clear();
  icu::StringByteSink<std::string> sink(&buffer);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Not expected for any input; the text itself still tells most texts apart.
    return text;
  }
  return buffer;
}

}  // namespace tsr::ViewEngine
