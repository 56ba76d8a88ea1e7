/*
 * Lays out rows as space-separated columns under a bold header and a dim rule, as one string that
 * Table() writes in a single call. Widths are measured first over the headers and every row;
 * rowText() then pads each cell and joins the cells with three spaces.
 */
#include "display/table.h"

#include <algorithm>
#include <string_view>

#include "common/utf8.h"
#include "display/display.h"

namespace tarnwick::display {
namespace {

std::string padded(std::string_view cell, std::size_t width) {
  std::string out(cell);
  const std::size_t characters = utf8::runeCount(cell);
  if (characters < width) out.append(width - characters, ' ');
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string rowText(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::vector<std::string> paddedCells;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Rows shorter than the headers get empty cells, padded to full width.
    paddedCells.push_back(padded(i < cells.size() ? cells[i] : "", widths[i]));
  }
  return joined(paddedCells, "   ");
}

}  // namespace

std::string tableText(const std::vector<std::string>& headers,
                      const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return "";

  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // There are only headers.size() columns, so cells past the last header never widen a column.
    std::size_t width = headers[i].size();
    for (const auto& row : rows) {
      if (i < row.size()) width = std::max(width, row[i].size());
    }
    widths.push_back(width);
  }

  std::vector<std::string> rules;
  for (const std::size_t width : widths) rules.push_back(repeated("─", width));

  std::string out = "  " + Render(theme().bold, rowText(headers, widths)) + "\n";
  // Rules are joined with three box characters to span the three-space gaps between columns, so
  // headers of widths 4 and 6 give a rule 13 characters long.
  out += "  " + Render(theme().dim, joined(rules, "───")) + "\n";
  for (const auto& row : rows) out += "  " + rowText(row, widths) + "\n";
  return out;
}

void Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  if (std::string text = tableText(headers, rows); !text.empty()) writeLines(text);
}

}  // namespace tarnwick::display
