/*
 * Checks edited text against a target encoding, for one text, one row or a whole overlay. Only
 * windows-1252 needs a look at the text, and a single failing text makes the answer false; an
 * empty overlay passes.
 */
#include "core/document/encodability.h"

#include "core/drafts/csv_writer.h"

namespace tsr {

bool textEncodable(std::string_view text, Dialect::Encoding encoding) {
  return encoding != Dialect::Encoding::windows1252 || CSVWriter::encodableInWindows1252(text);
}

bool cellsEncodable(const CellRow& cells, Dialect::Encoding encoding) {
  for (const auto& [column, text] : cells) {
    if (!textEncodable(text, encoding)) return false;
  }
  return true;
}

bool editsEncodable(const Overlay& overlay, Dialect::Encoding encoding) {
  if (encoding != Dialect::Encoding::windows1252) return true;
  // Any failing text answers the same, so the rows go in storage order.
  bool encodable = true;
  // The callback cannot end the walk, so after a failure the flag merely skips the remaining
  // checks.
  overlay.rows().forEach([&](int64_t, const CellRow& row) {
    if (encodable) encodable = cellsEncodable(row, encoding);
  });
  for (const auto& [row, cells] : overlay.titles()) {
    if (encodable) encodable = cellsEncodable(cells, encoding);
  }
  for (const auto& [column, name] : overlay.names()) {
    if (encodable) encodable = textEncodable(name, encoding);
  }
  return encodable;
}

}  // namespace tsr
