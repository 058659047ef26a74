#pragma once
// The tool's guidance for coding agents: the managed block in each agent's instruction file,
// local seeding of a workspace with the skills (agents/skill_files, agents/npx_skills,
// agents/skill_folder) and detection of the agents in use.
//
// Everything here returns values or throws; nothing prints. A write never leaves the folder it
// was given by way of a symbolic link (core::Failure), and a user's instruction file is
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

namespace tolvek::wiring::agent_briefing {

namespace fs = std::filesystem;
using core::Value;

// ---------------------------------------------------------------------------------------------
// Managed block in agent instruction files

inline constexpr std::string_view TAG_START = "<!-- tolvek-start -->";
inline constexpr std::string_view TAG_END = "<!-- tolvek-end -->";

// A tag counts only on a line of its own, blanks (spaces, tabs) around it allowed; a line ends at
// "\n" or "\r\n". A tag inside a sentence or a code span is the user's text. Every reader and
// writer of the block finds its tags here.
enum class TagSpelling {
  Exact,  // the tag as written
  Loose,  // the tag in any case, with any blanks inside the comment (the connected writer's reading)
};
struct TagLine {
  std::size_t start = 0;  // first byte of the line
  std::size_t end = 0;    // end of the line, before its line break
  std::size_t next = 0;   // first byte after the line break (the text's size for a last line without one)
};
// The first line at or after the line that begins at `from` that holds `tag` (TAG_START or
// TAG_END) and nothing else but blanks.
[[nodiscard]] std::optional<TagLine> find_tag_line(std::string_view text, std::string_view tag, std::size_t from = 0,
                                                   TagSpelling spelling = TagSpelling::Exact);
// Each block, from a start tag line through the nearest end tag line after it, in order.
struct TaggedBlock {
  TagLine start_tag;
  TagLine end_tag;
};
[[nodiscard]] std::vector<TaggedBlock> find_tagged_blocks(std::string_view text,
                                                          TagSpelling spelling = TagSpelling::Exact);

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
[[nodiscard]] constexpr std::array<AgentFileEntry, count_agent_files()> build_agent_file_map() {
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
[[nodiscard]] std::optional<std::string_view> agent_file(std::string_view agent);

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

// An AGENT_FILE_MAP key for a user-supplied agent name or alias, or nullopt.
[[nodiscard]] std::optional<std::string> resolve_file_map_agent(std::string_view raw);

// The whole connected content for `agent`: the tagged block, or for "cursor" the rules file.
std::string generate_agent_briefing(std::string_view agent, std::string_view project_id,
                                    const std::optional<fs::path>& root = std::nullopt);

// Writes or updates the connected block in the agent's instruction file below `root`; returns
// the path written. Throws core::InvalidInput ("Unknown agent ...") for an agent outside the map.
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
bool has_session_start_injection(std::string_view agent, const fs::path& folder);

// Takes the tool's guidance out of every instruction file below `root`: each tagged block, with
// the blank line the writer put before it, from the files others share; Cursor's rules file when
// it still holds the tool's own content. A file left with nothing but white space (one the tool
// created) is deleted, and so are the folders that leaves empty. Returns the files changed,
// relative to `root`. A file that cannot be read or written, or that a link out of `root` leads to,
// does not stop the others; afterwards core::Failure names each and what was removed elsewhere.
[[nodiscard]] std::vector<std::string> remove_agent_briefings(const fs::path& root);

// "## Project Memories (from tolvek)" and one entry per memory record; empty for no memories.
std::string generate_memories_section(const Value& memories);

// ---------------------------------------------------------------------------------------------
// Local seeding and agent detection

// Personal skills plus the npx platform skills of `target_dir`, then seed_local_workspace.
[[nodiscard]] std::vector<std::string> seed_agents(const fs::path& target_dir, const std::vector<std::string>& agents);

// Per agent (keys of AGENT_FILE_MAP, others skipped): the local block, the Cursor / Windsurf
// skill mirrors and the adapter's own skill folder. A failing agent is logged and left out of
// the result. `memories` is accepted and ignored.
[[nodiscard]] std::vector<std::string> seed_local_workspace(const fs::path& target_dir,
                                                            const std::vector<std::string>& agents,
                                                            const Value& skills = nullptr,
                                                            const Value& memories = nullptr);

// AGENT_FILE_MAP keys whose instruction file exists below `repo_root`, in map order.
std::vector<std::string> detect_agents(const fs::path& repo_root);
// The running agent plus the agents with home artefacts (the rows' home_artifacts), as
// AGENT_FILE_MAP keys, each once, sorted.
std::vector<std::string> detect_agents_global(const std::optional<fs::path>& home = std::nullopt);

namespace detail {
// Personal skills followed by the platform skills whose slug no personal skill has.
Value merge_seed_skills(const Value& personal, const Value& platform);
std::string sanitize_project_id(std::string_view project_id);
std::string wrap_in_tags(std::string_view content);
}  // namespace detail

}  // namespace tolvek::wiring::agent_briefing
