/*
 * Writes a CSV file to a second path with edits applied and, on request, another delimiter or
 * encoding, then prints one JSON line about the result. The input is opened and indexed, the edits
 * are gathered in an overlay rather than in the table, and the writer turns both into pieces that
 * are either parts of the original or new bytes. Saving those pieces is a separate step, so a text
 * that cannot be encoded is reported before the output path is touched.
 */
#include <chrono>
#include <filesystem>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/csv_writer.h"
#include "core/drafts/save_as.h"
#include "core/drafts/overlay.h"
#include "core/foundation/task.h"
#include "tools/tsrtool/command.h"
#include "tools/tsrtool/edit_options.h"

namespace tsr::tool {
namespace {

// Only what the sniffer reads back: a file written with another delimiter
// would not open as it was written.
uint8_t delimiterOption(const std::string& text) {
  const std::string byte = text == "tab" || text == "\\t" ? std::string("\t") : text;
  // The size is tested first, which keeps byte[0] from being read for an empty option and refuses
  // characters of several UTF-8 bytes.
  if (byte.size() != 1 || !Dialect::isReadableDelimiter(static_cast<uint8_t>(byte[0]))) {
    throw UsageError{"--delimiter takes , ; tab or |, not " + text};
  }
  return static_cast<uint8_t>(byte[0]);
}

const Registrar kConvert(
    "convert",
    std::string("convert IN OUT [--delimiter D (one of , ; tab |)] ") + kEditOptionsUsage,
    [](const Args& args) {
      const ParsedArgs parsed = parseArgs(args, withEditOptions({.values = {"delimiter"}}));
      const std::vector<std::string>& positional = parsed.positional;
      const EditOptions options = editOptions(parsed);
      std::optional<uint8_t> delimiter;
      if (auto text = parsed.value("delimiter")) delimiter = delimiterOption(*text);
      if (positional.size() != 2) throw UsageError{"convert takes IN and OUT"};

      auto file = CSVFile::open(positional[0]);
      CSVTable table = blockOn(file->index(std::nullopt));
      Overlay overlay;
      for (const Edit& edit : options.edits) overlay.apply(edit, table);

      // The time covers making the output and saving it, not opening, indexing or applying edits.
      const auto began = std::chrono::steady_clock::now();
      CSVWriter::Output output;
      try {
        output = CSVWriter::output(table, overlay, options.encoding, delimiter);
      } catch (const AppError& error) {
        // Only this kind is printed here, because its line also carries the row and column of the
        // cell; other errors go on to the caller unchanged.
        if (error.kind() != AppError::Kind::notEncodable) throw;
        printLine(OrderedJson{{"error", error.code()},
                              {"message", error.userMessage()},
                              {"row", error.row()},
                              {"column", error.column()}});
        return 1;
      }
      (void)FileIO::saveAs(output, positional[1]);
      const auto ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      // These count pieces, not their sizes: original, new, original prints as 2 and 1. The outer
      // "bytes" is the size of the saved file.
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
