// The query bar's completion: where a column name or a value fits at the
// cursor, the list offered there, its highlight, and how an accepted row is
// written into the bar.

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/utf8.h"
#include "core/query/query_parser.h"
#include "core/query/query_text.h"
#include "core/query/query_token.h"
#include "core/tabs/bar_names.h"
#include "core/tabs/tabs_model.h"

namespace tsr {

namespace {

using Tokens = std::vector<QueryToken>;

std::optional<Tokens> strictTokens(std::string_view text) {
  auto result = QueryToken::tokenize(text, false);
  if (auto* tokens = std::get_if<Tokens>(&result)) return std::move(*tokens);
  return std::nullopt;
}

Tokens lenientTokens(std::string_view text) {
  auto result = QueryToken::tokenize(text, true);
  if (auto* tokens = std::get_if<Tokens>(&result)) return std::move(*tokens);
  return {};
}

bool isClauseWord(const QueryToken& token) {
  return token.isWord() && TabsModel::clauseWords().contains(token.lower);
}

// A bare word that is no reserved word, or a double-quoted name.
std::optional<std::string> nameToken(const Tokens& context, int64_t at) {
  // Callers pass positions such as n - 4 without checking them, so a context too short to hold a
  // name ends here.
  if (at < 0) return std::nullopt;
  const QueryToken& token = context[static_cast<size_t>(at)];
  if (token.isWord() && !QueryToken::reservedWords().contains(token.lower)) return token.text;
  if (token.isQuoted(U'"')) return token.text;
  return std::nullopt;
}

// The column whose value the context asks for next: after = or !=, between
// and its and, in's parenthesis and the commas of its list.
std::optional<std::string> valueColumnToken(const Tokens& context) {
  const auto n = static_cast<int64_t>(context.size());
  if (n == 0) return std::nullopt;
  const auto at = [&](int64_t i) -> const QueryToken& { return context[static_cast<size_t>(i)]; };
  const QueryToken& last = at(n - 1);
  if (last.isSymbol("=") || last.isSymbol("!=") || last.isWord("between")) return nameToken(context, n - 2);
  // In a between 1 and, n is 4, token 1 is between and token 0 is the column a. Any other and
  // joins conditions and asks for no value.
  if (last.isWord("and")) {
    if (n >= 3 && at(n - 3).isWord("between")) return nameToken(context, n - 4);
    return std::nullopt;
  }
  if (last.isSymbol("(")) {
    if (n >= 2 && at(n - 2).isWord("in")) return nameToken(context, n - 3);
    return std::nullopt;
  }
  if (!last.isSymbol(",")) return std::nullopt;
  // Walks back over the list to the parenthesis that opened it. For a in ('x', the walk starts at
  // token 3, skips 'x', finds ( at 2 with in at 1, and takes the name at 0. A clause word or
  // another symbol on the way ends the search.
  for (int64_t i = n - 2; i >= 0; --i) {
    const QueryToken& token = at(i);
    if (token.isSymbol("(")) {
      if (i >= 1 && at(i - 1).isWord("in")) return nameToken(context, i - 2);
      return std::nullopt;
    }
    if (token.isSymbol(",") || token.isQuoted()) continue;
    if (token.isWord() && !isClauseWord(token)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

bool isNameSlot(const Tokens& context, bool isQuery) {
  if (context.empty()) return false;
  const QueryToken& last = context.back();
  const auto opensNames = [&](const QueryToken& token) {
    if (!token.isWord()) return false;
    if (isQuery) return token.lower == "select" || token.lower == "where" || token.lower == "and" ||
                        token.lower == "or" || token.lower == "by";
    return token.lower == "show" || token.lower == "hide" || token.lower == "by";
  };
  const auto opensList = [&](const QueryToken& token) {
    if (isQuery) return token.lower == "select" || token.lower == "by";
    return token.lower == "show" || token.lower == "hide" || token.lower == "by";
  };
  if (opensNames(last)) return true;
  if (isQuery && last.isSymbol("(")) return !(context.size() >= 2 && context[context.size() - 2].isWord("in"));
  if (!last.isSymbol(",")) return false;
  int64_t depth = 0;
  // Looks for the word that opened the list, skipping parenthesized groups by depth. In select a,
  // f(b), the walk goes to depth 1 at ), back to 0 at (, then passes f and a and ends at select.
  // An unmatched ( means the comma stands inside a parenthesis, where no name is offered.
  for (auto i = static_cast<int64_t>(context.size()) - 2; i >= 0; --i) {
    const QueryToken& token = context[static_cast<size_t>(i)];
    if (token.isSymbol(")")) {
      ++depth;
    } else if (token.isSymbol("(")) {
      if (depth == 0) return false;
      --depth;
    } else if (token.isWord() && depth == 0) {
      if (opensList(token)) return true;
      if (isClauseWord(token)) return false;
    }
  }
  return false;
}

// The end of the word the cursor stands in: before white space, a symbol,
// a quote, or a scalar outside the basic plane.
int64_t wordEnd(std::string_view text, int64_t cursor) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(queryByteOffset(text, cursor));
  int64_t end = cursor;
  // One position is counted per scalar, which holds because a scalar above 0xFFFF, worth two
  // positions, stops the walk uncounted. U8_NEXT gives a negative value for malformed bytes, which
  // stops it too.
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || c > 0xFFFF || !QueryToken::isWordCharacter(static_cast<char32_t>(c))) break;
    ++end;
  }
  return end;
}

std::string insertionOf(const CompletionRow& row) {
  if (row.kind == CompletionKind::value) {
    return quotedValue(isValidUTF8(row.text) ? row.text : repairedUTF8(row.text));
  }
  return barName(row.text);
}

}  // namespace

// The text goes in first because the cursor is clamped to its new length. Both flags are cleared
// before refreshCompletion reads them, so an edit ends an earlier dismissal and the effect of an
// earlier Tab.
void TabsModel::barEdited(std::string text, int64_t cursor) {
  assertOnMain();
  editingBar_ = true;
  setBarText(std::move(text));
  editingBar_ = false;
  cursor_ = std::clamp<int64_t>(cursor, 0, queryLength(barText_));
  completionDismissed_ = false;
  completionForced_ = false;
  refreshCompletion();
}

std::optional<int64_t> TabsModel::completionAnchor() const {
  if (!completion_) return std::nullopt;
  return completion_->slot.replace.lowerBound;
}

std::string TabsModel::completionTyped() const { return completion_ ? completion_->slot.typed : std::string(); }

std::optional<CompletionList> TabsModel::completionList() const {
  if (!completion_) return std::nullopt;
  return completion_->list;
}

// Computes slot and list together, so that the rows on offer and the span they replace come from
// the same text. A dismissal wins over whatever would fit, until barEdited or completionTab lifts
// it.
void TabsModel::refreshCompletion() {
  if (completionDismissed_) {
    completion_.reset();
    return;
  }
  std::optional<CompletionSlot> slot = completionSlot();
  std::optional<CompletionList> list = slot ? buildCompletionList(*slot) : std::nullopt;
  if (list) {
    completion_ = OpenCompletion{std::move(*list), std::move(*slot)};
  } else {
    completion_.reset();
  }
}

// Reads the whole bar text, so a from behind the cursor counts too. Without a usable source after
// from the original is taken; a tab that is named but not found gives null, and completionSlot
// then offers nothing.
std::shared_ptr<DocumentModel> TabsModel::completionSource() const {
  const Tokens tokens = lenientTokens(barText_);
  const auto from = std::find_if(tokens.begin(), tokens.end(), [](const QueryToken& t) { return t.isWord("from"); });
  if (from == tokens.end() || std::next(from) == tokens.end()) return original_;
  const QueryToken& named = *std::next(from);
  std::optional<QuerySource> source;
  if (named.isQuoted(U'"')) {
    source = QuerySource::name(named.text);
  } else if (const auto number = QueryParser::tabNumber(named.text)) {
    source = QuerySource::number(*number);
  } else {
    return original_;
  }
  const std::optional<int64_t> tab = resolveSource(source);
  if (!tab) return nullptr;
  if (*tab == 0) return original_;
  const auto found = strip_.tab(*tab);
  return found ? found->model() : nullptr;
}

// Splits the text before the cursor into the part being typed, with the span to replace, and the
// context before it; the context then decides between a value and a name. With select name and the
// cursor at 9, typed is na and the span is 7 to 11, since wordEnd takes in the rest of the word.
std::optional<CompletionSlot> TabsModel::completionSlot() {
  // A cursor inside a surrogate pair stands at the pair's start.
  const int64_t cursor = BarChecker::checkPosition(barText_, cursor_);
  const std::string_view before = std::string_view(barText_).substr(0, static_cast<size_t>(queryByteOffset(barText_, cursor)));
  CompletionSlot slot;
  Tokens context;
  bool nameAllowed = true;
  auto strict = QueryToken::tokenize(before, false);
  if (const auto* error = std::get_if<QueryError>(&strict)) {
    // An open quote: the slot starts at it and takes it along.
    const int64_t quote = error->range().lowerBound;
    if (quote >= cursor) return std::nullopt;
    const auto quoteByte = static_cast<size_t>(queryByteOffset(before, quote));
    std::optional<Tokens> earlier = strictTokens(before.substr(0, quoteByte));
    if (!earlier) return std::nullopt;
    context = std::move(*earlier);
    // The quote is left out of typed but stays in the span, because the inserted text brings
    // whatever quotes it needs.
    slot.typed = std::string(before.substr(quoteByte + 1));
    slot.replace = {quote, cursor};
    nameAllowed = before[quoteByte] == '"';
  } else {
    context = std::move(std::get<Tokens>(strict));
    slot.replace = {cursor, cursor};
    if (!context.empty() && context.back().range.upperBound == cursor) {
      const QueryToken& last = context.back();
      if (last.isQuoted()) return std::nullopt;
      if (last.isWord()) {
        slot.typed = last.text;
        slot.replace = {last.range.lowerBound, wordEnd(barText_, cursor)};
        // The word being typed leaves the context, or the checks below would take it for the token
        // before the slot.
        context.pop_back();
      }
    }
  }
  slot.source = completionSource();
  if (!slot.source) return std::nullopt;
  // Values are tried before names because isNameSlot accepts an and in a query, even the one of
  // between, which asks for a value.
  if (const std::optional<std::string> column = valueColumnToken(context)) {
    const ColumnLookup found = completionTitles_.prepare(slot.source->columnNames()).names.lookup(*column);
    if (!found.isFound()) return std::nullopt;
    slot.kind = CompletionSlot::Kind::value(found.index);
    return slot;
  }
  if (!nameAllowed) return std::nullopt;
  const Tokens all = lenientTokens(barText_);
  const bool isQuery = !all.empty() && QueryParser(all).clause(0).has_value();
  if (!isNameSlot(context, isQuery)) return std::nullopt;
  slot.kind = CompletionSlot::Kind::name();
  return slot;
}

// Gives nothing rather than an empty list, which completionMove and returnPressed rely on when
// they use the highlighted row. Matches are ordered as tuples, and only the rows that are kept get
// sorted.
std::optional<CompletionList> TabsModel::buildCompletionList(const CompletionSlot& slot) {
  DocumentModel& source = *slot.source;
  const std::string key = completionMatchKey(slot.typed);
  const CompletionTitles::Prepared& titles = completionTitles_.prepare(source.columnNames());
  CompletionList list;
  if (slot.kind.valueColumn) {
    const int64_t column = *slot.kind.valueColumn;
    if (source.columnTypeInfo(column).type != ColumnType::text) return std::nullopt;
    const ValueCountKey countKey = ValueCountKey::of(source, column);
    const ValueCounts* counted = counts_.find(countKey);
    // Values not yet counted start a count and give no list for now; an entry without values gives
    // none either.
    if (!counted) {
      startCounting(source, column, countKey);
      return std::nullopt;
    }
    if (!counted->values) return std::nullopt;
    const std::vector<ValueCount>& values = *counted->values;
    std::vector<std::tuple<int, int64_t, size_t>> matches;  // class, -count, position
    for (size_t i = 0; i < values.size(); ++i) {
      if (const auto match = completionMatchClass(values[i].text, key)) {
        // The count is negated so that the ascending sort puts the more frequent value first: in
        // one class, counts of 9 and 5 sort as -9 before -5. Equal counts keep their order in
        // values.
        matches.emplace_back(*match, -values[i].count, i);
      }
    }
    const size_t kept = std::min(matches.size(), static_cast<size_t>(completionLimit));
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end());
    for (size_t m = 0; m < kept; ++m) {
      const size_t i = std::get<2>(matches[m]);
      list.rows.push_back({CompletionKind::value, values[i].text, std::nullopt, values[i].count});
    }
    list.head = completionHead(titles.names.names()[static_cast<size_t>(column)]);
  } else {
    if (!completionForced_ && slot.typed.empty()) return std::nullopt;
    const std::vector<std::string>& names = titles.names.names();
    std::optional<int64_t> exact;
    if (!slot.typed.empty()) {
      const ColumnLookup found = titles.names.lookup(slot.typed);
      if (found.isFound()) exact = found.index;
    }
    const std::set<int64_t> named = selectListColumns(names, slot.replace.lowerBound);
    std::vector<std::tuple<bool, int, size_t>> matches;  // named, rank, column
    for (size_t i = 0; i < names.size(); ++i) {
      // The exact name gets -1 in place of its match class, a mark the check after the loop looks
      // for. Since false sorts before true, columns already in the select list go behind the
      // others, even an exact match.
      std::optional<int> rank = exact == static_cast<int64_t>(i) ? std::optional<int>(-1) : titles.matchClass(i, key);
      if (rank) matches.emplace_back(named.contains(static_cast<int64_t>(i)), *rank, i);
    }
    // When the only match is the name already typed in full, the list has nothing to add, so it
    // opens only if Tab asked for it.
    if (!completionForced_ && matches.size() == 1 && std::get<1>(matches[0]) == -1) return std::nullopt;
    const size_t kept = std::min(matches.size(), static_cast<size_t>(completionLimit));
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end());
    for (size_t m = 0; m < kept; ++m) {
      const size_t i = std::get<2>(matches[m]);
      const ColumnType type = source.columnTypeInfo(static_cast<int64_t>(i)).type;
      list.rows.push_back({CompletionKind::column, names[i], std::string(completionTypeMark(type)), std::nullopt});
    }
    list.head = slot.typed.empty() ? "COLUMNS" : "COLUMNS \u201C" + slot.typed + "\u201D";
  }
  if (list.rows.empty()) return std::nullopt;
  return list;
}

// Accepts the highlighted row of an open list; otherwise tries to open one, with completionForced_
// letting buildCompletionList offer columns before a letter is typed.
bool TabsModel::completionTab() {
  assertOnMain();
  if (completion_) {
    acceptCompletion(completion_->list.highlighted, CompletionVia::tab);
    return true;
  }
  std::optional<CompletionSlot> slot = completionSlot();
  if (!slot) return false;
  completionDismissed_ = false;
  completionForced_ = true;
  if (std::optional<CompletionList> list = buildCompletionList(*slot)) {
    completion_ = OpenCompletion{std::move(*list), std::move(*slot)};
    original_->telemetry().track("query_completion_opened", {{"via", "tab"}});
    changed();
    return true;
  }
  // A count under way may still bring values, so Tab counts as handled and completionForced_ stays
  // set.
  if (counts_.isCounting()) {
    original_->telemetry().track("query_completion_opened", {{"via", "tab"}});
    return true;
  }
  completionForced_ = false;
  return false;
}

// The highlight stops at the first and last row instead of wrapping round. An open list has rows,
// so last is at least 0 and clamp gets its bounds in order.
bool TabsModel::completionMove(int64_t delta) {
  assertOnMain();
  if (!completion_) return false;
  CompletionList& list = completion_->list;
  const int64_t last = static_cast<int64_t>(list.rows.size()) - 1;
  const int64_t moved = std::clamp<int64_t>(list.highlighted + delta, 0, last);
  if (moved == list.highlighted) return true;
  list.highlighted = moved;
  original_->telemetry().track("query_completion_moved", {{"direction", delta < 0 ? "up" : "down"}});
  changed();
  return true;
}

void TabsModel::completionClick(int64_t row) {
  assertOnMain();
  acceptCompletion(row, CompletionVia::click);
}

// Closes without telemetry or a change notice, unlike completionDismiss; both keep
// refreshCompletion from reopening the list.
void TabsModel::completionClose() {
  assertOnMain();
  completion_.reset();
  completionDismissed_ = true;
}

bool TabsModel::completionDismiss() {
  assertOnMain();
  if (!completion_) return false;
  completion_.reset();
  completionDismissed_ = true;
  original_->telemetry().track("query_completion_dismissed", {{"via", "esc"}});
  changed();
  return true;
}

void TabsModel::acceptCompletion(int64_t index, CompletionVia via) {
  if (!completion_ || index < 0 || index >= static_cast<int64_t>(completion_->list.rows.size())) return;
  // The row is copied because completion_ is reset before the telemetry reads its kind.
  const CompletionRow row = completion_->list.rows[static_cast<size_t>(index)];
  const QueryRange span = completion_->slot.replace;
  const std::string insertion = insertionOf(row);
  // A span reaching past the present text can't be replaced, so the call changes nothing and the
  // list stays open.
  if (queryLength(barText_) < span.upperBound) return;
  const auto from = static_cast<size_t>(queryByteOffset(barText_, span.lowerBound));
  const auto to = static_cast<size_t>(queryByteOffset(barText_, span.upperBound));
  editingBar_ = true;
  setBarText(barText_.substr(0, from) + insertion + barText_.substr(to));
  editingBar_ = false;
  // The cursor lands behind the insertion: a span starting at 7 and an insertion of length 4 give
  // 11.
  cursor_ = span.lowerBound + queryLength(insertion);
  completion_.reset();
  // Keeps a later refresh from reopening the list on the text just inserted.
  completionDismissed_ = true;
  original_->telemetry().track("query_completion_accepted", {{"kind", std::string(rawValue(row.kind))},
                                                             {"via", std::string(rawValue(via))},
                                                             {"rank", index + 1}});
  changed();
}

// An open list is settled first. If the highlighted row would change the text in its span, it is
// accepted and nothing runs; if the text already reads the same, the list closes and the query
// runs, so a fully typed name needs no second Return.
Task<TabRunOutcome> TabsModel::returnPressed(bool command) {
  assertOnMain();
  // Held in the coroutine so that the model outlives the wait for run.
  const auto self = shared_from_this();
  if (completion_) {
    const QueryRange span = completion_->slot.replace;
    const std::string insertion = insertionOf(completion_->list.rows[static_cast<size_t>(completion_->list.highlighted)]);
    const auto from = static_cast<size_t>(queryByteOffset(barText_, span.lowerBound));
    const auto to = static_cast<size_t>(queryByteOffset(barText_, span.upperBound));
    if (barText_.substr(from, to - from) != insertion) {
      acceptCompletion(completion_->list.highlighted, command ? CompletionVia::commandReturn : CompletionVia::return_);
      co_return TabRunOutcome::notRun();
    }
    completion_.reset();
  }
  Task<TabRunOutcome> running = run(command ? TabRunTarget::thisTab : TabRunTarget::newTab);
  co_return co_await running;
}

}  // namespace tsr
