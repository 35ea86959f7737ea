#pragma once

#include <optional>
#include <vector>

#include "core/csv/dialect.h"
#include "core/drafts/edit.h"
#include "tools/tsrtool/command.h"

namespace tsr::tool {

// The edit options that convert and edit share: --encoding, --set,
// --delete-rows, --insert-rows and --move-rows.
struct EditOptions {
  std::optional<Dialect::Encoding> encoding;
  std::vector<Edit> edits;  // in the order given
};

// A accepted with the shared options added to it.
OptionSpec withEditOptions(OptionSpec accepted);

// The shared options of parsed arguments. Throws UsageError.
EditOptions editOptions(const ParsedArgs& parsed);

// The usage text of the shared options.
inline constexpr const char* kEditOptionsUsage =
    "[--encoding utf8|utf16LE|utf16BE|windows1252] [--set ROW,COLUMN,VALUE]... "
    "[--delete-rows START,COUNT]... [--insert-rows AT,COUNT]... [--move-rows FROM,COUNT,TO]...";

}  // namespace tsr::tool
