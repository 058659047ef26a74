#pragma once
// The steps of the context breakdown, for its tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/context_breakdown.hpp"
#include "core/value.hpp"
#include "protocol/mcp_tool_list.hpp"

namespace tolvek::agents::context_breakdown {

// A regular file's whole text (UTF-8 with replacement, line ends as "\n"), or nullopt when it is
// missing, not a regular file, larger than MAX_CONTEXT_FILE_BYTES or unreadable.
[[nodiscard]] std::optional<std::string> read_text(const fs::path& path);

// Rows are null when absent.
std::vector<fs::path> claude_instruction_files(const fs::path& cwd);
core::Value instructions_row(const fs::path& cwd);
core::Value skills_row();
core::Value mcp_rows(const fs::path& cwd);  // a list of at most one row; throws what its steps throw
core::Value mcp_server_entries(const fs::path& cwd);
[[nodiscard]] std::optional<fs::path> schema_cache_path();
// (tool count, schema characters) of the tool's own MCP tools, from the cache or the server.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> tolvek_tool_schema_rows();
// The same with the server's tool list given (tests stand in for the server).
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> tolvek_tool_schema_rows(
    const std::function<std::vector<protocol::ToolSchema>()>& list_tools);
core::Value base_row(std::optional<std::int64_t> first_stable_tokens, const core::Value& measured_rows);

}  // namespace tolvek::agents::context_breakdown
