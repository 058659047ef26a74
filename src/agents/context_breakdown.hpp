#pragma once
// What sits in Claude Code's cached static-context prefix, by category, measured from files on
// disk: the instruction files, the skill menu (front matter only), the schemas of the tool's own
// MCP tools, and the rest folded into one opaque base row computed from `first_stable_tokens`.
// Every read is best effort and size-capped; the entry operation never throws for an ordinary
// error. Holds no state; the only file it writes is the schema cache "~/.tolvek/cache/mcp-schema.json".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::agents::context_breakdown {

namespace fs = std::filesystem;

inline constexpr std::int64_t CHARS_PER_TOKEN = 4;
// An instruction, skill or project configuration file larger than this is not read (it could
// not fit any model's context window anyway) and counts as unreadable.
inline constexpr std::size_t MAX_CONTEXT_FILE_BYTES = 4u << 20;
// ~/.claude.json is streamed whatever its size; the server sections taken from it may hold this
// much text at most.
inline constexpr std::size_t MAX_USER_SERVERS_BYTES = 4u << 20;
inline constexpr std::size_t MAX_SCHEMA_CACHE_BYTES = 64u << 10;

// ContextRows {"rows": [...]} in the order instructions, skills, MCP, base; null for any agent but
// exactly the canonical name of the table's context_breakdown_agent() and when
// `first_stable_tokens` is absent.
core::Value context_breakdown(const fs::path& cwd, std::optional<std::int64_t> first_stable_tokens,
                              std::string_view agent);

// Characters divided by 4, the remainder dropped.
std::int64_t estimate_tokens_from_chars(std::int64_t chars);

}  // namespace tolvek::agents::context_breakdown
