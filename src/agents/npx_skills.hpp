#pragma once
// The platform skills the npx `skills` tool installed (read only): the real "tolvek-<slug>"
// folders under .agents/skills that its lock file lists.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tolvek::agents::npx_skills {

namespace fs = std::filesystem;
using core::Value;

inline constexpr std::string_view NPX_LOCK_FILE = "skills-lock.json";
// The workspace folder the npx `skills` tool installs into; Codex CLI reads its skills there too.
inline constexpr std::string_view NPX_SKILLS_DIR = ".agents/skills";
inline constexpr std::size_t NPX_SKILL_MAX_CHARS = 100000;

// (slug, folder) of each real "tolvek-<slug>" folder under .agents/skills the lock lists, in
// path order.
std::vector<std::pair<std::string, fs::path>> npx_skill_dirs(const fs::path& repo_root);
[[nodiscard]] std::set<std::string> installed_platform_slugs(const fs::path& repo_root);
// One skill record (source "platform") per readable platform skill.
[[nodiscard]] Value read_platform_skills_from_npx(const fs::path& repo_root);

}  // namespace tolvek::agents::npx_skills
