/*
 * Collects rows and free lines in the order they are added and lays them out only when Text is
 * called, since a later row can still widen a column. Text measures the headings and cells first,
 * then writes everything with those widths.
 */
#include "tools/vynhost/text_table.h"

#include <algorithm>
#include <utility>

namespace vynhost {
namespace {

// The width of UTF-8 `text` on a terminal: one per character (continuation bytes add nothing).
size_t DisplayWidth(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes have the form 10xxxxxx: of C3 A9, one character, only C3 is counted.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Appends `cell` to `out`, padded to `width` on the side `align` leaves free.
void AppendCell(std::string& out, const std::string& cell, size_t width, TextTable::Align align) {
  // The min keeps the unsigned subtraction from wrapping if a cell is wider than `width`.
  size_t pad = width - std::min(width, DisplayWidth(cell));
  if (align == TextTable::Align::kRight) {
    out.append(pad, ' ');
  }
  out += cell;
  if (align == TextTable::Align::kLeft) {
    out.append(pad, ' ');
  }
}

}  // namespace

TextTable::TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

void TextTable::AddRow(std::vector<std::string> cells) {
  // Text indexes the widths by cell, so a row must not have more cells than there are columns.
  cells.resize(columns_.size());
  entries_.push_back({std::move(cells), {}});
}

void TextTable::AddLine(std::string text) {
  // Having no cells is what marks an entry as a free line in Text.
  entries_.push_back({{}, std::move(text)});
}

std::string TextTable::Text() const {
  std::vector<size_t> widths;
  for (const Column& column : columns_) {
    widths.push_back(DisplayWidth(column.heading));
  }
  for (const Entry& entry : entries_) {
    for (size_t i = 0; i < entry.cells.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(entry.cells[i]));
    }
  }
  std::string out;
  auto append_row = [&](auto cell_of) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i != 0) {
        out += ' ';
      }
      AppendCell(out, cell_of(i), widths[i], columns_[i].align);
    }
    // The search stops at the newline of the line before, so only this row's padding goes.
    out.erase(out.find_last_not_of(' ') + 1);
    out += '\n';
  };
  append_row([&](size_t i) -> const std::string& { return columns_[i].heading; });
  for (const Entry& entry : entries_) {
    if (entry.cells.empty()) {
      out += entry.line;
      out += '\n';
    } else {
      append_row([&](size_t i) -> const std::string& { return entry.cells[i]; });
    }
  }
  return out;
}

}  // namespace vynhost
