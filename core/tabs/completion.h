#pragma once

// The query bar's completion list: the rows it shows under the bar, and the
// span of the bar an accepted row fills. Positions are UTF-16 offsets into
// the bar text, as queryLength counts them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv/column_type.h"
#include "core/query/column_lookup.h"
#include "core/query/query.h"

namespace tsr {

class DocumentModel;

enum class CompletionKind { column, value };
std::string_view rawValue(CompletionKind kind);

// How a row was accepted.
enum class CompletionVia { tab, return_, commandReturn, click };
std::string_view rawValue(CompletionVia via);

struct CompletionRow {
  CompletionKind kind = CompletionKind::column;
  // The column title, or the value exactly as the source shows it.
  std::string text;
  std::optional<std::string> typeMark;  // column rows only
  std::optional<int64_t> count;         // value rows only
  bool operator==(const CompletionRow&) const = default;
};

struct CompletionList {
  std::string head;
  std::vector<CompletionRow> rows;  // never empty
  int64_t highlighted = 0;
  bool operator==(const CompletionList&) const = default;
};

struct CompletionSlot {
  struct Kind {
    // A value of this column of the source is expected; none: a name.
    std::optional<int64_t> valueColumn;
    static Kind value(int64_t column) { return {column}; }
    static Kind name() { return {}; }
    bool isName() const { return !valueColumn; }
    bool operator==(const Kind&) const = default;
  };
  Kind kind;
  // The word before the cursor, as typed.
  std::string typed;
  QueryRange replace;
  std::shared_ptr<DocumentModel> source;
};

struct OpenCompletion {
  CompletionList list;
  CompletionSlot slot;
};

// The completion's own short type label of a column row: "abc", "123",
// "date", "yes/no"; an empty column reads as text.
std::string_view completionTypeMark(ColumnType type);

// The text lowercased (queryLowercased) keeping only letters, marks and
// digits (ICU categories L, M, N).
std::string completionMatchKey(std::string_view text);
// The lowercased text split at every scalar outside L, M, N; no empty words.
std::vector<std::string> completionMatchWords(std::string_view text);
// 0: the key is empty or the text's key starts with it; 1: one of its words
// does; 2: its key contains it; none otherwise.
std::optional<int> completionMatchClass(std::string_view text, std::string_view key);
// The text upper-cased in the root locale; bad bytes read as U+FFFD.
std::string completionHead(std::string_view title);
// A value in single quotes, inner single quotes doubled.
std::string quotedValue(std::string_view value);

// The completion's part of a tabs model: the source's titles made ready for
// a rebuild on every keystroke, their lookup table and match keys kept while
// the titles read equal (compared by value, as the bar check keeps its own).
class CompletionTitles {
 public:
  struct Prepared {
    explicit Prepared(std::vector<std::string> titles);
    ColumnNames names;
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> words;
    // The match class of title i for a key, as completionMatchClass.
    std::optional<int> matchClass(size_t i, std::string_view key) const;
  };
  const Prepared& prepare(std::vector<std::string> titles);

 private:
  std::optional<Prepared> prepared_;
};

}  // namespace tsr
