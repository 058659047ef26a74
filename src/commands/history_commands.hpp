#pragma once
// The `log` command: the platform's semantic change history of the linked project (or, with
// --system, of a system) as a timeline or as the platform's own JSON document, and with --fail-on
// a findings gate for continuous integration.
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::commands::history_commands {

cli::Command log_command();

// How many changes `log` asks for unless told otherwise.
inline constexpr long long DEFAULT_CHANGE_LIMIT = 50;

// The project request of `log` for these filters, which the MCP server's `get_changes` sends
// too: findings always; attestations with the attestation scope, which a non-empty commit or a
// PR turns on.
protocol::ProjectChangesQuery project_changes_query(const protocol::ChangesFilter& filter, bool show_attestations,
                                                    bool pr_given, const std::vector<std::string>& category,
                                                    const std::optional<std::string>& severity);

}  // namespace tolvek::commands::history_commands
