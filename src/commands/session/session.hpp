#pragma once
// The `session` group: in-flight changes (`list`), one agent session's local digest
// (`context`), a workspace's native session ids (`ids`) and turn-end status records (`status`).
// `context` and `ids` are polled by the desktop app: they always print one JSON object and
// exit 0.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.hpp"

namespace tolvek::commands::session {

cli::Command session_command();

// ---- Turn-end status records (session_status.cpp)

inline constexpr std::size_t NOTE_MAX_LEN = 500;

// The note without control characters (U+0000-U+001F, U+007F-U+009F, as code points), then cut
// to NOTE_MAX_LEN characters; nullopt stays nullopt.
[[nodiscard]] std::optional<std::string> sanitize_note(const std::optional<std::string>& note);
// Trimmed, every character outside [A-Za-z0-9._-] replaced by one "-", leading and trailing "-"
// removed; nullopt when nothing is left.
[[nodiscard]] std::optional<std::string> sanitize_filename_part(const std::optional<std::string>& raw);
// The first 12 hex characters of the SHA-256 of the real current working folder.
std::string cwd_hash();
// The status file of this process, from TOLVEK_SESSION_ID and TOLVEK_AGENT only.
std::filesystem::path status_file_path();

cli::Command status_subcommand();

}  // namespace tolvek::commands::session
