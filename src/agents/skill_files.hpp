#pragma once
// Skill files: the safe slug of a skill record, its front matter, the managed "SKILL.md" in the
// formats the agents read, and the skills section of the instruction files. The agent adapters
// and the agent briefing both build on it. Nothing here prints; failures reach the caller.
#include <string>
#include <string_view>

#include "agents/agent_table.hpp"
#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::agents::skill_files {

using core::Value;

inline constexpr std::string_view SAFE_SLUG_RE = "^[a-z0-9][a-z0-9-]{0,63}$";
// Every skill folder or file the tool installs is named with this prefix.
inline constexpr std::string_view SKILL_PREFIX = "tolvek-";
// Skills are part of the agent briefing; their log lines carry its name.
inline constexpr std::string_view LOG_MODULE = "agent_briefing";

// The record's slug ("skill:<slug>", else "slug", else the metadata name), validated.
std::string extract_slug(const Value& skill);

struct Frontmatter {
  Value meta = Value::object();  // always a map
  std::string body;
};
// The leading "---" front matter as a map and the body; bad front matter gives an empty map and
// the content unchanged. Never throws.
[[nodiscard]] Frontmatter parse_frontmatter(std::string_view content);

// The complete text of one skill file in `format`, or in the format named `fmt` ("skill_md",
// "cursor_mdc", "windsurf", or any other value for a plain header). Values placed into the header
// are YAML-quoted where needed, so they can neither break the header nor add keys.
std::string build_skill_file(const Value& skill, agents::SkillFormat format);
std::string build_skill_file(const Value& skill, std::string_view fmt = "skill_md");

// "### Available Skills" with one bullet per record; empty for no records. A record with an
// unsafe slug is left out.
std::string generate_skills_section(const Value& skills);

// A member as text when it is present and truthy (non-text values in their text form), else
// `fallback`.
std::string text_or(const Value& map, std::string_view key, const std::string& fallback);

namespace detail {
// Returns the slug unchanged, or throws core::UnsafePathError (`source` names the kind of record).
std::string validate_slug(const Value& slug, std::string_view source = "skill");
// First 12 hex digits of the SHA-256 of `content`.
std::string skill_content_hash(std::string_view content);
}  // namespace detail

}  // namespace tolvek::agents::skill_files
