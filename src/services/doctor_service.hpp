#pragma once
// The read-only health check behind `setup doctor`: what is installed in a repository and
// whether it still works (git hooks where git looks for them, the scripts they run, the agents'
// hook rows, the tool on the search path). It never writes and never contacts the platform.
#include <filesystem>
#include <string>
#include <vector>

namespace tolvek::services::doctor_service {

enum class CheckStatus { PASS, WARN, FAIL };

struct CheckResult {
  std::string label;  // the check's name (plain text)
  CheckStatus status = CheckStatus::PASS;
  std::string detail;  // what was found (plain text; may be empty)
  std::string fix;     // how to repair it (plain text; empty when nothing to do)
};

// The checks for the repository (or plain folder) at `root`, in display order. Never throws for
// what it finds; a check that cannot be made is reported as a failed check.
[[nodiscard]] std::vector<CheckResult> run_doctor_checks(const std::filesystem::path& root);

}  // namespace tolvek::services::doctor_service
