// Plain-text tables: columns as wide as their widest cell, alignment, free lines.
#include "tools/vynhost/text_table.h"

#include <gtest/gtest.h>

namespace {

using vynhost::TextTable;
using Align = TextTable::Align;

// The headings alone give widths 2, 6 and 4. In the long-cell case the 17-character id and the
// 8-digit number raise the first two to 17 and 8, and the heading row moves with them.
TEST(TextTableTest, ColumnsAreAsWideAsTheirWidestCell) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    const char* text;
  };
  // In the case on characters, the first cell has five bytes but three characters, so "abcd" sets
  // the width at 4 and the cell gets one blank of padding; counting bytes would make the column 5
  // wide.
  const Case cases[] = {
      {"headings alone", {}, "ID NUMBER NOTE\n"},
      {"short cells keep the headings' widths",
       {{"a", "1", "x"}},
       "ID NUMBER NOTE\n"
       "a       1 x\n"},
      {"a long cell widens its column for every row",
       {{"a-long-identifier", "7", "first"}, {"b", "12345678", "second"}},
       "ID                  NUMBER NOTE\n"
       "a-long-identifier        7 first\n"
       "b                 12345678 second\n"},
      {"characters are counted, not bytes",
       {{"\xc3\xa9t\xc3\xa9", "1", ""}, {"abcd", "2", "z"}},
       "ID   NUMBER NOTE\n"
       "\xc3\xa9t\xc3\xa9       1\n"
       "abcd      2 z\n"},
      {"missing cells are empty, extra ones dropped",
       {{"a"}, {"b", "2", "n", "dropped"}},
       "ID NUMBER NOTE\n"
       "a\n"
       "b       2 n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case, as rows stay in a table once added.
    TextTable table({{"ID"}, {"NUMBER", Align::kRight}, {"NOTE"}});
    for (const auto& row : c.rows) {
      table.AddRow(row);
    }
    EXPECT_EQ(table.Text(), c.text);
  }
}

TEST(TextTableTest, FreeLinesStandInPlaceAndWidenNothing) {
  TextTable table({{"QUEUE"}, {"ITEMS", Align::kRight}});
  table.AddRow({"q", "2"});
  // Longer than both columns together, yet the widths stay 9, from "queue-two", and 5, from
  // "ITEMS". The row added after it shows that the line keeps its place between rows.
  table.AddLine("  an item line longer than any column");
  table.AddRow({"queue-two", "0"});
  EXPECT_EQ(table.Text(),
            "QUEUE     ITEMS\n"
            "q             2\n"
            "  an item line longer than any column\n"
            "queue-two     0\n");
}

}  // namespace
