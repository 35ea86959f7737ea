#include "core/csv/paste_text.h"

#include <optional>

namespace tsr::PasteText {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool endsCell(char c) { return c == '\t' || isLineBreak(c); }

// Length of the well-formed UTF-8 sequence at bytes[0], or 0 with *invalid
// set to the length of its maximal ill-formed prefix (at least 1), so that
// each maximal subpart becomes one U+FFFD.
size_t sequenceLength(std::string_view bytes, size_t* invalid) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *invalid = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (i >= bytes.size() || byte(i) < lo || byte(i) > hi) {
      *invalid = i;
      return 0;
    }
  }
  return length;
}

void appendRepaired(std::string& out, std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t start = at;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    out.append(bytes.substr(start, at - start));
    if (at == bytes.size()) break;
    size_t invalid = 0;
    size_t length = sequenceLength(bytes.substr(at), &invalid);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += invalid;
    }
  }
}

std::string repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendRepaired(out, bytes);
  return out;
}

struct Cell {
  std::string text;
  size_t end;  // index of the byte after the cell
};

// A quoted cell starting at text[start] == '"', or nullopt when no closing
// quote followed by a cell end comes; *plainEnd then tells how far the
// plain reading of the same cell reaches, as far as the scan got, so no byte
// is read twice.
std::optional<Cell> quotedCell(std::string_view text, size_t start, size_t* plainEnd) {
  std::string bytes;
  size_t firstBreak = std::string_view::npos;
  size_t at = start + 1;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"') {
      if (at + 1 < text.size() && text[at + 1] == '"') {
        bytes += '"';
        at += 2;
        continue;
      }
      if (at + 1 == text.size() || endsCell(text[at + 1])) {
        return Cell{repaired(bytes), at + 1};
      }
      break;
    }
    if (firstBreak == std::string_view::npos && endsCell(c)) firstBreak = at;
    bytes += c;
    ++at;
  }
  *plainEnd = firstBreak != std::string_view::npos ? firstBreak : at;
  return std::nullopt;
}

Cell plainCell(std::string_view text, size_t start, size_t from) {
  size_t end = from;
  while (end < text.size() && !endsCell(text[end])) ++end;
  return Cell{repaired(text.substr(start, end - start)), end};
}

Cell readCell(std::string_view text, size_t start) {
  if (start + 1 < text.size() && text[start] == '"') {
    size_t reached = start;
    if (auto cell = quotedCell(text, start, &reached)) return std::move(*cell);
    return plainCell(text, start, reached);
  }
  return plainCell(text, start, start);
}

}  // namespace

Parsed parse(std::string_view text, int64_t limit) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (!text.empty() && isLineBreak(text.back())) {
    text.remove_suffix(1);
  }
  if (text.empty()) return Parsed::empty();

  std::vector<std::vector<std::string>> rows(1);
  int64_t cells = 0;
  size_t at = 0;
  while (true) {
    Cell cell = readCell(text, at);
    if (++cells > limit) return Parsed::tooLarge();
    rows.back().push_back(std::move(cell.text));
    at = cell.end;
    if (at == text.size()) return Parsed::makeRows(std::move(rows));
    if (text[at] == '\t') {
      ++at;
      continue;
    }
    at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    rows.emplace_back();
  }
}

}  // namespace tsr::PasteText
