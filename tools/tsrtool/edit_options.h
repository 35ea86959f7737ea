#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/csv/dialect.h"
#include "core/drafts/edit.h"

namespace tsr::tool {

// The edit options that convert and edit share: --encoding, --set,
// --delete-rows, --insert-rows and --move-rows.
struct EditOptions {
  std::optional<Dialect::Encoding> encoding;
  std::vector<Edit> edits;  // in the order given
};

// Takes the option at args[i] (and its value, advancing i) when it is one of
// the shared ones; false leaves it to the caller. Throws UsageError.
bool takeEditOption(const std::vector<std::string>& args, size_t& i, EditOptions& into);

// The usage text of the shared options.
inline constexpr const char* kEditOptionsUsage =
    "[--encoding utf8|utf16LE|utf16BE|windows1252] [--set ROW,COLUMN,VALUE]... "
    "[--delete-rows START,COUNT]... [--insert-rows AT,COUNT]... [--move-rows FROM,COUNT,TO]...";

}  // namespace tsr::tool
