#pragma once
// How `setup doctor` renders the doctor service's results.
#include <string>
#include <vector>

#include "services/doctor_service.hpp"

namespace tolvek::commands::setup {

// The "Detail / Fix" cell: the detail, and for a check that did not pass its fix hint dimmed
// after " → " (alone when there is no detail). The findings are plain text (paths, file contents),
// so both are escaped before they enter the markup.
std::string doctor_detail_cell(const services::doctor_service::CheckResult& result);
// "  [dim]P/T passed · W warning(s) · F failed[/dim]", the counts of zero left out.
std::string doctor_summary_line(const std::vector<services::doctor_service::CheckResult>& results);

}  // namespace tolvek::commands::setup
