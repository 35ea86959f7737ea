/*
 * Checks the small value types behind views: the texts that stand for enumeration cases, the
 * titles and hints built from them, filters, steps, and the mapping between positions in a view
 * and in its file. Raw values are compared with literal texts and also parsed back, so a renamed
 * case and a broken parser both show up. The later tests settle what counts as equal, including
 * fields that are left out and empty lists that must differ from absent ones.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/view/column_menu.h"
#include "core/view/column_settings.h"
#include "core/view/comparison.h"
#include "core/view/filter.h"
#include "core/view/number_kinds.h"
#include "core/view/selection_summary.h"
#include "core/view/view_state.h"
#include "core/view/view_step.h"

namespace tsr {
namespace {

// Every case of an enumeration goes to its raw value and back, and the raw
// values are all distinct.
template <class Enum, size_t N, class Raw, class Parse>
void expectRoundTrip(const std::array<Enum, N>& cases, Raw raw, Parse parse) {
  // Holds views of the texts and no copies, so the function passed as raw has to return text that
  // outlives the loop.
  std::set<std::string_view> seen;
  for (Enum c : cases) {
    EXPECT_EQ(parse(raw(c)), c) << raw(c);
    // Inserting reports false when the text is already there, which means that two cases share a
    // raw value.
    EXPECT_TRUE(seen.insert(raw(c)).second) << raw(c);
  }
}

TEST(ViewValuesTest, ComparisonsWithTheirRawValuesEventNamesAndOperands) {
  // Each comparison has two texts that must not be mixed up: raw is the one that can be parsed
  // back, event is a separate name, as in "<=" and "le".
  struct Row {
    Comparison comparison;
    const char* raw;
    const char* event;
    bool takesValue;
  };
  // The rows follow the order of kAllComparisons, since the loop pairs them by index. Moving a
  // case there means moving its row here.
  const Row rows[] = {
      {Comparison::equal, "=", "eq", true},
      {Comparison::notEqual, "!=", "ne", true},
      {Comparison::less, "<", "lt", true},
      {Comparison::lessOrEqual, "<=", "le", true},
      {Comparison::greater, ">", "gt", true},
      {Comparison::greaterOrEqual, ">=", "ge", true},
      {Comparison::contains, "contains", "contains", true},
      {Comparison::startsWith, "starts with", "starts_with", true},
      {Comparison::endsWith, "ends with", "ends_with", true},
      {Comparison::isEmpty, "is empty", "is_empty", false},
      {Comparison::isNotEmpty, "is not empty", "is_not_empty", false},
      {Comparison::between, "between", "between", true},
  };
  // Stops the test when a comparison is added without a row, before the loop could read past the
  // shorter list.
  ASSERT_EQ(std::size(rows), kAllComparisons.size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(kAllComparisons[i], rows[i].comparison);
    EXPECT_EQ(rawValue(rows[i].comparison), rows[i].raw);
    EXPECT_EQ(comparisonFromRawValue(rows[i].raw), rows[i].comparison);
    EXPECT_EQ(eventName(rows[i].comparison), rows[i].event);
    EXPECT_EQ(takesValue(rows[i].comparison), rows[i].takesValue);
  }
  // Near misses that must not parse: other capitals, a doubled sign, an event name in place of a
  // raw value, and added spaces. Nothing is trimmed or converted.
  for (const char* unknown : {"Contains", "==", "", "starts_with", "eq", " = "}) {
    EXPECT_EQ(comparisonFromRawValue(unknown), std::nullopt) << unknown;
  }
}

TEST(ViewValuesTest, RawValuesOfTheSmallEnumerations) {
  // Written out as literals, because a round trip alone would still pass if a text were changed
  // consistently in both directions.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {rawValue(ViewOp::sort), "sort"},
      {rawValue(ViewOp::filter), "filter"},
      {rawValue(ViewOp::hide), "hide"},
      {rawValue(ViewSource::header), "header"},
      {rawValue(ViewSource::chip), "chip"},
      {rawValue(ViewSource::undo), "undo"},
      {rawValue(ViewSource::headerIcon), "header_icon"},
      {rawValue(ColumnMenuVia::button), "button"},
      {rawValue(ColumnMenuVia::rightClick), "right_click"},
      {rawValue(ColumnMenuItem::sortAscending), "sort_asc"},
      {rawValue(ColumnMenuItem::sortDescending), "sort_desc"},
      {rawValue(ColumnMenuItem::filter), "filter"},
      {rawValue(ColumnMenuItem::hide), "hide"},
      {rawValue(ColumnEditItem::insertLeft), "insert_columns_left"},
      {rawValue(ColumnEditItem::insertRight), "insert_columns_right"},
      {rawValue(ColumnEditItem::remove), "delete_columns"},
      {rawValue(ColumnEditItem::rename), "rename"},
      {rawValue(FilterEditorMode::values), "values"},
      {rawValue(FilterEditorMode::condition), "condition"},
      {rawValue(ColumnTypeSetting::automatic), "automatic"},
      {rawValue(ColumnTypeSetting::boolean), "boolean"},
      {rawValue(ColumnSettingVia::menu), "menu"},
      {rawValue(ColumnAlignSetting::automatic), "automatic"},
      {rawValue(ColumnAlignSetting::left), "left"},
      {rawValue(ColumnAlignSetting::right), "right"},
      {rawValue(NumberKind::asWritten), "as_written"},
      {rawValue(NumberKind::money), "money"},
  };
  for (const auto& [raw, expected] : pairs) EXPECT_EQ(raw, expected);

  // rawValue is overloaded, so it cannot be passed to the template by name; each lambda picks the
  // overload for its type. Enumerations without a list of all cases have theirs written out here,
  // and a new case must be added by hand.
  expectRoundTrip(std::array{ViewOp::sort, ViewOp::filter, ViewOp::hide},
                  [](ViewOp v) { return rawValue(v); }, viewOpFromRawValue);
  expectRoundTrip(std::array{ViewSource::header, ViewSource::chip, ViewSource::undo, ViewSource::headerIcon},
                  [](ViewSource v) { return rawValue(v); }, viewSourceFromRawValue);
  expectRoundTrip(std::array{ColumnMenuVia::button, ColumnMenuVia::rightClick},
                  [](ColumnMenuVia v) { return rawValue(v); }, columnMenuViaFromRawValue);
  expectRoundTrip(kAllColumnMenuItems, [](ColumnMenuItem v) { return rawValue(v); },
                  columnMenuItemFromRawValue);
  expectRoundTrip(kAllColumnEditItems, [](ColumnEditItem v) { return rawValue(v); },
                  columnEditItemFromRawValue);
  expectRoundTrip(std::array{FilterEditorMode::values, FilterEditorMode::condition},
                  [](FilterEditorMode v) { return rawValue(v); }, filterEditorModeFromRawValue);
  expectRoundTrip(kAllColumnTypeSettings, [](ColumnTypeSetting v) { return rawValue(v); },
                  columnTypeSettingFromRawValue);
  expectRoundTrip(std::array{ColumnSettingVia::menu}, [](ColumnSettingVia v) { return rawValue(v); },
                  columnSettingViaFromRawValue);
  expectRoundTrip(kAllColumnAlignSettings, [](ColumnAlignSetting v) { return rawValue(v); },
                  columnAlignSettingFromRawValue);
  expectRoundTrip(kAllNumberKinds, [](NumberKind v) { return rawValue(v); }, numberKindFromRawValue);
  // The column types appear only in this round trip, so their texts are checked for being distinct
  // and readable, not for their wording.
  expectRoundTrip(kAllColumnTypes, [](ColumnType v) { return rawValue(v); }, columnTypeFromRawValue);

  // Each of these resembles a valid text: a hyphen for the underscore, the name used in the code,
  // a shortened "delete_columns", or a title in place of a raw value. Parsing has to be exact.
  for (const char* unknown : {"Sort", "header-icon", "headerIcon", "delete", "Automatic", ""}) {
    EXPECT_EQ(viewOpFromRawValue(unknown), std::nullopt);
    EXPECT_EQ(viewSourceFromRawValue(unknown), std::nullopt);
    EXPECT_EQ(columnEditItemFromRawValue(unknown), std::nullopt);
    EXPECT_EQ(columnTypeSettingFromRawValue(unknown), std::nullopt);
  }
  for (const char* unknown : {"Money", "asWritten", "as written", ""})
    EXPECT_EQ(numberKindFromRawValue(unknown), std::nullopt) << unknown;
}

TEST(ViewValuesTest, TitlesHintsAndBadges) {
  // Titles are converted to strings so that they fit in one table with the hints, which are built
  // from the column name. The name is inserted as it is, without quotes or escaping, so a name
  // that contains quotes keeps them. For a column type the hint is optional, and value() throws if
  // it is missing, which fails the test.
  const std::pair<std::string, std::string> texts[] = {
      {std::string(title(ColumnMenuItem::sortAscending)), "Sort ascending"},
      {std::string(title(ColumnMenuItem::sortDescending)), "Sort descending"},
      {std::string(title(ColumnMenuItem::filter)), "Filter\xE2\x80\xA6"},
      {std::string(title(ColumnMenuItem::hide)), "Hide column"},
      {hint(ColumnMenuItem::sortAscending, "Unit price"), "sort by Unit price"},
      {hint(ColumnMenuItem::sortDescending, "Unit price"), "sort by Unit price desc"},
      {hint(ColumnMenuItem::filter, "Unit price"), "where Unit price \xE2\x80\xA6"},
      {hint(ColumnMenuItem::hide, "a \"b\""), "hide a \"b\""},
      {std::string(title(ColumnEditItem::insertLeft)), "Insert columns left"},
      {std::string(title(ColumnEditItem::insertRight)), "Insert columns right"},
      {std::string(title(ColumnEditItem::remove)), "Delete columns"},
      {std::string(title(ColumnEditItem::rename)), "Rename\xE2\x80\xA6"},
      {std::string(title(ColumnTypeSetting::automatic)), "Automatic"},
      {std::string(title(ColumnTypeSetting::number)), "Number"},
      {std::string(title(ColumnTypeSetting::text)), "Text"},
      {std::string(title(ColumnTypeSetting::date)), "Date"},
      {std::string(title(ColumnTypeSetting::boolean)), "Yes/no"},
      {hint(ColumnTypeSetting::number, "Price").value(), "treat Price as number"},
      {hint(ColumnTypeSetting::text, "Price").value(), "treat Price as text"},
      {hint(ColumnTypeSetting::date, "Price").value(), "treat Price as date"},
      {hint(ColumnTypeSetting::boolean, "Price").value(), "treat Price as yes/no"},
      {std::string(title(ColumnAlignSetting::automatic)), "Automatic"},
      {std::string(title(ColumnAlignSetting::left)), "Left"},
      {std::string(title(ColumnAlignSetting::right)), "Right"},
      {std::string(TypeBadge::text(ColumnType::text)), "abc"},
      {std::string(TypeBadge::text(ColumnType::number)), "123"},
      {std::string(TypeBadge::text(ColumnType::date)), "date"},
      {std::string(TypeBadge::text(ColumnType::boolean)), "y/n"},
      {std::string(TypeBadge::text(ColumnType::empty)), ""},
      {std::string(TypeBadge::text(ColumnAlignment::trailing)), "123"},
      {std::string(TypeBadge::text(ColumnAlignment::leading)), "abc"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
  // Returning to automatic has no hint, whatever the column is called.
  for (const char* name : {"", "Price", "automatic"}) {
    EXPECT_EQ(hint(ColumnTypeSetting::automatic, name), std::nullopt) << name;
  }
}

// Comparing with an empty text is turned into a test for emptiness when the filter is made, so the
// same filter does not exist in two forms.
TEST(ViewValuesTest, ConditionFiltersWithAnEmptyOperand) {
  struct Case {
    Comparison comparison;
    std::string value;
    std::optional<std::string> second;
    Filter::Condition expected;
  };
  // Only equal and notEqual are rewritten, and only for a truly empty value: a single space stays
  // an ordinary operand. The rewriting drops the second operand, so the "x" disappears, while
  // notEqual with "a" and "b" keeps both. Contains and between keep their empty value.
  const Case cases[] = {
      {Comparison::equal, "", "x", {Comparison::isEmpty, "", std::nullopt}},
      {Comparison::notEqual, "", std::nullopt, {Comparison::isNotEmpty, "", std::nullopt}},
      {Comparison::contains, "", std::nullopt, {Comparison::contains, "", std::nullopt}},
      {Comparison::between, "", "9", {Comparison::between, "", "9"}},
      {Comparison::equal, " ", std::nullopt, {Comparison::equal, " ", std::nullopt}},
      {Comparison::notEqual, "a", "b", {Comparison::notEqual, "a", "b"}},
      {Comparison::less, "3", std::nullopt, {Comparison::less, "3", std::nullopt}},
  };
  for (const auto& c : cases) {
    const Filter f = Filter::condition(3, c.comparison, c.value, c.second);
    EXPECT_EQ(f.column, 3);
    // The expected filter is built directly from the finished condition, so the comparison covers
    // the operands as well.
    EXPECT_EQ(f, Filter(3, c.expected)) << rawValue(c.comparison) << " '" << c.value << "'";
    // The name follows the rewritten comparison: equal with an empty value reports "is_empty", not
    // "eq".
    EXPECT_EQ(f.eventName(), eventName(c.expected.comparison));
  }
  EXPECT_EQ(Filter::values(1, {}).eventName(), "in");
  EXPECT_EQ(Filter::values(1, {"a", "b"}).eventName(), "in");
  // The order in which the values were given does not matter, but the column does.
  EXPECT_EQ(Filter::values(1, {"a", "b"}), Filter::values(1, {"b", "a"}));
  EXPECT_NE(Filter::values(1, {"a"}), Filter::values(2, {"a"}));
  // An absent second operand equals only an absent one.
  EXPECT_NE(Filter(0, Filter::Condition{Comparison::between, "1", std::nullopt}),
            Filter(0, Filter::Condition{Comparison::between, "1", ""}));
}

TEST(ViewValuesTest, StepsKnowTheirKindAndCompareByPayload) {
  const std::pair<ViewStep, ViewOp> steps[] = {
      {ViewStep::sort(2, false), ViewOp::sort},
      {ViewStep::filter(Filter::values(1, {"a"})), ViewOp::filter},
      {ViewStep::hide(4), ViewOp::hide},
  };
  // The kind is derived from what the step holds, so it cannot disagree with it.
  for (const auto& [step, op] : steps) EXPECT_EQ(step.op(), op);
  // The same column and kind still differ by direction, and the same column under another kind is
  // never equal.
  EXPECT_NE(ViewStep::sort(2, false), ViewStep::sort(2, true));
  EXPECT_NE(ViewStep::sort(2, true), ViewStep::hide(2));
  EXPECT_EQ(ChipAction{ChipAction::EditFilter{Filter::values(1, {"a"})}},
            ChipAction{ChipAction::EditFilter{Filter::values(1, {"a"})}});
  EXPECT_NE(ChipAction{ChipAction::Flipped{}}, ChipAction{ChipAction::Shown{}});
  // The extra parentheses are needed: the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_NE((SelectionSummary{1.0, std::nullopt, 2, "t"}), (SelectionSummary{1.0, 0.5, 2, "t"}));
  EXPECT_NE((DistinctValue{"a", 1}), (DistinctValue{"a", 2}));
}

// Each call makes a new list behind a new pointer, so states built from separate calls are equal
// only if the contents are compared. The list is const, so states may share one without changing
// each other.
RowList rowsOf(std::vector<uint32_t> rows) {
  return std::make_shared<const std::vector<uint32_t>>(std::move(rows));
}

TEST(ViewValuesTest, ViewAndFilePositions) {
  // Without its own rows and columns a state shows the file as it is, so positions pass through
  // unchanged, and even negative ones are not checked.
  ViewState plain;
  EXPECT_EQ(plain.fileColumn(-1), -1);
  EXPECT_EQ(plain.fileRow(-5), -5);
  EXPECT_EQ(plain.viewColumn(9), 9);

  ViewState state;
  // File column 5 appears twice, which makes the way back ambiguous; the test below expects the
  // first place, 1.
  state.columns = std::vector<int64_t>{2, 5, 5};
  // The second row number is too large for 32 signed bits, so a narrowing conversion on the way to
  // 64 bits would turn it negative.
  state.rows = rowsOf({7, 4000000000u});
  // Once a list exists, positions on either side of it, here -1 and 3, give the out-of-range
  // value.
  const std::pair<int64_t, int64_t> columns[] = {
      {0, 2}, {1, 5}, {2, 5}, {3, ViewState::kOutOfRange}, {-1, ViewState::kOutOfRange}};
  for (const auto& [view, file] : columns) EXPECT_EQ(state.fileColumn(view), file) << view;
  const std::pair<int64_t, int64_t> rows[] = {
      {0, 7}, {1, 4000000000}, {2, ViewState::kOutOfRange}, {-1, ViewState::kOutOfRange}};
  for (const auto& [view, file] : rows) EXPECT_EQ(state.fileRow(view), file) << view;
  // The value is 2^62 - 1, a large positive number, so a check for negative positions would not
  // catch it.
  EXPECT_EQ(ViewState::kOutOfRange, int64_t{4611686018427387903});
  EXPECT_EQ(state.viewColumn(5), 1);
  EXPECT_EQ(state.viewColumn(2), 0);
  // The way back has its own sign for failure: a file column that is not shown gives no value, not
  // the out-of-range number.
  EXPECT_EQ(state.viewColumn(3), std::nullopt);
}

// The label is wording and can differ by language, so a state whose text alone changed must count
// as the same.
TEST(ViewValuesTest, ViewStateEqualityIgnoresTheLabelAndChipSteps) {
  ViewState a;
  a.steps = {ViewStep::sort(1, true), ViewStep::hide(0)};
  a.chips = {ViewChip{ViewOp::sort, "Price \xE2\x86\x91"}, ViewChip{ViewOp::hide, "Id"}};
  a.rowCount = 2;
  a.columnCount = 3;
  a.rows = rowsOf({1, 0});
  a.columns = std::vector<int64_t>{1, 2, 3};
  a.chipSteps = {0, 1};
  a.rowCountLabel = "2 of 2";

  // The copy shares its row list with the original until a new one is assigned below.
  ViewState same = a;
  same.rowCountLabel = "2 von 2";
  same.chipSteps = {1, 0};
  same.rows = rowsOf({1, 0});  // another list with the same rows
  EXPECT_EQ(a, same);

  // Each entry changes one compared field, so a field forgotten in the comparison is reported by
  // its index. A field added to the comparison needs an entry here. The row lists cover an absent
  // list, another order and an empty list.
  const std::function<void(ViewState&)> changes[] = {
      [](ViewState& s) { s.steps.pop_back(); },
      [](ViewState& s) { s.chips[0].label = "x"; },
      [](ViewState& s) { s.rowCount = 3; },
      [](ViewState& s) { s.columnCount = 2; },
      [](ViewState& s) { s.needsReapply = true; },
      [](ViewState& s) { s.rows = nullptr; },
      [](ViewState& s) { s.rows = rowsOf({0, 1}); },
      [](ViewState& s) { s.rows = rowsOf({}); },
      [](ViewState& s) { s.columns = std::nullopt; },
      [](ViewState& s) { s.columns = std::vector<int64_t>{1, 2}; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Starts from a fresh copy each time, so the changes do not add up and hide one another.
    ViewState other = a;
    changes[i](other);
    EXPECT_NE(a, other) << "change " << i;
    // Compares the other way round too, since a list may be missing on either side.
    EXPECT_NE(other, a) << "change " << i;
  }
  // An empty list is not an absent one.
  ViewState none;
  // No rows means that the file's own rows are shown, while an empty list shows none, so treating
  // them as equal would confuse a full view with an empty one.
  ViewState empty;
  empty.rows = rowsOf({});
  EXPECT_NE(none, empty);
  EXPECT_EQ(none, ViewState());
}

}  // namespace
}  // namespace tsr
