/*
 * Inspects a repository and its surroundings and returns a list of results, each with a status, a
 * finding and, where there is one, a next step; the checks report and leave the repair to the
 * user. `run_doctor_checks` looks at the repository, the PATH and the local config, then hands the
 * same list to the git hook checks and the agent hook checks, which append to it in order. A hook
 * or settings file that cannot be read becomes a row, so one broken part does not hide the others.
 */
#include "services/doctor_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "agents/agent_table.hpp"
#include "config/local_config.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/toml.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/hook_trust.hpp"
#include "wiring/installer.hpp"

namespace tolvek::services::doctor_service {

namespace fs = std::filesystem;

namespace {

namespace installer = wiring::installer;

CheckResult doctor_result(std::string label, CheckStatus status, std::string detail, std::string fix = "") {
  return CheckResult{std::move(label), status, std::move(detail), std::move(fix)};
}

// Asks about the user running the check, as access() goes by the real user id, not about the
// file's mode bits alone.
bool doctor_executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// One git hook: where git looks for it, whether it holds the tool's block, and whether that
// block can run.
CheckResult check_git_hook(const fs::path& root, const fs::path& hooks_dir, bool own_dir, std::string_view name) {
  // The tests below go from the most basic obstacle to the finest, and the first that applies is
  // the one reported, so a later test can rely on the earlier ones having passed.
  const std::string label = "Git hook " + std::string(name);
  const fs::path hook = hooks_dir / std::string(name);
  const core::FileRead read = core::read_regular(hook, core::CONFIG_READ_LIMIT);
  // An unreadable or missing hook counts as having no block; the reason is sorted out further
  // down.
  const bool has_block = read.ok() && read.bytes.find(installer::BLOCK_BEGIN) != std::string::npos;
  // Comes before the missing-file test, since setup does not write to a folder outside the
  // repository: the advice there is a line to add by hand. If the block is already in such a
  // folder, the normal tests go on.
  if (!own_dir && !has_block) {
    return doctor_result(
        label, CheckStatus::WARN,
        hooks_dir.string() +
            " is outside this repository and serves others too: tolvek does not "
            "write there",
        "add by hand below the #! line of " + hook.string() + ": " + installer::by_hand_line(root, name));
  }
  if (read.missing()) return doctor_result(label, CheckStatus::WARN, "not installed", "tolvek setup hooks");
  if (!read.ok())
    return doctor_result(label, CheckStatus::FAIL, hook.string() + " " + read.reason, "tolvek setup hooks");
  // The block is shell text, so a hook for another interpreter cannot carry it: with the block
  // inside the status is FAIL, without it WARN and a line to run by hand.
  if (!installer::is_shell_hook(read.bytes)) {
    const std::string interpreter = installer::hook_interpreter(read.bytes);
    const std::string what = interpreter.empty() ? "not a shell script" : "a " + interpreter + " hook";
    if (has_block) {
      return doctor_result(label, CheckStatus::FAIL, what + " holding tolvek's shell block: it fails on every commit",
                           "tolvek setup hooks takes the block out");
    }
    return doctor_result(
        label, CheckStatus::WARN, what + ": tolvek adds only shell lines, so commits go unchecked",
        "have it run this shell line first and stop when it fails: " + installer::by_hand_line(root, name));
  }
  if (!has_block) return doctor_result(label, CheckStatus::WARN, "the hook has no tolvek block", "tolvek setup hooks");
  // A block can be present and still be out of reach, when a line above it ends the script first.
  if (const std::optional<std::string> ends = installer::line_before_block(read.bytes)) {
    return doctor_result(label, CheckStatus::FAIL,
                         "`" + *ends + "` ends the hook before the tolvek block: it never runs",
                         "tolvek setup hooks puts the block at the top");
  }
  if (!installer::block_checks_script(read.bytes)) {
    return doctor_result(label, CheckStatus::WARN, "an older tolvek block: it runs the script whatever it holds",
                         "tolvek setup hooks");
  }
  if (!doctor_executable(hook)) {
    return doctor_result(label, CheckStatus::FAIL, "not executable: git skips it", "chmod +x " + hook.string());
  }
  return doctor_result(label, CheckStatus::PASS, "installed");
}

void check_git_hooks(const fs::path& root, std::vector<CheckResult>& out) {
  // As git reads it: `~/` is the home folder.
  const core::RunResult hooks_path = core::run_git(root, {"config", "--type=path", "--get", "core.hooksPath"});
  const std::string configured = core::strip(hooks_path.out);
  if (!configured.empty()) {
    fs::path dir = fs::path(configured);
    // A relative value is taken from the repository root: `.githooks` becomes root/.githooks.
    if (dir.is_relative()) dir = root / dir;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
      out.push_back(doctor_result("core.hooksPath", CheckStatus::PASS, configured));
    } else {
      out.push_back(doctor_result("core.hooksPath", CheckStatus::FAIL,
                                  configured + " does not exist: git runs no hooks at all",
                                  "git config --unset core.hooksPath, or tolvek setup hooks to create it"));
    }
  }

  fs::path hooks_dir;
  bool own_dir = false;
  try {
    hooks_dir = installer::git_hooks_dir(root);
    own_dir = installer::hooks_dir_in_repository(root, hooks_dir);
  } catch (const std::exception& e) {
    // Without a hooks folder there is nothing to look in, so one row replaces the rows per hook
    // and the script check is skipped.
    out.push_back(doctor_result("Git hooks", CheckStatus::FAIL, e.what(), "tolvek setup hooks"));
    return;
  }
  std::vector<std::string> scripts;  // what the installed blocks run
  std::vector<std::string> foreign;  // those that do not hold what the blocks accept
  for (std::string_view name : installer::GIT_HOOK_NAMES) {
    out.push_back(check_git_hook(root, hooks_dir, own_dir, name));
    const core::FileRead read = core::read_regular(hooks_dir / std::string(name), core::CONFIG_READ_LIMIT);
    if (!read.ok()) continue;
    if (auto script = installer::block_script(read.bytes)) {
      scripts.push_back(*script);
      std::error_code ec;
      // Only a script that is there and that the block would verify can count as foreign; an
      // absent one is left to the missing list below. An older block runs its script whatever it
      // holds, so its script is not listed here.
      if (installer::block_checks_script(read.bytes) && fs::is_regular_file(root / *script, ec) &&
          !installer::script_is_own(root, read.bytes)) {
        foreign.push_back(*script);
      }
    }
  }
  if (scripts.empty()) return;
  std::vector<std::string> missing;
  for (const std::string& script : scripts) {
    std::error_code ec;
    if (!fs::is_regular_file(root / script, ec)) missing.push_back(script);
  }
  // One row covers all scripts, and missing ones take precedence: with one missing and one
  // foreign, just the missing one is named.
  if (!missing.empty()) {
    out.push_back(doctor_result("Hook scripts", CheckStatus::WARN,
                                "missing " + core::join(missing, ", ") + ": the hooks run nothing",
                                "tolvek setup hooks"));
  } else if (!foreign.empty()) {
    out.push_back(doctor_result("Hook scripts", CheckStatus::WARN,
                                core::join(foreign, ", ") + " not as tolvek wrote it: the hooks skip it",
                                "tolvek setup hooks"));
  } else {
    out.push_back(doctor_result("Hook scripts", CheckStatus::PASS, core::join(scripts, ", ")));
  }
}

// Whether the agent's own configuration (its `project_trust_file`) marks `root` as a trusted
// project; nullopt when unknown.
std::optional<bool> agent_trusts(const agents::AgentRow& row, const fs::path& root) {
  // Unreadable is not the same as untrusted: nullopt leads to `trust not known` in the report.
  const core::FileRead read = core::read_regular(wiring::hook_trust::review_file(row), core::CONFIG_READ_LIMIT);
  if (!read.ok()) return std::nullopt;
  try {
    const toml::table config = core::parse_toml(read.bytes);
    const toml::table* projects = config["projects"].as_table();
    // The file could be parsed and lists no projects, so the answer is a known no.
    if (!projects) return false;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(root, ec);
    // The project may be listed under the path as given or under the path with symlinks resolved,
    // so both spellings are tried; another trust level under the first does not end the search.
    for (const std::string& key : {root.string(), real.string()}) {
      if (const auto* level = (*projects)[key]["trust_level"].as_string()) {
        if (level->get() == "trusted") return true;
      }
    }
    return false;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "; <why the agent's configuration cannot be read>", or nothing.
std::string fault_note(std::string_view agent) {
  const std::string fault = wiring::hook_trust::review_file_fault(agent);
  return fault.empty() ? std::string() : "; " + fault;
}

void check_agent_hooks(const fs::path& root, const core::Value& config, std::vector<CheckResult>& out) {
  // Agents count as in use when detected for this root or named in the local config; this decides
  // only whether a missing settings file is worth a row.
  const std::vector<std::string> present = wiring::agent_briefing::detect_agents(root);
  std::vector<std::string> recorded;
  if (const core::Value* agents = core::find(config, "agents"); agents && agents->is_array()) {
    for (const core::Value& name : *agents) {
      if (name.is_string()) recorded.push_back(name.get<std::string>());
    }
  }
  for (const std::string& agent : installer::hook_agents()) {
    const agents::AgentRow* row = agents::find_agent(agent);
    const std::string label = std::string(row->display_name) + " hooks";
    const std::string file = installer::settings_file(agent);
    const std::string ensure = "tolvek setup ensure --agent " + std::string(row->briefing_key);
    const bool in_use = std::find(present.begin(), present.end(), row->briefing_key) != present.end() ||
                        std::any_of(recorded.begin(), recorded.end(), [&](const std::string& name) {
                          return wiring::agent_briefing::resolve_file_map_agent(name) == std::string(row->briefing_key);
                        });
    std::optional<core::Value> doc;
    try {
      doc = installer::read_settings(root, agent);
    } catch (const std::exception& e) {
      out.push_back(doctor_result(label, CheckStatus::FAIL, e.what(),
                                  "repair " + file + " by hand: the agent ignores a settings file it cannot read"));
      // Rows and trust are not judged without the settings, so the rest is skipped for this agent
      // alone.
      continue;
    }
    if (!doc) {
      // For an agent that is not in use here, having no settings is the normal state and stays out
      // of the report.
      if (in_use) out.push_back(doctor_result(label, CheckStatus::WARN, file + " has no tolvek hook rows", ensure));
      continue;
    }
    // Stale, missing and untrusted rows are reported one kind at a time, in that order: with both
    // stale and missing rows, only the stale ones are named. Trust is asked about last, once the
    // rows match what is wanted.
    const installer::RowDrift drift = installer::row_drift(*doc, installer::wanted_rows(agent));
    if (!drift.stale.empty()) {
      out.push_back(doctor_result(label, CheckStatus::WARN,
                                  "stale rows in " + file + ": " + core::join(drift.stale, "; "), ensure));
    } else if (!drift.missing.empty()) {
      out.push_back(doctor_result(label, CheckStatus::WARN,
                                  "missing rows in " + file + ": " + core::join(drift.missing, "; "), ensure));
    } else if (const std::vector<std::string> untrusted = wiring::hook_trust::untrusted_tool_hooks(root, agent, *doc);
               !untrusted.empty()) {
      out.push_back(doctor_result(label, CheckStatus::WARN,
                                  std::string(row->display_name) + " runs " +
                                      (untrusted.size() == 1 ? "one of tolvek's rows"
                                                             : std::to_string(untrusted.size()) + " of tolvek's rows") +
                                      " in " + file + " only once you trust it" + fault_note(agent),
                                  wiring::hook_trust::trust_step(agent)));
    } else {
      out.push_back(doctor_result(label, CheckStatus::PASS, file));
    }
    // A separate row, because the hook rows may all be in place while the agent still ignores them
    // for an untrusted project.
    if (!row->project_trust_file.empty()) {
      const std::optional<bool> trusted = agent_trusts(*row, root);
      const std::string name(row->display_name);
      const std::string rule =
          name +
          " runs a project's hooks only for a trusted project (older versions also only with its hooks "
          "feature switched on)";
      const std::string check = name + " project trust";
      // An empty optional does not equal true, so both `not trusted` and `not known` go on to the
      // warning.
      if (trusted == true) {
        out.push_back(doctor_result(check, CheckStatus::PASS, "trusted; " + rule));
      } else {
        const std::string fault = wiring::hook_trust::review_file_fault(agent);
        const std::string unknown = fault.empty() ? "trust not known; " : "trust not known: " + fault + "; ";
        // `trusted` tests here whether there is an answer; as true is already handled, an answer
        // means not trusted.
        out.push_back(doctor_result(check, CheckStatus::WARN,
                                    (trusted ? "this project is not marked trusted; " : unknown) + rule,
                                    "trust the project when " + name +
                                        " asks (trust_level = \"trusted\" under "
                                        "[projects.\"" +
                                        root.string() + "\"] in ~/" + std::string(row->session_logs.folder) + "/" +
                                        std::string(row->project_trust_file) + ")"));
      }
    }
  }
}

}  // namespace

std::vector<CheckResult> run_doctor_checks(const fs::path& root) {
  std::vector<CheckResult> out;
  std::error_code ec;
  // Tests the entry itself without following a link, and accepts a file as well as a folder, since
  // linked worktrees and submodules have a `.git` file. An error counts as no repository.
  const bool git = fs::exists(fs::symlink_status(root / ".git", ec));
  out.push_back(git ? doctor_result("Git repository", CheckStatus::PASS, root.string())
                    : doctor_result("Git repository", CheckStatus::FAIL, root.string() + " is not a git working tree",
                                    "run tolvek setup doctor inside a repository"));

  if (const auto found = core::which("tolvek")) {
    out.push_back(doctor_result("tolvek on PATH", CheckStatus::PASS, found->string()));
  } else {
    out.push_back(doctor_result("tolvek on PATH", CheckStatus::WARN,
                                "agents cannot start tolvek, so their hooks do nothing (git hooks also look "
                                "where setup found it)",
                                "put the tolvek binary on your PATH"));
  }

  const core::Value config = config::load_local_config(root);
  // An empty config, or one that is not an object, gives a warning; a config without a usable
  // project_id still passes and means local mode.
  if (config.is_object() && !config.empty()) {
    const core::Value* pid = core::find(config, "project_id");
    out.push_back(doctor_result(
        "Local config", CheckStatus::PASS,
        pid && core::truthy(*pid) ? "linked to project " + core::text_form(*pid) : "local mode (no linked project)"));
  } else {
    out.push_back(doctor_result("Local config", CheckStatus::WARN, "no .tolvek config", "tolvek setup"));
  }

  // Depends on the repository test above, because the hook checks ask git about `root`; the agent
  // checks run in either case.
  if (git) check_git_hooks(root, out);
  check_agent_hooks(root, config, out);
  return out;
}

}  // namespace tolvek::services::doctor_service
