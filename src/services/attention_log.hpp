#pragma once
// The repository's attention log: one compact, ASCII-only JSON object per line, each a
// human-needed signal raised while an agent works. Append-only and lenient: an unknown kind
// becomes "question" and the lock is best effort, since dropping a record would lose the cue
// that a human is needed.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::services::attention_log {

namespace fs = std::filesystem;
using core::Value;

inline constexpr std::array<std::string_view, 4> KINDS = {"question", "permission", "review", "task"};
inline constexpr std::size_t TEXT_CAP = 500;

struct Signal {
  std::string kind{};
  std::optional<std::string> text{};
  std::optional<std::string> agent{};
  std::optional<std::string> session_id{};
};

// "%Y-%m-%dT%H:%M:%SZ" now.
std::string utc_now();

// Appends one record ("id", "session_id", "agent", "kind", "text", "created_at") and returns it.
// File-system errors reach the caller.
Value append(const fs::path& repo_root, const Signal& signal);

// Every record, oldest first; blank, unparseable and non-object lines are skipped. Throws when
// the file exists but cannot be read or is not UTF-8.
[[nodiscard]] Value read(const fs::path& repo_root);

}  // namespace tolvek::services::attention_log
