#include "core/csv/csv_file.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

const Registrar kSniff("sniff", "sniff FILE", [](const Args& args) {
  if (args.size() != 1) throw UsageError{"sniff takes one file"};
  std::shared_ptr<const CSVFile> file;
  try {
    file = CSVFile::open(args[0]);
  } catch (const AppError& e) {
    return printError(e);
  }
  const Dialect& d = file->dialect();
  printLine(OrderedJson{
      {"encoding", d.encoding.rawValue()},
      {"hasBOM", d.hasBOM},
      {"delimiter", std::string(1, static_cast<char>(d.delimiter))},
      {"quote", std::string(1, static_cast<char>(d.quote))},
      {"lineEnding", d.lineEnding.rawValue()},
      {"hasHeader", d.hasHeader},
      {"quoteAll", d.quoteAll},
      {"titleLines", file->titles().count},
      {"contentStart", file->contentStart()},
      {"partial", file->isPartial()},
  });
  return 0;
});

}  // namespace
}  // namespace tsr::tool
