/*
 * Turns edits into single lines of JSON text and back again. Writing starts at a journalLine
 * overload, which builds the text by appending to one string through nested append helpers, so
 * keys come out in the order the code writes them. Reading starts at JournalLine::decode, which
 * parses the text, peels off an optional headerRow wrapper and hands the object to decodeEdit,
 * which picks a decoder by its op. Writers and decoders share no table of key names, so a key
 * changed on one side must be changed on the other. Decoding failures raised here all leave
 * through fail as a JournalDecodeError.
 */
#include "core/drafts/journal_line.h"

#include <charconv>
#include <limits>
#include <type_traits>

namespace tsr {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The longest int64_t text is the minimum value, a minus sign and 19 digits, so 24 bytes always
// hold it and the error code needs no check. to_chars ignores the locale and writes no terminating
// zero, hence the append up to result.ptr.
void appendInt(int64_t value, std::string& out) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Writes one inner array per line, so lines may differ in length. An empty line becomes [] and
// keeps its place, which the lines after it rely on for their row.
void appendLines(const CellLines& lines, std::string& out) {
  out += '[';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (size_t j = 0; j < lines[i].size(); ++j) {
      if (j > 0) out += ',';
      appendJSONString(lines[i][j], out);
    }
    out += ']';
  }
  out += ']';
}

// Each range is written as its start and its length, not its start and end: indexes 3 to 5 become
// [3,3]. rangesOf turns the pair back with start + length - 1.
void appendRanges(const IndexSet& set, std::string& out) {
  out += '[';
  bool first = true;
  for (const IndexSet::Range& range : set.ranges()) {
    if (!first) out += ',';
    first = false;
    out += '[';
    appendInt(range.first, out);
    out += ',';
    appendInt(range.count(), out);
    out += ']';
  }
  out += ']';
}

void appendRuns(const std::vector<RestoredRun>& runs, std::string& out) {
  out += '[';
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out += ',';
    appendRun(runs[i], out);
  }
  out += ']';
}

// Opens the object and leaves it open: the caller adds its own keys and the closing brace. The
// name goes out unescaped and has to match a string that decodeEdit compares with.
void appendOpName(const Edit& edit, std::string& out) {
  out += "{\"op\":\"";
  out += edit.name();
  out += '"';
}

void appendOperation(const Operation& op, std::string& out) {
  out += "{\"op\":\"setCell\",\"row\":";
  appendInt(op.row, out);
  out += ",\"column\":";
  appendInt(op.column, out);
  out += ",\"value\":";
  appendJSONString(op.value, out);
  out += '}';
}

// The line of an edit without its line feed.
void appendEdit(const Edit& edit, std::string& out) {
  // Picks the text form by the type the edit holds. The row and column variants of a structural
  // edit share a branch because they differ in the op name alone, which appendOpName takes from
  // the edit itself.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Operation>) {
          appendOperation(e, out);
        } else if constexpr (std::is_same_v<T, Edit::SetCells>) {
          out += "{\"op\":\"setCells\",\"row\":";
          appendBlock(e.row, e.column, e.values, out);
          out += '}';
        } else if constexpr (std::is_same_v<T, Edit::SetBlocks>) {
          // Uses the same op as a single rectangle; the blocks key is what tells the two apart,
          // and decodeEdit looks for it first.
          out += "{\"op\":\"setCells\",\"blocks\":[";
          for (size_t i = 0; i < e.blocks.size(); ++i) {
            if (i > 0) out += ',';
            out += "{\"row\":";
            appendBlock(e.blocks[i].row, e.blocks[i].column, e.blocks[i].values, out);
            out += '}';
          }
          out += "]}";
        } else if constexpr (std::is_same_v<T, Edit::InsertRows> ||
                             std::is_same_v<T, Edit::InsertColumns>) {
          appendOpName(edit, out);
          out += ",\"at\":";
          appendInt(e.at, out);
          out += ",\"count\":";
          appendInt(e.count, out);
          out += '}';
        } else if constexpr (std::is_same_v<T, Edit::DeleteRows> ||
                             std::is_same_v<T, Edit::DeleteColumns>) {
          appendOpName(edit, out);
          out += ",\"ranges\":";
          appendRanges(e.indexes, out);
          out += '}';
        } else if constexpr (std::is_same_v<T, Edit::RestoreRows> ||
                             std::is_same_v<T, Edit::RestoreColumns>) {
          appendOpName(edit, out);
          out += ",\"runs\":";
          appendRuns(e.runs, out);
          out += '}';
        } else if constexpr (std::is_same_v<T, Edit::MoveRows> ||
                             std::is_same_v<T, Edit::MoveColumns>) {
          appendOpName(edit, out);
          out += ",\"from\":";
          appendInt(e.from, out);
          out += ",\"count\":";
          appendInt(e.count, out);
          out += ",\"to\":";
          appendInt(e.to, out);
          // Written when true and left out otherwise, since decodeEdit reads a missing back as
          // false.
          if (e.back) out += ",\"back\":true";
          out += '}';
        } else {
          // A new kind of edit stops the build here until it gets a branch of its own, rather than
          // being written as a rename.
          static_assert(std::is_same_v<T, Edit::RenameColumn>);
          out += "{\"op\":\"renameColumn\",\"column\":";
          appendInt(e.column, out);
          out += ",\"name\":";
          appendJSONString(e.name, out);
          out += '}';
        }
      },
      edit.value());
}

// Decoding helpers: every failure names the key it met.

[[noreturn]] void fail(const std::string& key, const std::string& description) {
  throw JournalDecodeError(key, description);
}

const Json& objectOf(const Json& value, const std::string& key) {
  if (!value.is_object()) fail(key, "expected an object");
  return value;
}

// A key that is absent and a key set to null both give a null pointer. The pointer leads into the
// object, so it is valid only while the object lives unchanged.
const Json* optionalKey(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike optionalKey, this lets a null through; the type check applied to the result then reports
// it as a wrong type instead of a missing key.
const Json& requiredKey(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) fail(key, "no value for the key");
  return *it;
}

int64_t integerOf(const Json& value, const std::string& key) {
  std::optional<int64_t> number = jsonInt64(value);
  if (!number) fail(key, "expected a whole number within 64 bits");
  return *number;
}

std::string textOf(const Json& value, const std::string& key) {
  if (!value.is_string()) fail(key, "expected a string");
  return value.get<std::string>();
}

bool booleanOf(const Json& value, const std::string& key) {
  if (!value.is_boolean()) fail(key, "expected a boolean");
  return value.get<bool>();
}

const Json::array_t& listOf(const Json& value, const std::string& key) {
  if (!value.is_array()) fail(key, "expected a list");
  return value.get_ref<const Json::array_t&>();
}

int64_t integerAt(const Json& object, const char* key) {
  return integerOf(requiredKey(object, key), key);
}

// Takes the key just for error reports: a fault in an inner line or text is reported under the key
// of the whole list.
CellLines linesOf(const Json& value, const std::string& key) {
  CellLines lines;
  for (const Json& line : listOf(value, key)) {
    std::vector<std::string>& texts = lines.emplace_back();
    for (const Json& text : listOf(line, key)) texts.push_back(textOf(text, key));
  }
  return lines;
}

IndexSet rangesOf(const Json& value) {
  IndexSet set;
  for (const Json& entry : listOf(value, "ranges")) {
    const Json::array_t& pair = listOf(entry, "ranges");
    if (pair.size() != 2) fail("ranges", "a range");
    int64_t start = integerOf(pair[0], "ranges");
    int64_t length = integerOf(pair[1], "ranges");
    // The order of these tests matters. Once length is known to be at least 1, max - length cannot
    // overflow, and the last test then keeps start + length within 64 bits. For [3,3] the range
    // becomes 3 to 5.
    if (start < 0 || length < 1 || start > std::numeric_limits<int64_t>::max() - length) {
      fail("ranges", "a range");
    }
    set.insertRange(start, start + length - 1);
  }
  return set;
}

std::vector<RestoredRun> runsOf(const Json& value) {
  std::vector<RestoredRun> runs;
  for (const Json& run : listOf(value, "runs")) runs.push_back(decodeRun(run));
  return runs;
}

}  // namespace

// The message is composed once here, so what() can be noexcept and merely return a pointer. The
// body reads the members because the parameters have been moved from. An empty key, used for
// faults of the text as a whole, is left out of the message.
JournalDecodeError::JournalDecodeError(std::string key, std::string description)
    : key_(std::move(key)), description_(std::move(description)) {
  what_ = key_.empty() ? description_ : description_ + " (key \"" + key_ + "\")";
}

void appendJSONString(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the below 0x20 test as
    // control bytes. The cast keeps UTF-8 sequences out of that branch.
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Starts with the bare row number, so the caller must already have written the row key, and must
// close the object afterwards. This lets the single rectangle and the entries of a block list
// share it: row 2, column 1 and one line a, b give 2,"column":1,"values":[["a","b"]].
void appendBlock(int64_t row, int64_t column, const CellLines& values, std::string& out) {
  appendInt(row, out);
  out += ",\"column\":";
  appendInt(column, out);
  out += ",\"values\":";
  appendLines(values, out);
}

// The three maps are written when they hold something and skipped when empty; decodeRun takes a
// missing one as empty.
void appendRun(const RestoredRun& run, std::string& out) {
  out += "{\"at\":";
  appendInt(run.at, out);
  out += ",\"source\":";
  appendInt(run.source, out);
  out += ",\"count\":";
  appendInt(run.count, out);
  if (!run.moves.empty()) {
    out += ",\"moves\":[";
    bool first = true;
    for (const auto& [offset, mark] : run.moves) {
      if (!first) out += ',';
      first = false;
      out += '[';
      appendInt(offset, out);
      out += ',';
      appendInt(mark, out);
      out += ']';
    }
    out += ']';
  }
  if (!run.cells.empty()) {
    out += ",\"cells\":[";
    bool first = true;
    // The nested map is flattened to triples of offset, key and text. Offset 0 holding keys 1 and
    // 4 gives two entries, [0,1,...] and [0,4,...], so the comma flag has to span both loops.
    for (const auto& [offset, values] : run.cells) {
      for (const auto& [key, value] : values) {
        if (!first) out += ',';
        first = false;
        out += '[';
        appendInt(offset, out);
        out += ',';
        appendInt(key, out);
        out += ',';
        appendJSONString(value, out);
        out += ']';
      }
    }
    out += ']';
  }
  if (!run.names.empty()) {
    out += ",\"names\":[";
    bool first = true;
    for (const auto& [offset, name] : run.names) {
      if (!first) out += ',';
      first = false;
      out += '[';
      appendInt(offset, out);
      out += ',';
      appendJSONString(name, out);
      out += ']';
    }
    out += ']';
  }
  out += '}';
}

std::string journalLine(const Edit& edit) {
  std::string out;
  // A single cell goes to the overload that reserves room for its text. The line is the same
  // either way, as both paths end in appendOperation.
  if (const Operation* op = edit.get<Operation>()) return journalLine(*op);
  out.reserve(128);
  appendEdit(edit, out);
  out += '\n';
  return out;
}

std::string journalLine(const Operation& operation) {
  std::string out;
  out.reserve(operation.value.size() + 64);
  appendOperation(operation, out);
  out += '\n';
  return out;
}

// Wraps the ordinary form of the edit inside a headerRow object. The inner edit carries no line
// feed; the one at the end belongs to the wrapper.
std::string journalLine(const Edit& edit, const HeaderLayout& layout) {
  std::string out;
  out.reserve(128);
  out += "{\"op\":\"headerRow\",\"titles\":";
  appendInt(layout.titles, out);
  out += ",\"header\":";
  out += layout.hasHeader ? "true" : "false";
  out += ",\"edit\":";
  appendEdit(edit, out);
  out += "}\n";
  return out;
}

// Text that does not parse has no key to blame, so it is reported with an empty one.
JournalLine JournalLine::decode(std::string_view text) {
  std::optional<Json> json = parseJson(text);
  if (!json) fail("", "not a JSON text");
  return fromJson(*json);
}

JournalLine JournalLine::fromJson(const Json& value) {
  const Json& object = objectOf(value, "");
  const Json* op = optionalKey(object, "op");
  // An op that is missing, null or not a string also takes this branch, so that decodeEdit reports
  // the fault in the same way as for a plain line.
  if (op == nullptr || !op->is_string() || op->get_ref<const std::string&>() != "headerRow") {
    return JournalLine{decodeEdit(object), std::nullopt};
  }
  int64_t titles = integerAt(object, "titles");
  if (titles < 0) fail("titles", "a layout");
  bool header = booleanOf(requiredKey(object, "header"), "header");
  // The inner object goes to decodeEdit and not back to fromJson, so a headerRow nested in another
  // is refused as an unknown operation.
  Edit edit = decodeEdit(objectOf(requiredKey(object, "edit"), "edit"));
  return JournalLine{std::move(edit), HeaderLayout(titles, header)};
}

// Values are read into locals one by one, which settles which key is reported when several are
// bad. Whether a position fits a table is not checked here, since no table is at hand;
// Overlay::apply does that for cell edits.
Edit decodeEdit(const Json& value) {
  const Json& object = objectOf(value, "");
  const std::string op = textOf(requiredKey(object, "op"), "op");
  if (op == "setCells") {
    // Presence alone decides: a null blocks key still comes here and fails as not being a list.
    if (object.contains("blocks")) {
      std::vector<CellBlock> blocks;
      for (const Json& block : listOf(object.at("blocks"), "blocks")) {
        blocks.push_back(decodeCellBlock(block));
      }
      return Edit::setBlocks(std::move(blocks));
    }
    int64_t row = integerAt(object, "row");
    int64_t column = integerAt(object, "column");
    return Edit::setCells(row, column, linesOf(requiredKey(object, "values"), "values"));
  }
  if (op == "insertRows" || op == "insertColumns") {
    int64_t at = integerAt(object, "at");
    int64_t count = integerAt(object, "count");
    return op == "insertRows" ? Edit::insertRows(at, count) : Edit::insertColumns(at, count);
  }
  if (op == "deleteRows" || op == "deleteColumns") {
    IndexSet set = rangesOf(requiredKey(object, "ranges"));
    return op == "deleteRows" ? Edit::deleteRows(std::move(set))
                              : Edit::deleteColumns(std::move(set));
  }
  if (op == "restoreRows" || op == "restoreColumns") {
    std::vector<RestoredRun> runs = runsOf(requiredKey(object, "runs"));
    return op == "restoreRows" ? Edit::restoreRows(std::move(runs))
                               : Edit::restoreColumns(std::move(runs));
  }
  if (op == "moveRows" || op == "moveColumns") {
    int64_t from = integerAt(object, "from");
    int64_t count = integerAt(object, "count");
    int64_t to = integerAt(object, "to");
    const Json* back = optionalKey(object, "back");
    bool isBack = back != nullptr && booleanOf(*back, "back");
    return op == "moveRows" ? Edit::moveRows(from, count, to, isBack)
                            : Edit::moveColumns(from, count, to, isBack);
  }
  if (op == "renameColumn") {
    int64_t column = integerAt(object, "column");
    return Edit::renameColumn(column, textOf(requiredKey(object, "name"), "name"));
  }
  // Any op not matched above ends here too, and decodeOperation refuses everything but setCell, so
  // the unknown operation error is raised in one place.
  return Edit::operation(decodeOperation(object));
}

Operation decodeOperation(const Json& value) {
  const Json& object = objectOf(value, "");
  if (textOf(requiredKey(object, "op"), "op") != "setCell") fail("op", "unknown operation");
  int64_t row = integerAt(object, "row");
  int64_t column = integerAt(object, "column");
  return Operation::setCell(row, column, textOf(requiredKey(object, "value"), "value"));
}

CellBlock decodeCellBlock(const Json& value) {
  const Json& object = objectOf(value, "blocks");
  int64_t row = integerAt(object, "row");
  int64_t column = integerAt(object, "column");
  return CellBlock{row, column, linesOf(requiredKey(object, "values"), "values")};
}

// The position and length are checked before the side lists are read, and a bad value of either is
// reported under count. When a side list names the same offset twice, or the same offset and key
// for cells, the later entry replaces the earlier.
RestoredRun decodeRun(const Json& value) {
  const Json& object = objectOf(value, "runs");
  RestoredRun run;
  run.at = integerAt(object, "at");
  run.count = integerAt(object, "count");
  if (run.at < 0 || run.count < 1) fail("count", "a run");
  if (const Json* moves = optionalKey(object, "moves")) {
    for (const Json& entry : listOf(*moves, "moves")) {
      const Json::array_t& numbers = listOf(entry, "moves");
      std::vector<int64_t> pair;
      for (const Json& number : numbers) pair.push_back(integerOf(number, "moves"));
      if (pair.size() == 2) run.moves[pair[0]] = pair[1];
    }
  }
  if (const Json* cells = optionalKey(object, "cells")) {
    for (const Json& entry : listOf(*cells, "cells")) {
      const Json::array_t& parts = listOf(entry, "cells");
      // Longer entries are accepted and the parts after the third ignored. Names below follow the
      // same rule with two parts.
      if (parts.size() < 3) fail("cells", "expected an offset, a key and a value");
      int64_t offset = integerOf(parts[0], "cells");
      int64_t key = integerOf(parts[1], "cells");
      run.cells[offset][key] = textOf(parts[2], "cells");
    }
  }
  if (const Json* names = optionalKey(object, "names")) {
    for (const Json& entry : listOf(*names, "names")) {
      const Json::array_t& parts = listOf(entry, "names");
      if (parts.size() < 2) fail("names", "expected an offset and a name");
      run.names[integerOf(parts[0], "names")] = textOf(parts[1], "names");
    }
  }
  // Read last, so a fault in one of the lists above is reported before a missing source.
  run.source = integerAt(object, "source");
  return run;
}

OrderedJson operationJson(const Operation& operation) {
  OrderedJson json = OrderedJson::object();
  json["op"] = "setCell";
  json["row"] = operation.row;
  json["column"] = operation.column;
  json["value"] = operation.value;
  return json;
}

}  // namespace tsr
