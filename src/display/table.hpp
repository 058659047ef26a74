#pragma once
// Table layout shared by print_table and markdown tables.
#include <string>
#include <vector>

#include "display/output.hpp"

namespace tolvek::display {

// The table as markup lines fitted to `width` cells: title, bold headers, a rule, then the rows
// (cells wrapped inside their column when the table is too wide).
std::vector<std::string> layout_table(const Table& table, int width);

}  // namespace tolvek::display
