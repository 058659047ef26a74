#pragma once
// What the `loop` commands share between their files, and what their tests reach.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "core/value.hpp"

namespace tolvek::commands::loop {

namespace fs = std::filesystem;
using core::Value;

inline constexpr const char* SLUG_HELP = "Change slug (default: active binding).";
inline constexpr const char* NO_BINDING = "no active binding — pass --slug or run `tolvek loop start <slug>`";

// The --slug option, checked as a change slug before it names a file (a usage error otherwise).
cli::Option slug_option();
[[nodiscard]] std::optional<std::string> checked_slug(const cli::Args& args);
// The slug an interactive command acts on (never minted); nullopt when nothing is bound.
[[nodiscard]] std::optional<std::string> resolve_command_slug(const fs::path& repo_root, const cli::Args& args);

// ---- Stop gate
[[nodiscard]] std::optional<std::string> pending_provenance_type(const fs::path& repo_root, std::string_view slug);
// The whole check after the repository root is known; returns the line to print, or nothing.
[[nodiscard]] std::optional<std::string> gate_check(const fs::path& repo_root, const std::optional<std::string>& agent,
                                                    const std::optional<std::string>& slug, const Value& payload);
cli::Command gate_command();

// ---- Status and brief
std::vector<std::string> brief_lines(const fs::path& repo_root, std::string_view slug);
cli::Command status_command();

// ---- Report
std::string report_markdown(const fs::path& repo_root, std::string_view slug);
cli::Command report_command();

// ---- Watch
cli::Command watch_command();

}  // namespace tolvek::commands::loop
