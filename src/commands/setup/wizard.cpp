// The first-run wizard: `tolvek setup` on a terminal. It finds or obtains an API key, links the
// repository to a project (or sets it up locally), writes both configurations and wires the
// repository. On anything but a terminal it hands over to the promptless setup.
#include <optional>
#include <string>

#include "commands/common/api.hpp"
#include "commands/setup/install.hpp"
#include "commands/setup/platform.hpp"
#include "commands/setup/setup.hpp"
#include "config/api_context.hpp"
#include "config/global_update.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "core/env.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "services/bootstrap_client.hpp"
#include "services/sync_service.hpp"
#include "wiring/mcp_entries.hpp"

namespace tolvek::commands::setup {

namespace {

using core::Value;
using display::console;
using display::escape;

constexpr const char* kApiKeyEnv = "TOLVEK_API_KEY";

// The status a step ends the wizard with; nullopt when the wizard goes on.
using Ending = std::optional<int>;

struct Wizard {
  std::optional<fs::path> repo_path;
  bool in_repo = false;
  bool no_hooks = false;
  std::string api_url;
  std::optional<std::string> resolved_key;
  bool endpoint_checked = false;
  std::optional<std::string> api_key;
  std::string key_source;
  bool has_api_key = false;
  bool use_remote = false;
  std::optional<std::string> local_arch_path;
  std::optional<std::string> local_rules_path;
  // Link and wiring.
  std::optional<Value> project_info;
  bool upgrade_mode = false;
  Value existing_cfg = Value::object();
  bool sync_ok = false;
};

void wizard_banner() {
  console().print();
  console().print("  [bold]tolvek[/bold] [dim]" + std::string(display::GLINT) +
                  " your repository, your coding agents and your project's knowledge[/dim]");
  console().print();
}

// The key goes only to an endpoint the user configured, or to one only the repository names once
// the user confirmed that host; there is no built-in host. Checked before a key is needed; false
// when there is none to trust (the look-up said why).
[[nodiscard]] bool require_trusted_endpoint(Wizard& w) {
  if (w.endpoint_checked) return true;
  const auto endpoint = api::resolve_key_endpoint(w.repo_path, true);
  if (!endpoint) return false;
  w.api_url = endpoint->api_url;
  w.endpoint_checked = true;
  return true;
}

// With no platform address known at all (none configured by the user, none named by the
// repository), the user may give one: it is stored in the global configuration, so the key goes
// only to an address the user chose. False when the answer is empty: the run goes on locally.
[[nodiscard]] bool ask_platform_address(Wizard& w) {
  if (!config::resolve_api_context(std::nullopt).endpoint.empty()) return true;
  if (w.repo_path && core::truthy(core::get(config::load_local_config(*w.repo_path), "api_url"))) return true;
  console().print();
  console().print("  [dim]No platform address is configured yet.[/dim]");
  for (;;) {
    const std::string answer = core::strip(display::prompt_text(
        "[bold]Platform address[/bold] (https://…, blank to continue in local mode)", std::string()));
    if (answer.empty() || display::input_ended()) return false;
    if (answer.rfind("https://", 0) == 0 || answer.rfind("http://", 0) == 0) {
      config::update_global_config([&](Value& config) { config["api_url"] = answer; });
      return true;
    }
    display::error(escape("Not a platform address: " + answer + " (it begins with https://)"));
  }
}

// A docs path typed at a prompt into `path` ("~" expanded, made absolute with links resolved;
// nullopt when the answer is blank). False after an error line when the path does not exist.
[[nodiscard]] bool ask_docs_path(std::string_view question, std::optional<std::string>& path) {
  path.reset();
  const std::string answer = core::strip(display::prompt_text(question, std::string()));
  if (answer.empty()) return true;
  std::string expanded = answer;
  if (expanded == "~" || expanded.rfind("~/", 0) == 0) expanded = core::home_dir().string() + expanded.substr(1);
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(expanded), ec);
  if (ec) resolved = fs::absolute(expanded).lexically_normal();
  if (!fs::exists(resolved, ec)) {
    display::error(escape("Path does not exist: " + resolved.string()));
    return false;
  }
  path = resolved.string();
  return true;
}

[[nodiscard]] Ending credential_phase(Wizard& w) {
  const auto env_key = core::get_env(kApiKeyEnv);
  if (env_key && !env_key->empty()) {
    w.api_key = *env_key;
    w.key_source = "env";
    w.has_api_key = true;
    if (!require_trusted_endpoint(w)) return 1;
    return std::nullopt;
  }
  if (w.resolved_key && !w.resolved_key->empty()) {
    w.api_key = *w.resolved_key;
    w.key_source = "config";
    w.has_api_key = true;
    if (!require_trusted_endpoint(w)) return 1;
    return std::nullopt;
  }
  w.use_remote =
      w.in_repo ? display::confirm("[bold]Connect this repo to your tolvek project in the web portal?[/bold]", true)
                : true;
  if (!w.use_remote) {
    if (!ask_docs_path("[bold]Path to your architecture docs[/bold] (file or folder, blank to skip)",
                       w.local_arch_path) ||
        !ask_docs_path("[bold]Path to your rules/constraints docs[/bold] (file or folder, blank to skip)",
                       w.local_rules_path)) {
      return 1;
    }
    return std::nullopt;
  }
  if (!ask_platform_address(w)) {
    if (!w.in_repo) {
      console().print("  [dim]Run[/dim] [bold]tolvek setup[/bold] [dim]again with your platform's address.[/dim]");
      return 0;
    }
    console().print("  [dim]Continuing in local mode.[/dim]");
    w.use_remote = false;
    return std::nullopt;
  }
  if (!require_trusted_endpoint(w)) return 1;
  console().print();
  console().print("[dim]No API key found. Paste one below, or leave blank to sign in via your browser.[/dim]");
  console().print();
  const std::string typed = display::prompt_text(
      "[bold]Enter your tolvek API key[/bold] (blank to sign in via browser)", std::string(), true);
  if (!typed.empty()) {
    w.api_key = typed;
    w.key_source = "prompt";
    w.has_api_key = true;
    return std::nullopt;
  }
  // End of input answers nothing: it must not start a sign-in nobody chose.
  if (!stdin_is_tty() || display::input_ended()) {
    console().print();
    console().print(
        "[dim]No key entered. Run[/dim] [bold]tolvek auth login[/bold] [dim]to authenticate via browser, "
        "then re-run[/dim] [bold]tolvek setup[/bold][dim].[/dim]");
    return 0;
  }
  if (display::confirm("[bold]Sign in via your browser now?[/bold]", true)) {
    try {
      w.api_key = run_inline_device_flow(w.api_url).api_key;
      w.key_source = "device";
      w.has_api_key = true;
      return std::nullopt;
    } catch (const core::Failure& e) {
      display::warning(escape(std::string("Browser sign-in failed: ") + e.what()));
      if (!w.in_repo) {
        console().print(
            "  [dim]Run[/dim] [bold]tolvek auth login[/bold] [dim]then re-run[/dim] [bold]tolvek "
            "setup[/bold][dim].[/dim]");
        return 0;
      }
      console().print(
          "  [dim]Continuing in local mode. Run[/dim] [bold]tolvek auth login[/bold] [dim]later to "
          "connect.[/dim]");
      w.use_remote = false;
      return std::nullopt;
    }
  }
  if (!w.in_repo) {
    console().print(
        "  [dim]Run[/dim] [bold]tolvek auth login[/bold] [dim]then re-run[/dim] [bold]tolvek "
        "setup[/bold][dim].[/dim]");
    return 0;
  }
  display::warning("Skipping sign-in — continuing in local mode.");
  console().print("  [dim]Run[/dim] [bold]tolvek auth login[/bold] [dim]later to connect this repo.[/dim]");
  w.use_remote = false;
  return std::nullopt;
}

std::string key_source_detail(const std::string& source) {
  if (source == "env") return "from TOLVEK_API_KEY";
  if (source == "config") return "from config";
  if (source == "device") return "via browser sign-in";
  return "";
}

// Loads, changes and saves at the moment of writing: the browser sign-in stored its key meanwhile.
void save_global_link(const Wizard& w) {
  (void)config::update_global_config([&](Value& config) {
    config["api_key"] = *w.api_key;
    config["api_url"] = w.api_url;
    if (w.in_repo) {
      if (!config.contains("projects") || !config["projects"].is_object()) config["projects"] = Value::object();
      const Value id = w.project_info ? core::get(*w.project_info, "id") : Value(nullptr);
      config["projects"][w.repo_path->string()] = core::text_form(id);
    }
  });
}

[[nodiscard]] Ending project_phase(Wizard& w) {
  if (!w.has_api_key) {
    step_skip("API key");
    step_skip("Project");
    return std::nullopt;
  }
  step_done("API key", key_source_detail(w.key_source));
  const auto [key_ok, key_detail] = api::verify_api_key(*w.api_key, w.api_url);
  if (!key_ok) {
    display::error(escape("API key verification failed — " + key_detail));
    return 1;
  }

  if (w.in_repo) {
    w.existing_cfg = config::load_local_config(*w.repo_path);
    const Value existing_pid = core::get(w.existing_cfg, "project_id");
    if (core::truthy(existing_pid)) {
      std::string project_name = core::get_string(w.existing_cfg, "project_name");
      if (project_name.empty()) project_name = core::text_form(existing_pid);
      bool project_valid = true;
      try {
        if (const auto projects = protocol::list_projects(*w.api_key, w.api_url)) {
          const Value* match = nullptr;
          for (const Value& entry : *projects) {
            if (core::values_equal(core::get(entry, "id"), existing_pid)) {
              match = &entry;
              break;
            }
          }
          if (match) {
            if (const Value* title = core::find(*match, "title"); title && !title->is_null()) {
              project_name = core::text_form(*title);
            }
          } else {
            display::warning(
                escape("Project " + core::text_form(existing_pid) + " not found on platform — running full setup"));
            project_valid = false;
          }
        }
      } catch (const std::exception&) {
        // The keep question is still asked, with the name the repository recorded.
      }
      if (project_valid &&
          display::confirm("  Found existing project: [bold]" + escape(project_name) + "[/bold] (" +
                               escape(core::text_form(existing_pid)) + "). Keep and refresh hooks + MCP?",
                           true)) {
        Value info = Value::object();
        info["id"] = existing_pid;
        info["name"] = project_name;
        w.project_info = info;
        w.upgrade_mode = true;
      }
    }
  }

  if (!w.project_info) {
    w.project_info = api::discover_or_select_project(w.repo_path, *w.api_key, w.api_url, std::nullopt, !w.in_repo);
    if (!w.project_info && w.in_repo) return 1;
  }
  if (w.project_info) {
    const Value id = core::get(*w.project_info, "id");
    const Value* name = core::find(*w.project_info, "name");
    const std::string shown = name && core::truthy(*name) ? core::text_form(*name) : core::text_form(id);
    step_done("Project linked", escape(shown + " (" + core::text_form(id) + ")"));
  } else {
    step_skip("Project", "skipped");
  }
  save_global_link(w);
  return std::nullopt;
}

void config_step(Wizard& w) {
  if (!w.in_repo) {
    step_skip("Config", "no git repository");
    return;
  }
  const fs::path& repo = *w.repo_path;
  config::migrate_tolvek_file_to_dir(repo);
  core::ensure_dir(core::resolve_in_workspace(repo, paths::repo_dir(repo).lexically_relative(repo)));
  if (w.upgrade_mode) {
    Value config = config::load_local_config(repo);
    if (!config.is_object()) config = Value::object();
    if (!w.api_url.empty()) config["api_url"] = w.api_url;
    config["api_key_env"] = kApiKeyEnv;
    config["project_name"] = core::get(*w.project_info, "name");
    config::save_local_config(repo, config);
    step_done("Config updated");
    return;
  }
  Value data = Value::object();
  data["project_id"] = w.project_info ? core::get(*w.project_info, "id") : Value(nullptr);
  // No address, no entry: an empty one in the committed configuration would only mislead.
  if (!w.api_url.empty()) data["api_url"] = w.api_url;
  data["api_key_env"] = kApiKeyEnv;
  if (w.local_arch_path && !w.local_arch_path->empty()) data["local_arch_path"] = *w.local_arch_path;
  if (w.local_rules_path && !w.local_rules_path->empty()) data["local_rules_path"] = *w.local_rules_path;
  config::save_local_config(repo, data);
  step_done("Config written");
}

void hooks_step(const Wizard& w) {
  if (!w.in_repo) {
    step_skip("Hooks", "no git repository");
    return;
  }
  bool do_guardrails = false;
  if (!w.no_hooks) {
    if (w.upgrade_mode) {
      do_guardrails = true;
    } else {
      console().print();
      console().print(
          "  [dim]tolvek collects rich information for you about how your agents are changing your system, and "
          "helps your agents adhere to your rules.\n"
          "  Commit hooks are the mechanism that makes this happen. When enabled, your agent will naturally be "
          "steered to consider system architecture\n"
          "  and rules while implementing, and the system will collect telemetry alongside each commit.[/dim]");
      console().print();
      do_guardrails = display::confirm("  Enable tolvek commit hooks?", true);
    }
  }
  if (do_guardrails) {
    const std::string left = setup::install_guardrails(*w.repo_path, true, w.upgrade_mode);
    if (left.empty()) {
      step_done(w.upgrade_mode ? "Hooks refreshed" : "Hooks installed");
    } else {
      step_skip("Git hooks", display::escape(left));
    }
  } else {
    step_skip("Hooks", w.no_hooks ? "--no-hooks — run tolvek setup hooks later" : "run tolvek setup hooks later");
  }
}

void mcp_step(const Wizard& w) {
  if (!w.in_repo) {
    step_skip("MCP server", "no git repository");
    return;
  }
  bool do_mcp = true;
  if (!w.upgrade_mode) {
    console().print();
    console().print(
        "  [dim]The tolvek MCP server lets agents fetch additional detailed context from the tolvek cloud.\n"
        "  Without it, your priority repo context is still available locally.\n\n");
    console().print();
    do_mcp = display::confirm("  Enable tolvek MCP server?", true);
  }
  if (!do_mcp) {
    step_skip("MCP server", "run tolvek setup mcp later");
    return;
  }
  // A file the tool may not change (the user's own "tolvek" server among them) leaves the step
  // not done, with the reason, rather than ending the setup.
  try {
    if (wiring::mcp_entries::install_tolvek_entry(*w.repo_path))
      step_done("MCP server configured");
    else
      step_done("MCP server", "already configured");
  } catch (const core::Failure& e) {
    step_skip("MCP server", display::escape(e.what()));
    return;
  }
  if (!wiring::mcp_entries::tolvek_on_search_path()) {
    display::warning("tolvek is not on PATH: agents cannot start the MCP server until it is.");
  }
}

void sync_skills_bootstrap_steps(Wizard& w) {
  const bool linked = w.has_api_key && w.project_info && w.in_repo;
  if (linked) {
    w.sync_ok = services::sync_service::refresh_context_cache(*w.api_key, w.api_url, *w.repo_path,
                                                              core::get(*w.project_info, "id"));
    if (w.sync_ok)
      step_done("Context synced");
    else
      step_skip("Context sync", "failed");
  }
  // In local mode there is no platform whose skills to fetch: no registry is asked.
  if (w.in_repo && !w.has_api_key) {
    step_skip("Platform skills", "local mode: no platform to take them from");
  } else if (w.in_repo) {
    install_platform_skills(*w.repo_path);
  }

  const Value clone_context = w.project_info ? core::get(*w.project_info, "clone_context") : Value(nullptr);
  if (linked && core::truthy(clone_context)) {
    console().print();
    console().print("  [dim]Running bootstrap to reconcile cloned state with your codebase...[/dim]");
    services::bootstrap::BootstrapRequest request;
    request.project_id = core::get(*w.project_info, "id");
    request.api_key = *w.api_key;
    request.api_url = w.api_url;
    request.repo_root = *w.repo_path;
    request.refresh = true;
    request.clone_context = clone_context;
    const bool ok = services::bootstrap::run_bootstrap(request);
    if (ok)
      step_done("Bootstrap complete");
    else
      step_skip("Bootstrap", "failed — run tolvek bootstrap to retry");
  }
}

void closing_lines(const Wizard& w) {
  console().print();
  const std::string glint(display::GLINT);
  std::string hint;
  if (w.sync_ok)
    hint = "tolvek rules show " + glint + " tolvek state show";
  else if (w.has_api_key)
    hint = "tolvek sync to download project context";
  else if (!w.use_remote)
    // Local mode was chosen (or sign-in skipped, with its own line on connecting later): the next
    // steps are the local ones, not a key the user just declined to give.
    hint = "tolvek rules add " + glint + " tolvek rules show";
  else
    hint = "tolvek setup auth <key> " + glint + " tolvek setup project <pid>";
  console().print("  [green]" + std::string(display::SPARKLE) + "[/green] [bold]Ready[/bold] [dim]" + glint + " " +
                  escape(hint) + "[/dim]");
  console().print();
  console().print(
      "  [dim]Now what?? Just use your coding agents like normal. They'll automatically get your tolvek\n"
      "  rules, context, and skills, saving tokens and producing better-aligned outputs.\n"
      "  All changes are tracked, giving you full visibility + control as your system evolves.[/dim]");
  console().print();
}

int run_wizard(const std::optional<fs::path>& repo_path, bool no_hooks) {
  Wizard w;
  w.repo_path = repo_path;
  w.in_repo = repo_path.has_value();
  w.no_hooks = no_hooks;
  wizard_banner();
  // The user's own endpoint (and the key stored for it) wins over one the repository names.
  const config::ApiContext context = config::resolve_api_context(repo_path);
  const config::ApiContext user = config::resolve_api_context(std::nullopt);
  w.resolved_key = context.api_key ? context.api_key : user.api_key;
  w.api_url = user.endpoint.empty() ? context.endpoint : user.endpoint;
  // The tool has no built-in endpoint, so any configured one is worth showing.
  if (!w.api_url.empty()) {
    console().print("  [dim]API: " + escape(w.api_url) + "[/dim]");
    console().print();
  }

  if (const Ending ending = credential_phase(w)) return *ending;

  console().print();
  display::command_header("setup");
  if (w.in_repo)
    step_done("Git repository");
  else
    step_skip("Git repository", "remote-only mode");

  if (const Ending ending = project_phase(w)) return *ending;
  config_step(w);
  hooks_step(w);
  mcp_step(w);
  sync_skills_bootstrap_steps(w);
  closing_lines(w);
  return 0;
}

}  // namespace

int interactive_wizard(bool no_hooks) {
  const std::optional<fs::path> repo_path = core::find_repo_root();
  if (!stdin_is_tty()) return non_interactive_setup(repo_path, no_hooks);
  return run_wizard(repo_path, no_hooks);
}

}  // namespace tolvek::commands::setup
