/*
 * Pins the JSON text of a ResultFile, what its decoder accepts or refuses, and the text form of a
 * file stamp. Encoded values are compared as exact strings, key order included, and then decoded
 * again to an equal value. The decode table goes the other way and feeds hand-written JSON
 * straight to the decoder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "core/tabs/result_file.h"

namespace tsr {
namespace {

using T = ColumnType;

TEST(ResultFileTest, GoldenJSONFromColumnsAndStamp) {
  ResultColumns columns;
  columns.types = {T::number, T::empty, T::date, T::text, T::boolean};
  // This setting leaves no trace in the expected JSON, where the type names come from
  // columns.types alone.
  columns.typeSettings = {ColumnTypeSetting::text};
  const ResultFile fromOriginal(columns, FileStamp{1024, Date{100.5}});
  EXPECT_EQ(dumpJson(fromOriginal.toJson()),
            R"({"version":1,"types":["number",null,"date","text","boolean"],"originalSize":1024,"originalModified":100.5})");
  // Without a stamp the two original keys are left out rather than written as null, and
  // savedJournalLength is written once it has a value.
  ResultFile fromTab(columns, std::nullopt);
  fromTab.savedJournalLength = 3;
  EXPECT_EQ(dumpJson(fromTab.toJson()),
            R"({"version":1,"types":["number",null,"date","text","boolean"],"savedJournalLength":3})");
  // Column 1 is empty and stored as null, so it drops out here while the later columns keep their
  // own indexes.
  const std::map<int64_t, ColumnType> kept{{0, T::number}, {2, T::date}, {3, T::text}, {4, T::boolean}};
  EXPECT_EQ(fromOriginal.keptTypes(), kept);
  EXPECT_EQ(ResultFile::decode(dumpJson(fromOriginal.toJson())), fromOriginal);
  EXPECT_EQ(ResultFile::decode(dumpJson(fromTab.toJson())), fromTab);
}

TEST(ResultFileTest, DecodeTable) {
  struct Case {
    const char* json;
    bool decodes;
    std::optional<int64_t> saved;
  };
  // An integer version and a types array of strings or nulls are required. A wrongly typed
  // original size or date refuses the whole file, but a bad savedJournalLength is dropped alone.
  const std::array<Case, 17> cases{{
      {R"({"version":1,"types":[]})", true, std::nullopt},
      {R"({"types":["text"],"version":7,"other":{}})", true, std::nullopt},
      {R"({"version":1,"types":[],"savedJournalLength":0})", true, 0},
      {R"({"version":1,"types":[],"savedJournalLength":12})", true, 12},
      // A length that no journal has counts as absent: the edits stay unsaved.
      {R"({"version":1,"types":[],"savedJournalLength":-1})", true, std::nullopt},
      {R"({"version":1,"types":[],"savedJournalLength":2.5})", true, std::nullopt},
      {R"({"version":1,"types":[],"savedJournalLength":"3"})", true, std::nullopt},
      {R"({"version":1,"types":[],"savedJournalLength":null})", true, std::nullopt},
      {R"({"version":1,"types":[],"originalSize":null,"originalModified":null})", true, std::nullopt},
      {R"({"version":1})", false, std::nullopt},
      {R"({"types":[]})", false, std::nullopt},
      {R"({"version":1.5,"types":[]})", false, std::nullopt},
      {R"({"version":"1","types":[]})", false, std::nullopt},
      {R"({"version":1,"types":[3]})", false, std::nullopt},
      {R"({"version":1,"types":[],"originalSize":1.5})", false, std::nullopt},
      {R"({"version":1,"types":[],"originalModified":"x"})", false, std::nullopt},
      {R"([{"version":1,"types":[]}])", false, std::nullopt},
  }};
  for (const Case& c : cases) {
    const std::optional<ResultFile> file = ResultFile::decode(c.json);
    EXPECT_EQ(file.has_value(), c.decodes) << c.json;
    if (file) {
      EXPECT_EQ(file->savedJournalLength, c.saved) << c.json;
    }
  }
  // Null and the unknown "Number" keep their places without failing the decode, so "empty" is
  // still found at index 3.
  const std::optional<ResultFile> unknown =
      ResultFile::decode(R"({"version":1,"types":["number",null,"Number","empty"]})");
  ASSERT_TRUE(unknown);
  const std::map<int64_t, ColumnType> kept{{0, T::number}, {3, T::empty}};
  EXPECT_EQ(unknown->keptTypes(), kept);
}

TEST(ResultFileTest, StampText) {
  const std::array<std::pair<FileStamp, const char*>, 5> cases{{
      {FileStamp{1024, Date{100}}, "1024:100.0"},
      {FileStamp{0, Date{0}}, "0:0.0"},
      {FileStamp{7, Date{0.1}}, "7:0.1"},
      {FileStamp{135000000, Date{788918400.123456}}, "135000000:788918400.123456"},
      {FileStamp{1, Date{-12.25}}, "1:-12.25"},
  }};
  for (const auto& [stamp, text] : cases) EXPECT_EQ(stampText(stamp), text);
  // Dates one ulp apart are told apart.
  const double t = 788918400.123456;
  // Near this date neighbouring doubles are about 0.00000012 seconds apart, so a text cut to six
  // decimals would show both alike.
  EXPECT_NE(stampText(FileStamp{1, Date{t}}), stampText(FileStamp{1, Date{std::nextafter(t, 1e10)}}));
}

}  // namespace
}  // namespace tsr
