// Plain-text tables of the command-line tool: each column as wide as its widest cell, so that
// long ids, names and paths keep the columns under their headings.
#ifndef TOOLS_VYNHOST_TEXT_TABLE_H_
#define TOOLS_VYNHOST_TEXT_TABLE_H_

#include <string>
#include <vector>

namespace vynhost {

class TextTable {
 public:
  // How a column's cells fill its width: text to the left, numbers to the right.
  enum class Align { kLeft, kRight };
  struct Column {
    std::string heading;
    Align align = Align::kLeft;
  };

  // A table of `columns`, headings first.
  explicit TextTable(std::vector<Column> columns);

  // Adds a row, one cell per column (cells beyond the columns are dropped, missing ones empty).
  void AddRow(std::vector<std::string> cells);
  // Adds a line written as it is below the rows before it; it widens no column.
  void AddLine(std::string text);
  // The headings, rows and lines, one per line, columns one blank apart; rows end without
  // blanks.
  std::string Text() const;

 private:
  struct Entry {
    std::vector<std::string> cells;
    std::string line;
  };
  std::vector<Column> columns_;
  std::vector<Entry> entries_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_TEXT_TABLE_H_
