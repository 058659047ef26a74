#pragma once
// The tool's guidance for coding agents: the managed block in each agent's instruction file,
// skill files in the agents' formats, the platform skills the npx `skills` tool installed,
// local seeding of a workspace and detection of the agents in use.
//
// Everything here returns values or throws; nothing prints. A write never leaves the folder it
// was given by way of a symbolic link (OutsideWorkspaceError), and a user's instruction file is
// replaced atomically with its mode and its line endings kept.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agent_table.hpp"
#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::hooks::agent_briefing {

namespace fs = std::filesystem;
using core::Value;

// ---------------------------------------------------------------------------------------------
// Managed block in agent instruction files

inline constexpr std::string_view TAG_START = "<!-- tolvek-start -->";
inline constexpr std::string_view TAG_END = "<!-- tolvek-end -->";

struct AgentFileEntry {
  std::string_view agent;
  std::string_view file;  // relative to the folder being written
};

namespace detail {
constexpr std::size_t count_agent_files() {
  std::size_t n = 0;
  for (const agents::AgentRow& row : agents::agent_table()) n += row.briefing_key.empty() ? 0 : 1;
  return n;
}
constexpr std::array<AgentFileEntry, count_agent_files()> build_agent_file_map() {
  std::array<AgentFileEntry, count_agent_files()> map{};
  std::size_t i = 0;
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (!row.briefing_key.empty()) map[i++] = {row.briefing_key, row.instruction_file};
  }
  return map;
}
}  // namespace detail

// Agent key -> instruction file, in the fixed order detection and messages follow: the agent
// table's rows that have an instruction file. The key is the row's briefing key ("codex" for
// Codex CLI, whose canonical id is "codex-cli").
inline constexpr auto AGENT_FILE_MAP = detail::build_agent_file_map();

// The instruction file of an AGENT_FILE_MAP key; nullopt for any other text.
std::optional<std::string_view> agent_file(std::string_view agent);

inline constexpr std::string_view LEGACY_SECTION_MARKER = "## tolvek System-level Version Control";

inline constexpr std::string_view CURSOR_FRONTMATTER =
    "---\n"
    "description: tolvek architecture version control and attestation requirements\n"
    "alwaysApply: true\n"
    "---\n";
inline constexpr std::string_view CURSOR_PORTAL_FRONTMATTER =
    "---\n"
    "alwaysApply: true\n"
    "---\n";

// Every character a project id may not carry into the connected guidance.
inline constexpr std::string_view PROJECT_ID_RE = "[^a-zA-Z0-9._-]";

inline constexpr std::string_view PROCESS_RECORDING_AUTOMATIC =
    "On this agent, tolvek records plan approvals automatically: they're captured by a hook as they "
    "happen. Record the rest yourself as you go (test runs, review rounds, DoD checks): `tolvek ledger "
    "mark <kind> --evidence k=v`. Mark milestones when they happen, not batched at the end. The "
    "timestamps are the process evidence your human reviews.";
inline constexpr std::string_view PROCESS_RECORDING_MANUAL =
    "This agent does not auto-record milestones, so the record is yours to keep: run `tolvek ledger "
    "mark <kind> --evidence k=v` at each milestone (spec approval, review rounds, test runs, DoD check) "
    "when it happens, not batched at the end. The timestamps are the process evidence your human "
    "reviews.";
// The process-recording text of an AGENT_FILE_MAP key (from its row's process_recording);
// PROCESS_RECORDING_MANUAL for any other text.
std::string_view process_recording_text(std::string_view agent);

// An installed session-start hook shows in the agent's hook settings file (the row's
// hook_settings_file, where session_start_hook_checked) as this text.
inline constexpr std::string_view SESSION_START_HOOK_SIGN = "--phase session_start";

inline constexpr std::string_view RULES_SHOW_BULLET =
    "- `tolvek rules show` — the constraints and guidelines to follow here.\n";

// The connected guidance (placeholder "$PROJECT_ID") and the guidance of a workspace without a
// project (placeholder "$RULES_SHOW_BULLET").
extern const std::string_view CORE_TEMPLATE;
extern const std::string_view LOCAL_TEMPLATE;

// A write whose target, or a folder on the way to it, is a symbolic link leading out of the
// folder being written.
struct OutsideWorkspaceError : RuntimeError {
  using RuntimeError::RuntimeError;
};

// An AGENT_FILE_MAP key for a user-supplied agent name or alias, or nullopt.
std::optional<std::string> resolve_file_map_agent(std::string_view raw);

// The whole connected content for `agent`: the tagged block, or for "cursor" the rules file.
std::string generate_agent_briefing(std::string_view agent, std::string_view project_id,
                                    const std::optional<fs::path>& root = std::nullopt);

// Writes or updates the connected block in the agent's instruction file below `root`; returns
// the path written. Throws ValueError ("Unknown agent ...") for an agent outside the map.
fs::path write_agent_briefing(const fs::path& root, std::string_view agent, std::string_view project_id);

// The block content for the portal writer: `portal_context` (or the core template when empty)
// with its placeholders filled, followed by the skills section where the agent needs one.
// `project_id` is used in its text form; `root` and `memories` are not used.
std::string generate_agent_briefing_from_portal(std::string_view agent, const Value& project_id,
                                                std::string_view portal_context, const fs::path& root,
                                                const Value& memories = nullptr, const Value& skills = nullptr);

// Writes or updates the block; nullopt (nothing written) for an agent outside the map.
// Memories are never written into an instruction file.
std::optional<fs::path> write_agent_briefing_from_portal(const fs::path& root, std::string_view agent,
                                                         const Value& project_id, std::string_view portal_context,
                                                         const Value& memories = nullptr,
                                                         const Value& skills = nullptr);

// True only when the agent's session-start hook is installed in `folder` (its hook settings file
// holds SESSION_START_HOOK_SIGN). A hook file that cannot be read counts as not installed.
bool _has_session_start_injection(std::string_view agent, const fs::path& folder);

// "## Project Memories (from tolvek)" and one entry per memory record; empty for no memories.
std::string generate_memories_section(const Value& memories);

std::string _sanitize_project_id(std::string_view project_id);
std::string _wrap_in_tags(std::string_view content);

// ---------------------------------------------------------------------------------------------
// Skill files

inline constexpr std::string_view SAFE_SLUG_RE = "^[a-z0-9][a-z0-9-]{0,63}$";

// A slug that would be unsafe as a path component. A batch catches it and skips that record.
struct UnsafeSlugError : ValueError {
  using ValueError::ValueError;
};

// Returns the slug unchanged, or throws UnsafeSlugError (`source` names the kind of record).
std::string _validate_slug(const Value& slug, std::string_view source = "skill");
// The record's slug ("skill:<slug>", else "slug", else the metadata name), validated.
std::string _extract_slug(const Value& skill);

struct Frontmatter {
  Value meta = Value::object();  // always a map
  std::string body;
};
// The leading "---" front matter as a map and the body; bad front matter gives an empty map and
// the content unchanged. Never throws.
Frontmatter _parse_frontmatter(std::string_view content);

// First 12 hex digits of the SHA-256 of `content`.
std::string _skill_content_hash(std::string_view content);

// The complete text of one skill file in `fmt` ("skill_md", "cursor_mdc", "windsurf", or any
// other value for a plain header). Values placed into the header are YAML-quoted where needed,
// so they can neither break the header nor add keys.
std::string _build_skill_file(const Value& skill, std::string_view fmt = "skill_md");

// "### Available Skills" with one bullet per record; empty for no records. A record with an
// unsafe slug is left out.
std::string generate_skills_section(const Value& skills);

// ---------------------------------------------------------------------------------------------
// Platform skills installed by the npx `skills` tool (read only)

inline constexpr std::string_view NPX_LOCK_FILE = "skills-lock.json";
inline constexpr std::size_t NPX_SKILL_MAX_CHARS = 100000;

// The lock's "skills" keys; empty for a missing or malformed lock. Never throws.
std::set<std::string> _npx_lock_keys(const fs::path& repo_root);
// (slug, folder) of each real "tolvek-<slug>" folder under .agents/skills the lock lists, in
// path order.
std::vector<std::pair<std::string, fs::path>> _npx_skill_dirs(const fs::path& repo_root);
std::set<std::string> installed_platform_slugs(const fs::path& repo_root);
// One skill record (source "platform") per readable platform skill.
Value read_platform_skills_from_npx(const fs::path& repo_root);

// ---------------------------------------------------------------------------------------------
// Skill folder writer

struct SkillDirOptions {
  bool use_subdirs = true;  // "tolvek-<slug>/SKILL.<ext>"; false: "tolvek-<slug>.<ext>"
  std::string file_ext = "md";
  std::size_t max_size = 100000;  // characters; a longer file is not written
  bool prune = true;  // sweep stale managed entries when the platform skills are installed
};

// Writes each record into `target_dir` (which must exist; its shape is <root>/<agent>/skills),
// leaving files whose text would not change untouched, then sweeps stale "tolvek-" entries.
// A record with an unsafe slug is skipped with a log line; file-system errors throw.
void _write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, std::string_view fmt = "skill_md",
                               const SkillDirOptions& options = {});

// Skills into .cursor/skills and .windsurf/skills, only where .cursor / .windsurf exist.
void write_cursor_skills(const fs::path& repo_root, const Value& skills);
void write_windsurf_skills(const fs::path& repo_root, const Value& skills);

// Deletes the flat "tolvek-*.<file_ext>" files of an older layout from `legacy_dir`.
void _cleanup_legacy_tolvek_skill_files(const fs::path& legacy_dir, std::string_view file_ext);

// `root`/`relative` as a real path inside `root`, resolving links that stay inside; throws
// OutsideWorkspaceError when a link on the way leads out.
fs::path resolve_in_workspace(const fs::path& root, const fs::path& relative);
// The same, with the folder created (and its parents); for the adapters' skill folders.
fs::path ensure_skill_dir(const fs::path& root, const fs::path& relative);

// ---------------------------------------------------------------------------------------------
// Local seeding and agent detection

// Personal skills plus the npx platform skills of `target_dir`, then seed_local_workspace.
std::vector<std::string> seed_agents(const fs::path& target_dir, const std::vector<std::string>& agents);

// Per agent (keys of AGENT_FILE_MAP, others skipped): the local block, the Cursor / Windsurf
// skill mirrors and the adapter's own skill folder. A failing agent is logged and left out of
// the result. `memories` is accepted and ignored.
std::vector<std::string> seed_local_workspace(const fs::path& target_dir, const std::vector<std::string>& agents,
                                              const Value& skills = nullptr, const Value& memories = nullptr);

// AGENT_FILE_MAP keys whose instruction file exists below `repo_root`, in map order.
std::vector<std::string> detect_agents(const fs::path& repo_root);
// The running agent plus the agents with home artefacts (the rows' home_artifacts), as
// AGENT_FILE_MAP keys, each once, sorted.
std::vector<std::string> detect_agents_global(const std::optional<fs::path>& home = std::nullopt);

namespace detail {
// Personal skills followed by the platform skills whose slug no personal skill has.
Value merge_seed_skills(const Value& personal, const Value& platform);
}  // namespace detail

}  // namespace tolvek::hooks::agent_briefing
