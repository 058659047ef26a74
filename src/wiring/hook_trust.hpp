#pragma once
// Whether an agent that runs only the project hooks its user reviewed and trusted one by one
// (Codex CLI: `/hooks`) will run the tool's hook rows in a workspace. The tool never trusts a hook
// on the user's behalf: that review is the agent's own safety boundary. It reads what the review
// recorded in the agent's configuration and says what is left to do. Nothing here prints.
//
// Codex CLI keys a reviewed hook as "<hooks file>:<event>:<group>:<handler>" (the hooks file's
// absolute path, the event in snake case, the positions in the file) and records the digest of
// the hook's identity: SHA-256 of the compact JSON, keys sorted, of {"event_name", "matcher" (for
// events that take one, when the group has one), "hooks": [{"type": "command", "command",
// "timeout" (600 unless given), "async": false, "statusMessage" (when given)}]}, as "sha256:<hex>".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::agents {
struct AgentRow;
}

namespace tolvek::wiring::hook_trust {

namespace fs = std::filesystem;

// One handler of a hooks file, as the agent identifies it.
struct ReviewedHook {
  std::string key;     // "<hooks file>:<event>:<group>:<handler>"
  std::string digest;  // "sha256:<hex>"
  std::string command;
};
// The handlers of the hooks document `doc` read from `hooks_file`.
std::vector<ReviewedHook> reviewed_hooks(const core::Value& doc, const fs::path& hooks_file);

// The agent's own configuration, which records its hook reviews and its trusted projects, where
// the agent's folder variable moves it.
fs::path review_file(const agents::AgentRow& row);

// Why the tool cannot read the reviews in the agent's own configuration (review_file): the file's
// path and the fault ("... cannot be read as TOML (...)"); empty when it reads as TOML, is not
// there, or the agent reviews no hooks.
std::string review_file_fault(std::string_view agent);

// The command lines of the tool's handlers in the agent's hooks file of `workspace` that the
// agent will not run yet: not trusted with their current digest, or switched off. Empty when
// every one is trusted, when the agent reviews no hooks, or when there are no such rows.
std::vector<std::string> untrusted_tool_hooks(const fs::path& workspace, std::string_view agent);
// The same, for that hooks file already read as `doc`.
std::vector<std::string> untrusted_tool_hooks(const fs::path& workspace, std::string_view agent,
                                              const core::Value& doc);

// The one step that makes the agent run the tool's hooks ("open Codex CLI in this repository and
// trust tolvek's hooks with /hooks"); empty for an agent that reviews no hooks.
std::string trust_step(std::string_view agent);

}  // namespace tolvek::wiring::hook_trust
