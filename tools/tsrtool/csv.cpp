// Reading a CSV file: its dialect, its record index and its fields.

#include <bit>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/csv/csv_file.h"
#include "core/csv/csv_table.h"
#include "core/drafts/overlay.h"
#include "core/foundation/hex_digest.h"
#include "core/foundation/task.h"
#include "core/foundation/thread_pool.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {
namespace {

std::string onlyFile(const ParsedArgs& parsed, const char* command) {
  if (parsed.positional.size() != 1) throw UsageError{std::string(command) + " takes one FILE"};
  return parsed.positional[0];
}

const Registrar kSniff("sniff", "sniff FILE", [](const Args& args) {
  const std::string path = onlyFile(parseArgs(args, {}), "sniff");
  std::shared_ptr<const CSVFile> file;
  try {
    file = CSVFile::open(path);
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

// SHA-256 of the record starts as signed 64-bit little-endian integers, in
// lowercase hex: a short fingerprint of a whole index to compare runs by.
std::string startsDigest(const std::vector<int64_t>& starts) {
  Sha256 sha;
  // The digest reads each start's bytes lowest first, as memory holds them here.
  if constexpr (std::endian::native == std::endian::little) {
    sha.update(reinterpret_cast<const uint8_t*>(starts.data()), starts.size() * sizeof(int64_t));
    return hexDigest(sha.finish());
  }
  uint8_t block[8 * 1024];
  size_t used = 0;
  for (int64_t v : starts) {
    const auto u = static_cast<uint64_t>(v);
    for (int b = 0; b < 8; ++b) block[used++] = static_cast<uint8_t>(u >> (8 * b));
    if (used == sizeof block) {
      sha.update(block, used);
      used = 0;
    }
  }
  sha.update(block, used);
  const Sha256Digest digest = sha.finish();
  return hexDigest(digest);
}

// The names every other command shows: a blank one as "Column N".
std::vector<std::string> shownNames(const CSVTable& table) {
  const Overlay none;
  std::vector<std::string> names;
  for (int64_t column = 0; column < table.columnCount(); ++column) names.push_back(none.columnName(column, table));
  return names;
}

const Registrar kIndex("index", "index FILE [--chunks N]", [](const Args& args) {
  const ParsedArgs parsed = parseArgs(args, {.values = {"chunks"}});
  const std::string path = onlyFile(parsed, "index");
  std::optional<int64_t> chunks;
  if (auto text = parsed.value("chunks")) chunks = parseInt(*text, "--chunks");
  auto file = CSVFile::open(path);
  const auto began = std::chrono::steady_clock::now();
  auto table = std::make_optional(blockOn(file->index(chunks)));
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  OrderedJson line{
      {"records", table->recordCount()},
      {"lastTerminated", table->lastTerminated()},
      {"widths", OrderedJson{{"delimiters", table->widths().delimiters}, {"last", table->widths().last}}},
      {"columnCount", table->columnCount()},
      {"columnNames", shownNames(*table)},
      {"isComplete", table->isComplete()},
  };
  // The digest is one thread's work: the file is let go beside it, not after.
  const Task<std::string> digest =
      spawn(ThreadPool::shared(), [starts = table->starts()] { return startsDigest(*starts); });
  table.reset();
  file.reset();
  line["startsSha256"] = blockOn(digest);
  line["ms"] = ms;
  printLine(line);
  return 0;
});

const Registrar kDump("dump", "dump FILE", [](const Args& args) {
  auto file = CSVFile::open(onlyFile(parseArgs(args, {}), "dump"));
  CSVTable table = blockOn(file->index(std::nullopt));
  const auto text = table.source()->text();
  for (int64_t i = 0; i < table.recordCount(); ++i) {
    OrderedJson line = CSVTable::recordFields(text, i, *table.starts(), table.lastTerminated(),
                                              table.dialect());
    printLine(line);
  }
  return 0;
});

}  // namespace
}  // namespace tsr::tool
