#include "commands/bootstrap/bootstrap.hpp"

#include "commands/common/api.hpp"
#include "commands/common/repo.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "services/bootstrap_client.hpp"

namespace tolvek::commands::bootstrap {

using core::Value;

namespace {

int run_bootstrap_command(const cli::Args&) {
  const auto root = get_repo_root();
  const Value local = config::load_local_config(root);
  const Value* project_id = core::find(local, "project_id");
  if (!project_id || !core::truthy(*project_id)) {
    display::error("This repository is not linked to a project. Run 'tolvek setup' first.");
    return 1;
  }
  const config::ApiContext context = config::resolve_api_context(root);
  if (!context.api_key || context.api_key->empty()) {
    if (commands::api::report_no_key_no_endpoint(context)) return 1;
    display::error("No API key found");
    if (const std::string why = config::withheld_key_line(context); !why.empty()) {
      display::console().print("  [dim]" + display::escape(why) + "[/dim]");
    }
    return 1;
  }
  const auto projects = protocol::list_projects(*context.api_key, context.endpoint);
  if (!projects) {
    display::error("Could not fetch projects — check your API key and network");
    return 1;
  }
  const std::string wanted = core::text_form(*project_id);
  Value clone_context = nullptr;
  for (const Value& entry : *projects) {
    const Value* id = core::find(entry, "id");
    if (!id || core::text_form(*id) != wanted) continue;
    if (const Value* clone = core::find(entry, "clone_context"); clone && core::truthy(*clone)) clone_context = *clone;
  }
  if (clone_context.is_null()) {
    display::info("Project " + display::escape(wanted) + " has no cloned context to reconcile.");
    return 0;
  }
  display::console().print("  [dim]Running bootstrap to reconcile cloned state with your codebase...[/dim]");
  services::bootstrap::BootstrapRequest request;
  request.project_id = *project_id;
  request.api_key = *context.api_key;
  request.api_url = context.endpoint;
  request.repo_root = root;
  request.clone_context = clone_context;
  if (!services::bootstrap::run_bootstrap(request)) {
    display::error("Bootstrap failed — check your network and run 'tolvek bootstrap' again");
    return 1;
  }
  display::success("Bootstrap complete");
  return 0;
}

}  // namespace

cli::Command bootstrap_command() {
  cli::Command command;
  command.name = "bootstrap";
  command.help = "Reconcile the linked project's cloned context with this repository.";
  command.handler = run_bootstrap_command;
  return command;
}

}  // namespace tolvek::commands::bootstrap
