#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "agents/agent_table.hpp"
#include "agents/registry.hpp"
#include "agents/skill_folder.hpp"
#include "commands/common/repo.hpp"
#include "commands/setup/setup.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/attestation_store.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/installer.hpp"
#include "wiring/mcp_entries.hpp"
#include "wiring/scripts.hpp"
#include "wiring/setup_record.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::commands::setup {

namespace wire = ::tolvek::wiring::workspace_wiring;

namespace {

// The whole folder goes, and with it more than configuration: the question names all of it (and
// the tool's folder in the git folder, when there is one, before its end).
constexpr std::string_view kRemoveQuestion =
    "  This removes tolvek's git hook blocks, agent hooks, MCP entries and the whole .tolvek/ folder from this "
    "repo — config, cache, change specs, ledger and any local memory/state";
constexpr std::string_view kRemoveQuestionEnd = " (irreversible). Continue?";

// The tool's folder in the git folder: commit attestations and the records of commits made
// with them, this machine's own and not yet uploaded, perhaps. The question names it, with how
// many have not reached the platform, and so does its step line.
struct GitToolFolder {
  fs::path path;
  std::string shown;  // relative to the root when inside it: ".git/tolvek/"
  services::attestation_store::Unsent unsent;
};

std::optional<GitToolFolder> git_tool_folder(const fs::path& root) {
  const std::optional<fs::path> git_dir = core::find_git_dir(root);
  if (!git_dir) return std::nullopt;
  const fs::path path = paths::git_tool_dir(*git_dir);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  const fs::path relative = path.lexically_relative(root);
  const bool inside = !relative.empty() && *relative.begin() != "..";
  return GitToolFolder{path, (inside ? relative : path).string() + "/",
                       services::attestation_store::unsent_attestations(*git_dir)};
}

std::string unsent_text(const services::attestation_store::Unsent& unsent) {
  const std::size_t total = unsent.total();
  if (total == 0) return "no attestation was waiting for upload";
  std::string text = std::to_string(total) + (total == 1 ? " attestation" : " attestations") + " not yet uploaded";
  if (unsent.held == total) {
    text += total == 1 ? ", held" : ", all held";
  } else if (unsent.held > 0) {
    text += ", " + std::to_string(unsent.held) + " of them held";
  }
  return text;
}

std::string remove_question(const std::optional<GitToolFolder>& folder) {
  std::string question(kRemoveQuestion);
  if (folder) {
    question += ", and " + display::escape(folder->shown) + ", tolvek's commit attestations";
    if (folder->unsent.total() > 0) question += " (" + unsent_text(folder->unsent) + ")";
  }
  return question + std::string(kRemoveQuestionEnd);
}

void remove_git_tool_folder(const std::optional<GitToolFolder>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(folder->path, ec);
  if (ec) {
    step_skip(display::escape(folder->shown), "error: " + display::escape(ec.message()));
  } else {
    step_done(display::escape(folder->shown) + " removed",
              display::escape(folder->path.string() + "; " + unsent_text(folder->unsent)));
  }
}

struct RemovalStep {
  const char* done_label;
  const char* skip_label;
  std::function<std::vector<std::string>()> run;  // what was removed
};

// The MCP configurations that may hold the tool's entry: every agent's file inside the
// repository, and the home-folder files of the agents this repository recorded. Returns the
// files whose entry was taken out. A home-folder file serves every repository on the machine, so
// its entry stays whatever this one recorded: `kept` names each such file that holds it.
std::vector<std::string> remove_mcp_entries(const fs::path& root,
                                            const std::optional<std::vector<std::string>>& recorded,
                                            std::string& kept) {
  std::vector<std::string> agents;
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (!row.mcp.file.empty() && row.mcp.base == agents::PathBase::Workspace) agents.emplace_back(row.name);
  }
  if (recorded) {
    for (const std::string& name : *recorded) {
      const std::string canonical = agents::registry::normalize_agent_name(name);
      if (std::find(agents.begin(), agents.end(), canonical) == agents.end()) agents.push_back(canonical);
    }
  }
  std::vector<std::string> removed;
  std::vector<std::string> shared;
  std::set<std::string> seen;
  for (const std::string& agent : agents) {
    const agents::AgentRow* row = agents::find_agent(agent);
    if (!row || row->mcp.file.empty()) continue;
    const bool home = row->mcp.base == agents::PathBase::Home;
    const fs::path file = (home ? core::home_dir() : root) / std::string(row->mcp.file);
    if (!seen.insert(file.string()).second) continue;
    if (home) {
      if (wiring::mcp_entries::holds_tool_entry(agent, root)) shared.push_back("~/" + std::string(row->mcp.file));
      continue;
    }
    // Read with the limit the MCP entries are written and removed with.
    const std::optional<std::string> before = core::read_file(file, core::DOCUMENT_READ_LIMIT);
    if (!before) continue;
    wiring::mcp_entries::remove_mcp_for_agents(root, {agent});
    if (core::read_file(file, core::DOCUMENT_READ_LIMIT) != before) removed.push_back(std::string(row->mcp.file));
  }
  if (!shared.empty()) {
    kept = core::join(shared, ", ") +
           ": every repository on this machine shares it, so its \"tolvek\" entry stays; take it out by hand "
           "once no repository uses it";
  }
  return removed;
}

// The git hooks' blocks, then the two scripts they ran when they are still this version's own
// (a script someone changed stays). Hooks that other worktrees still set up run too, or that lie
// outside the repository, stay: `kept` says which and why.
std::vector<std::string> remove_git_hooks(const fs::path& root, std::string& kept) {
  namespace installer = wiring::installer;
  std::vector<std::string> removed;
  const fs::path hooks_dir = installer::git_hooks_dir(root);
  const std::vector<fs::path> sharing = installer::worktrees_sharing_hooks(root);
  if (!installer::hooks_dir_in_repository(root, hooks_dir)) {
    // Told only where a block of the tool's is there to take out: another repository's hooks
    // (a `.git` or `commondir` naming its folder) are none of this one's business otherwise.
    const bool has_block =
        std::any_of(std::begin(installer::GIT_HOOK_NAMES), std::end(installer::GIT_HOOK_NAMES), [&](auto name) {
          const core::FileRead read = core::read_regular(hooks_dir / std::string(name), core::CONFIG_READ_LIMIT);
          return read.ok() &&
                 installer::without_block(read.bytes, installer::BLOCK_BEGIN, installer::BLOCK_END).has_value();
        });
    if (has_block)
      kept = hooks_dir.string() +
             " is outside this repository and serves others too; take a tolvek block you "
             "added there out by hand";
  } else if (!sharing.empty()) {
    std::vector<std::string> names;
    for (const fs::path& path : sharing) names.push_back(path.string());
    kept = "pre-commit, post-commit in " + hooks_dir.string() + ": shared with " +
           (names.size() == 1 ? "the worktree " : "the worktrees ") + core::join(names, ", ") + ", still set up";
  } else {
    removed = installer::remove_hooks(root);
  }
  const fs::path scripts = core::resolve_in_workspace(root, std::string(wire::SCRIPTS_DIR));
  const std::pair<std::string_view, std::string> own[] = {
      {wire::PRE_COMMIT_SCRIPT, wiring::scripts::attestation_pre_commit_script()},
      {wire::POST_COMMIT_SCRIPT, wiring::scripts::post_commit_upload_script()},
  };
  for (const auto& [name, text] : own) {
    const fs::path path = scripts / std::string(name);
    std::error_code ec;
    if (fs::is_symlink(path, ec) || core::read_file(path, core::CONFIG_READ_LIMIT) != text) continue;
    if (fs::remove(path, ec)) removed.push_back(std::string(wire::SCRIPTS_DIR) + "/" + std::string(name));
  }
  std::error_code ec;
  if (fs::is_directory(scripts, ec) && fs::is_empty(scripts, ec)) fs::remove(scripts, ec);
  return removed;
}

// The agents setup wired here: those the configuration records and those whose instruction file
// in the repository holds the tool's block (`setup ensure` wires them without recording them).
std::vector<std::string> wired_agents(const fs::path& root) {
  namespace briefing = wiring::agent_briefing;
  std::vector<std::string> agents = wire::recorded_agents(root);
  for (const std::string& agent : briefing::detect_agents(root)) {
    const auto file = briefing::agent_file(agent);
    const auto text = file ? core::read_text(root / std::string(*file), core::DOCUMENT_READ_LIMIT) : std::nullopt;
    if (!text || !briefing::find_tag_line(*text, briefing::TAG_START)) continue;
    if (std::find(agents.begin(), agents.end(), agent) == agents.end()) agents.push_back(agent);
  }
  return agents;
}

// The skills setup seeded into the agents' own skill folders.
std::vector<std::string> remove_seeded_skills(const fs::path& root) {
  std::vector<std::string> removed;
  std::set<std::string_view> seen;
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (row.skills_dir.empty() || !seen.insert(row.skills_dir).second) continue;
    for (std::string& entry : agents::skill_folder::remove_managed_skills(root, std::string(row.skills_dir))) {
      removed.push_back(std::move(entry));
    }
  }
  return removed;
}

// Only the lines setup recorded adding: a user's own equal line stays.
std::vector<std::string> remove_gitignore_lines(const fs::path& root) {
  if (!wiring::setup_record::remove_gitignore(root)) return {};
  return {".gitignore"};
}

int setup_remove_run(const cli::Args& args) {
  const fs::path root = get_repo_root();
  // Read before anything goes: the configuration lives in the folder removed last, and the
  // instruction files that show which agents were wired lose the tool's block on the way.
  const std::optional<std::vector<std::string>> agents = wired_agents(root);
  const std::optional<GitToolFolder> git_folder = git_tool_folder(root);
  if (!args.flag("yes") && !display::confirm(remove_question(git_folder), false)) {
    display::console().print("  [dim]Cancelled.[/dim]");
    return 0;
  }
  display::console().print();
  display::command_header("setup remove");

  namespace installer = wiring::installer;
  std::string hooks_kept;
  std::string mcp_kept;
  const RemovalStep steps[] = {
      {"Git hooks removed", "Git hooks", [&] { return remove_git_hooks(root, hooks_kept); }},
      {"Leftover Pelmar install cleaned up", "Leftover Pelmar install",
       [&] { return installer::cleanup_pelmar(root); }},
      {"Agent session-start hooks removed", "Agent session-start hooks",
       [&] { return installer::remove_session_start_hooks(root, agents); }},
      {"MCP entries removed", "MCP entries", [&] { return remove_mcp_entries(root, agents, mcp_kept); }},
      {"Agent instructions removed", "Agent instructions",
       [&] { return wiring::agent_briefing::remove_agent_briefings(root); }},
      {"Agent skills removed", "Agent skills", [&] { return remove_seeded_skills(root); }},
      {".gitignore entries removed", ".gitignore entries", [&] { return remove_gitignore_lines(root); }},
  };
  for (const RemovalStep& step : steps) {
    try {
      const std::vector<std::string> removed = step.run();
      if (!removed.empty()) {
        step_done(step.done_label, display::escape(core::join(removed, ", ")));
      } else if (hooks_kept.empty() && mcp_kept.empty()) {
        step_skip(step.skip_label, "none found");
      }
      if (!hooks_kept.empty()) step_skip("Git hooks kept", display::escape(hooks_kept));
      if (!mcp_kept.empty()) step_skip("MCP entries kept", display::escape(mcp_kept));
      hooks_kept.clear();
      mcp_kept.clear();
    } catch (const std::exception& e) {
      step_skip(step.skip_label, "error: " + display::escape(e.what()));
    }
  }

  const fs::path folder = paths::repo_dir(root);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    step_skip(".tolvek/", "not found");
  } else {
    // A link is removed as the link: nothing it points to is touched.
    fs::remove_all(folder, ec);
    if (ec) {
      step_skip(".tolvek/", "error: " + display::escape(ec.message()));
    } else {
      step_done(".tolvek/ removed", display::escape(folder.string()));
    }
  }

  // The record goes while the git folder still holds the identity it is named by.
  wiring::setup_record::forget(root);
  remove_git_tool_folder(git_folder);

  // Whether there was a lock file to delete does not change what the user is told.
  static_cast<void>(installer::remove_workspace_lock(root));

  display::console().print();
  display::console().print("  [dim]tolvek removed from this repo. The CLI package itself is still installed —[/dim]");
  display::console().print("  [dim]remove the tolvek binary from your PATH separately, if desired.[/dim]");
  display::console().print();
  return 0;
}

}  // namespace

cli::Command setup_remove_command() {
  cli::Command command;
  command.name = "remove";
  command.help =
      "Remove tolvek from this repo — git hooks, MCP entries, and .tolvek/.\n"
      "\n"
      "\b\n"
      "Undoes everything ``tolvek setup`` installs: strips the tolvek-marked\n"
      "blocks from git pre-commit/post-commit hooks (any other content in\n"
      "those files is left intact), removes agent session-start hooks and\n"
      "MCP server entries, and deletes the local .tolvek/ config/cache dir.\n"
      "Does not uninstall the tolvek CLI package itself (scripts/build.sh).\n"
      "\n"
      "\b\n"
      "To reinstall in advisory mode only (no git hooks), run afterward:\n"
      "    tolvek setup --no-hooks";
  command.options.push_back(cli::make_option({"--yes"}, cli::OptKind::Flag, "Skip the confirmation prompt."));
  command.handler = setup_remove_run;
  return command;
}

}  // namespace tolvek::commands::setup
