/*
 * Adds the shared edit options to a command's option list and later turns the parsed values into
 * an encoding and a list of edits. A command passes its options through withEditOptions before
 * parseArgs and gives the result to editOptions.
 */
#include "tools/tsrtool/edit_options.h"

namespace tsr::tool {
namespace {

// The integers of "A,B[,C]", exactly `count` of them.
std::vector<int64_t> integers(const std::string& text, size_t count, const std::string& what) {
  std::vector<int64_t> values;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // Only the last number has no comma to look for and takes the rest of the text. For "3,2" and
    // a count of 2, the first pass reads "3" and moves to index 2, the second reads "2". In
    // "3,2,9" the last piece is "2,9", which parseInt refuses.
    size_t comma = i + 1 < count ? text.find(',', at) : std::string::npos;
    if (i + 1 < count && comma == std::string::npos) throw UsageError{what + " needs " + std::to_string(count) + " numbers"};
    values.push_back(parseInt(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), what));
    at = comma + 1;
  }
  return values;
}

// --set ROW,COLUMN,VALUE: the value is everything after the second comma.
Edit cellEdit(const std::string& text) {
  size_t first = text.find(',');
  // A missing first comma is carried over, so the one check below covers both commas. "5,1,a,b"
  // gives row 5, column 1 and the value "a,b"; "5,1," gives an empty value.
  size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) throw UsageError{"--set takes ROW,COLUMN,VALUE"};
  int64_t row = parseInt(text.substr(0, first), "--set ROW");
  int64_t column = parseInt(text.substr(first + 1, second - first - 1), "--set COLUMN");
  return Edit::setCells(row, column, {{text.substr(second + 1)}});
}

}  // namespace

OptionSpec withEditOptions(OptionSpec accepted) {
  accepted.values.push_back("encoding");
  // These must be in repeated, since parseArgs refuses a second use of a name in values.
  for (const char* name : {"set", "delete-rows", "insert-rows", "move-rows"}) accepted.repeated.push_back(name);
  return accepted;
}

EditOptions editOptions(const ParsedArgs& parsed) {
  EditOptions into;
  // parseArgs keeps the values of all options in one list, so edits of different kinds stay in the
  // order they were typed. Names that belong to the command itself match no branch and are passed
  // over.
  for (const auto& [name, value] : parsed.values) {
    const std::string option = "--" + name;
    if (name == "encoding") {
      into.encoding = Dialect::Encoding::fromRawValue(value);
      if (!into.encoding) throw UsageError{"unknown encoding " + value};
    } else if (name == "set") {
      into.edits.push_back(cellEdit(value));
    } else if (name == "delete-rows") {
      auto v = integers(value, 2, option);
      into.edits.push_back(Edit::deleteRows(IndexSet::range(v[0], v[1])));
    } else if (name == "insert-rows") {
      auto v = integers(value, 2, option);
      into.edits.push_back(Edit::insertRows(v[0], v[1]));
    } else if (name == "move-rows") {
      auto v = integers(value, 3, option);
      into.edits.push_back(Edit::moveRows(v[0], v[1], v[2], false));
    }
  }
  return into;
}

}  // namespace tsr::tool
