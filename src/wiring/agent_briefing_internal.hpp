#pragma once
// Helpers shared by the agent_briefing sources; not for other modules.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::wiring::agent_briefing::internal {

namespace fs = std::filesystem;

inline constexpr std::string_view LOG_MODULE = "agent_briefing";

// The raw text of an existing file (nullopt when there is none). Throws for a file that exists
// but cannot be read, and core::InvalidInput for bytes that are not UTF-8.
[[nodiscard]] std::optional<std::string> read_existing_text(const fs::path& path);
// "\r\n" when the file's first line break is CRLF, else "\n".
std::string_view line_ending_of(std::string_view text);
// `text` (written with "\n") with every line break turned into `eol`.
std::string with_line_endings(std::string_view text, std::string_view eol);
// Replaces `path` (a file of the folder `root`) atomically, keeping its mode; what it held before
// and the digest of `text` are kept for `setup remove` (setup_record).
void write_text(const fs::path& root, const fs::path& path, std::string_view text);

// Parent folders of `path` created, after resolving `path` inside `root` (see
// core::resolve_in_workspace); returns the real path to write.
fs::path prepare_target(const fs::path& root, const fs::path& relative);

}  // namespace tolvek::wiring::agent_briefing::internal
