#include "wiring/workspace_wiring.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "agents/agent_table.hpp"
#include "config/local_config.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "utils/best_effort.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/hook_trust.hpp"
#include "wiring/installer.hpp"
#include "wiring/mcp_entries.hpp"
#include "wiring/scripts.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::wiring::workspace_wiring {

namespace {

namespace briefing = wiring::agent_briefing;

// Writes a hook script only where none exists: a user's edited script is theirs.
void write_missing_script(const fs::path& workspace, std::string_view name, const std::string& text) {
  const fs::path path = core::resolve_in_workspace(workspace, fs::path(std::string(SCRIPTS_DIR)) / std::string(name));
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return;
  wiring::installer::write_shell_script(path, text);
  wiring::installer::make_executable(path);
}

wiring::installer::GitHooksReport install_commit_hooks(const fs::path& target, std::string_view agent) {
  const fs::path scripts = core::resolve_in_workspace(target, std::string(SCRIPTS_DIR));
  std::error_code ec;
  if (!fs::is_directory(scripts, ec)) {
    // Only the scripts folder itself: its parent is the workspace.
    if (!fs::create_directory(scripts, ec) && ec) throw std::system_error(ec, "cannot create " + scripts.string());
  }
  write_missing_script(target, PRE_COMMIT_SCRIPT, wiring::scripts::attestation_pre_commit_script());
  write_missing_script(target, POST_COMMIT_SCRIPT, wiring::scripts::post_commit_upload_script());
  wiring::setup_record::ensure_gitignore(target);
  return wiring::installer::install_hooks(target, std::string(PRE_COMMIT_COMMAND), std::string(POST_COMMIT_COMMAND),
                                          {std::string(agent)});
}

}  // namespace

EnsureResult ensure_wiring(const fs::path& target, std::string_view agent, bool hooks) {
  const core::Value project_id = core::get(config::load_local_config(target), "project_id");
  const std::vector<std::string> one_agent{std::string(agent)};

  // Before the block: the local block leaves out its rules reminder once the session-start
  // injection is in place, and it finds out by reading the agent's hook file.
  EnsureResult result;
  // A failure is kept in hooks_error by the step itself.
  static_cast<void>(utils::best_effort(SESSION_START_STEP_LABEL, [&] {
    try {
      wiring::installer::install_session_start_hooks(target, one_agent);
    } catch (const std::exception& e) {
      result.hooks_error = e.what();
      throw;
    }
  }));

  if (core::truthy(project_id)) {
    briefing::write_agent_briefing(target, agent, core::text_form(project_id));
    result.mode = "connected";
  } else {
    seed_local_block(target, agent);
    result.mode = "local";
  }

  // Outside a git repository the step is left out without a word: only the missing "hooks" part tells.
  if (hooks && core::has_dot_git(target)) {
    try {
      const wiring::installer::GitHooksReport report = install_commit_hooks(target, agent);
      result.hooks_done = report.installed() && result.hooks_error.empty();
      result.hooks_note = report.note();
    } catch (const std::exception& e) {
      result.hooks_done = false;
      if (result.hooks_error.empty()) result.hooks_error = std::string("git commit hooks: ") + e.what();
    }
  }

  // The tool never trusts the rows on the user's behalf: it reads whether the user did.
  if (result.hooks_error.empty() && !wiring::hook_trust::untrusted_tool_hooks(target, agent).empty()) {
    const std::string fault = wiring::hook_trust::review_file_fault(agent);
    result.hooks_review = (fault.empty() ? "" : fault + ": repair it, then ") + wiring::hook_trust::trust_step(agent);
  }

  try {
    (void)wiring::mcp_entries::install_mcp_for_agent(agent, target);
    result.mcp_done = true;
  } catch (const std::exception& e) {
    result.mcp_error = e.what();
  }
  return result;
}

void seed_local_block(const fs::path& target, std::string_view agent) {
  const std::optional<std::string_view> file = briefing::agent_file(agent);
  // The seeding keeps only whether it wrote; the checked join says why it may not (a link out
  // of the workspace or into its git folder).
  if (file) static_cast<void>(core::resolve_in_workspace(target, std::string(*file)));
  if (briefing::seed_agents(target, {std::string(agent)}).empty() && file) {
    throw core::Failure("could not write the instruction block in " + std::string(*file) + " for " +
                        std::string(agent));
  }
}

std::string ensured_parts(const EnsureResult& result) {
  std::vector<std::string> parts{"instructions (" + result.mode + ")"};
  if (result.hooks_done && result.hooks_review.empty()) parts.emplace_back("hooks");
  if (result.mcp_done) parts.emplace_back("mcp");
  return core::join(parts, ", ");
}

std::string sorted_agent_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : briefing::AGENT_FILE_MAP) keys.emplace_back(entry.agent);
  std::sort(keys.begin(), keys.end());
  return core::join(keys, ", ");
}

std::vector<std::string> recorded_agents(const fs::path& workspace) {
  const core::Value stored = core::get(config::load_local_config(workspace), "agents");
  std::vector<std::string> agents;
  if (!stored.is_array()) return agents;
  for (const core::Value& entry : stored) {
    if (auto key = briefing::resolve_file_map_agent(core::text_form(entry))) agents.push_back(*key);
  }
  return agents;
}

std::vector<std::string> wired_agents(const fs::path& workspace) {
  std::vector<std::string> agents = recorded_agents(workspace);
  if (!agents.empty()) return agents;
  std::set<std::string_view> files;
  for (const briefing::AgentFileEntry& entry : briefing::AGENT_FILE_MAP) {
    if (!files.insert(entry.file).second) continue;
    const core::FileRead read =
        core::read_workspace_file(workspace, workspace / std::string(entry.file), core::DOCUMENT_READ_LIMIT);
    if (!read.ok()) continue;
    const agents::AgentRow* row = agents::find_briefing_agent(entry.agent);
    const bool own_file = row && row->instruction_form == agents::InstructionForm::RulesFile;
    if (own_file || briefing::find_tag_line(read.bytes, briefing::TAG_START, 0, briefing::TagSpelling::Loose)) {
      agents.emplace_back(entry.agent);
    }
  }
  return agents;
}

std::vector<std::string> infer_agents(const fs::path& workspace) {
  std::vector<std::string> agents = briefing::detect_agents(workspace);
  if (agents.empty()) agents = recorded_agents(workspace);
  if (agents.empty()) agents = briefing::detect_agents_global();
  return agents;
}

std::string home_refusal(const fs::path& workspace) {
  return "Not wiring agents into your home folder (" + workspace.string() +
         "): agent settings there apply to every project on this machine. Run this inside a project folder.";
}

}  // namespace tolvek::wiring::workspace_wiring
