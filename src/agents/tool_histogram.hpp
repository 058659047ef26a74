#pragma once
// Counts of the tools an agent called in one session: the only tool data that may leave the
// machine. It keeps tool names, skill names, the tool's own subcommands from a fixed allowlist
// and the memory keys the tool governs; never a command line, a path or any other argument text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.hpp"

namespace tolvek::agents::tool_histogram {

// The short name of the tool's own MCP tool that an agent's tool name denotes ("get_rules" for
// Claude Code's "mcp__tolvek__get_rules" or Codex CLI's "tolvek__get_rules"), or the empty text
// for any other name.
std::string tolvek_mcp_tool(std::string_view tool_name);

// True for the tool's own MCP tools that read or write a memory (their short name mentions one).
bool is_tolvek_memory_tool(std::string_view tool_name);

// The keys of the personal memories the tool keeps for this user; memory reads of other keys
// are counted without their key. Throws on an unreadable store.
std::set<std::string> governed_memory_keys(const std::filesystem::path& repo_root);

class ToolHistogram {
 public:
  // With `memory_keys`, reads of those keys are counted under the key; every other key (and
  // every key when there is no set) under "other".
  explicit ToolHistogram(std::optional<std::set<std::string>> memory_keys = std::nullopt);

  // Counts one call. `command` (a shell tool's command), `skill` (the Skill tool's skill) and
  // `memory_key` (a memory tool's key) are the raw argument values; only their allowlisted parts
  // are kept, and a value that is not text counts as none.
  void observe(std::string_view name, const core::Value& command = nullptr, const core::Value& skill = nullptr,
               const core::Value& memory_key = nullptr);

  // (tool breakdown: tool name -> calls, or null when nothing was observed; usage summary of the
  // tool's own tools: {"calls", "mcp_tools", "cli_commands", "memory_reads"} and "skills", the
  // tool's own skills in first-use order, only when one was used).
  std::pair<core::Value, core::Value> result() const;
  core::Value skill_calls() const;   // skill name -> calls
  core::Value memory_reads() const;  // memory key (or "other") -> reads

  // Adds another transcript's counts (a sub-agent's) to these.
  void merge(const ToolHistogram& other);

 private:
  std::optional<std::set<std::string>> memory_keys_;
  core::Value breakdown_ = core::Value::object();
  core::Value mcp_tools_ = core::Value::object();
  core::Value cli_commands_ = core::Value::object();
  core::Value skill_calls_ = core::Value::object();
  core::Value memory_reads_ = core::Value::object();
  core::Value tolvek_skills_ = core::Value::array();
  std::int64_t own_calls_ = 0;
};

}  // namespace tolvek::agents::tool_histogram
