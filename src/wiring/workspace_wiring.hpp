#pragma once
// Wiring one coding agent into one workspace, the single worker behind `setup ensure` and the
// promptless setup, and the agent inference both share. Nothing here prints and nothing talks to
// the network.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::wiring::workspace_wiring {

namespace fs = std::filesystem;

inline constexpr std::string_view SESSION_START_STEP_LABEL = "agent session-start hooks";
inline constexpr std::string_view SCRIPTS_DIR = "scripts";
inline constexpr std::string_view PRE_COMMIT_SCRIPT = "tolvek-attestation-check.sh";
inline constexpr std::string_view POST_COMMIT_SCRIPT = "tolvek-post-commit-upload.sh";
inline constexpr std::string_view PRE_COMMIT_COMMAND = "bash scripts/tolvek-attestation-check.sh";
inline constexpr std::string_view POST_COMMIT_COMMAND = "bash scripts/tolvek-post-commit-upload.sh";

struct EnsureResult {
  std::string mode;  // "connected" when the local configuration holds a project id, else "local"
  // The git commit-hook step ran to its end, both hooks hold the block and the agent's hook rows are in.
  bool hooks_done = false;
  bool mcp_done = false;     // the MCP registration returned without failing
  std::string mcp_error;     // why it failed, when it did
  std::string hooks_error;   // why the agent's hook rows or the git commit hooks are not in, when so
  std::string hooks_note{};  // what the git hooks were left without, and what to add by hand
  // The one step before the agent runs the tool's hook rows, when it runs only hooks its user
  // trusted and has not trusted these yet; "hooks" is not done until then.
  std::string hooks_review{};
};

// Wires `agent` (a key of AGENT_FILE_MAP) into the workspace `target`: session-start hooks (best
// effort), the instruction block (connected or local; its failure reaches the caller), the git
// commit hooks with their two scripts when `hooks` is set and the workspace holds ".git" (guarded),
// and the agent's MCP entry (guarded). A second run on a wired workspace changes nothing. A guarded
// step that failed is left out of the result's parts and its reason is kept for the caller to print;
// git commit hooks left out because the workspace is no git repository have no reason to print.
[[nodiscard]] EnsureResult ensure_wiring(const fs::path& target, std::string_view agent, bool hooks = true);

// Writes the local instruction block (and skill mirrors) for `agent`; throws core::Failure when an
// agent that has an instruction file could not be seeded (seed_agents only logs that).
void seed_local_block(const fs::path& target, std::string_view agent);

// "instructions (<mode>)", then "hooks" (done and, where the agent asks for it, trusted) and
// "mcp" when done, joined with ", ".
std::string ensured_parts(const EnsureResult& result);

// The keys of AGENT_FILE_MAP sorted ascending, joined with ", ".
std::string sorted_agent_keys();

// The agents recorded under "agents" in the workspace's local configuration, each canonicalised
// to an AGENT_FILE_MAP key (entries that name no agent dropped), in the stored order.
std::vector<std::string> recorded_agents(const fs::path& workspace);

// The agents wired into the workspace: the recorded agents, or else those whose instruction file
// holds the tool's guidance (its block, or Cursor's rules file), in map order. An instruction file
// that several agents share (AGENTS.md) counts once, for the first of them.
std::vector<std::string> wired_agents(const fs::path& workspace);

// The first non-empty of: the agents whose instruction file exists in the workspace, the recorded
// agents, the agents found on this machine.
std::vector<std::string> infer_agents(const fs::path& workspace);

// Why the user's home folder (core::is_home_folder) is never wired: the agent settings files there
// are the user's global ones, so wiring it would wire every project on the machine.
std::string home_refusal(const fs::path& workspace);

}  // namespace tolvek::wiring::workspace_wiring
