#include <chrono>
#include <filesystem>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/csv/csv_writer.h"
#include "core/csv/save_as.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

// The integers of "A,B[,C]", exactly `count` of them.
std::vector<int64_t> integers(const std::string& text, size_t count, const std::string& what) {
  std::vector<int64_t> values;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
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
  size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) throw UsageError{"--set takes ROW,COLUMN,VALUE"};
  int64_t row = parseInt(text.substr(0, first), "--set ROW");
  int64_t column = parseInt(text.substr(first + 1, second - first - 1), "--set COLUMN");
  return Edit::setCells(row, column, {{text.substr(second + 1)}});
}

std::optional<uint8_t> delimiterOption(const std::string& text) {
  if (text == "\\t" || text == "tab") return uint8_t{9};
  if (text.size() != 1) throw UsageError{"--delimiter takes one character"};
  return static_cast<uint8_t>(text[0]);
}

const Registrar kConvert(
    "convert",
    "convert IN OUT [--encoding utf8|utf16LE|utf16BE|windows1252] [--delimiter C] "
    "[--set ROW,COLUMN,VALUE]... [--delete-rows START,COUNT]... [--insert-rows AT,COUNT]... "
    "[--move-rows FROM,COUNT,TO]...",
    [](const Args& args) {
      std::vector<std::string> positional;
      std::optional<Dialect::Encoding> encoding;
      std::optional<uint8_t> delimiter;
      std::vector<Edit> edits;  // in the order given
      for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
          positional.push_back(a);
          continue;
        }
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        const std::string& value = args[++i];
        if (a == "--encoding") {
          encoding = Dialect::Encoding::fromRawValue(value);
          if (!encoding) throw UsageError{"unknown encoding " + value};
        } else if (a == "--delimiter") {
          delimiter = delimiterOption(value);
        } else if (a == "--set") {
          edits.push_back(cellEdit(value));
        } else if (a == "--delete-rows") {
          auto v = integers(value, 2, a);
          edits.push_back(Edit::deleteRows(IndexSet::range(v[0], v[1])));
        } else if (a == "--insert-rows") {
          auto v = integers(value, 2, a);
          edits.push_back(Edit::insertRows(v[0], v[1]));
        } else if (a == "--move-rows") {
          auto v = integers(value, 3, a);
          edits.push_back(Edit::moveRows(v[0], v[1], v[2], false));
        } else {
          throw UsageError{"unknown option " + a};
        }
      }
      if (positional.size() != 2) throw UsageError{"convert takes IN and OUT"};

      auto file = CSVFile::open(positional[0]);
      CSVTable table = blockOn(file->index(std::nullopt));
      Overlay overlay;
      for (const Edit& edit : edits) overlay.apply(edit, table);

      const auto began = std::chrono::steady_clock::now();
      CSVWriter::Output output;
      try {
        output = CSVWriter::output(table, overlay, encoding, delimiter);
      } catch (const AppError& error) {
        if (error.kind() != AppError::Kind::notEncodable) throw;
        printLine(OrderedJson{{"error", error.code()},
                              {"message", error.userMessage()},
                              {"row", error.row()},
                              {"column", error.column()}});
        return 1;
      }
      FileIO::saveAs(output, positional[1]);
      const auto ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      int64_t originals = 0, runs = 0;
      for (const auto& piece : output.pieces) {
        (std::holds_alternative<CSVWriter::Output::Original>(piece) ? originals : runs) += 1;
      }
      printLine(OrderedJson{
          {"pieces", OrderedJson{{"original", originals}, {"bytes", runs}}},
          {"bytes", static_cast<int64_t>(std::filesystem::file_size(positional[1]))},
          {"ms", ms},
      });
      return 0;
    });

}  // namespace
}  // namespace tsr::tool
