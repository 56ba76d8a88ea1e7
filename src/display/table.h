#pragma once

#include <string>
#include <vector>

namespace tarnwick::display {

/// The table's lines: a bold header row, a dim separator row, then the rows,
/// each indented by two spaces. Column widths count bytes, padding counts
/// characters. Cells beyond the headers are dropped, missing cells are empty.
/// Empty when there are no rows.
std::string tableText(const std::vector<std::string>& headers,
                      const std::vector<std::vector<std::string>>& rows);

/// Writes tableText() to standard error.
void Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

}  // namespace tarnwick::display
