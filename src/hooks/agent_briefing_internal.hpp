#pragma once
// Helpers shared by the agent_briefing sources; not for other modules.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::hooks::agent_briefing::internal {

namespace fs = std::filesystem;

inline constexpr std::string_view LOG_MODULE = "agent_briefing";
// Every skill folder or file the tool installs is named with this prefix.
inline constexpr std::string_view SKILL_PREFIX = "tolvek-";

// A member as text when it is present and truthy (non-text values in their text form), else
// `fallback`.
std::string text_or(const core::Value& map, std::string_view key, const std::string& fallback);

// `value` as one YAML double-quoted scalar: every character that could end the scalar, start a
// new line or (as a run of three "-") end a front-matter header is escaped.
std::string yaml_double_quoted(std::string_view value);
// `value` as it stands when it reads back as the same text on one line (a plain scalar),
// otherwise yaml_double_quoted.
std::string yaml_scalar(std::string_view value);
// One "key: value" front-matter entry; nested values go through the YAML writer.
std::string yaml_entry(std::string_view key, const core::Value& value);

// The raw text of an existing file (nullopt when there is none). Throws for a file that exists
// but cannot be read, and ValueError for bytes that are not UTF-8.
std::optional<std::string> read_existing_text(const fs::path& path);
// "\r\n" when the file's first line break is CRLF, else "\n".
std::string_view line_ending_of(std::string_view text);
// `text` (written with "\n") with every line break turned into `eol`.
std::string with_line_endings(std::string_view text, std::string_view eol);
// Replaces `path` atomically, keeping its mode.
void write_text(const fs::path& path, std::string_view text);

// Parent folders of `path` created, after resolving `path` inside `root` (see
// resolve_in_workspace); returns the real path to write.
fs::path prepare_target(const fs::path& root, const fs::path& relative);

}  // namespace tolvek::hooks::agent_briefing::internal
