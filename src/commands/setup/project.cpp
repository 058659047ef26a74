/*
 * Links the current repository to a project, or lists the projects an API key can reach. The
 * handler resolves the repository root and the API context first, and without a key it goes no
 * further on either path. Linking records the project in two places: the repository's own
 * configuration, and the "projects" map of the global one, keyed by the root's path.
 */
#include "commands/setup/setup.hpp"

#include "commands/common/api.hpp"
#include "config/api_context.hpp"
#include "config/global_update.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::commands::setup {

namespace fs = std::filesystem;
using core::Value;

namespace {

constexpr const char* kSetupProjectHelp =
    "Link this repo to a project, or list accessible projects.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "  tolvek setup project 42              # Link to project 42\n"
    "  tolvek setup project --check-access  # List projects you can access";

constexpr std::size_t kDescriptionWidth = 60;

// A missing or null field becomes an empty cell. A string is taken as it is, and other values go
// through text_form, so an id may be a number or a text.
std::string project_cell(const Value& entry, const char* key) {
  const Value* value = core::find(entry, key);
  if (!value || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : core::text_form(*value);
}

// The dots count towards the width: a length of 60 is kept whole, while 61 becomes the first 57
// plus "...", which is 60 again.
std::string cut_description(const std::string& text) {
  if (core::cp_length(text) <= kDescriptionWidth) return text;
  return core::cp_prefix(text, kDescriptionWidth - 3) + "...";
}

int list_accessible_projects(const std::string& api_key, const std::string& api_url) {
  display::command_header("setup project");
  const auto projects = protocol::list_projects(api_key, api_url);
  // No value means the fetch failed and gives 1. An empty list is a valid answer and gives 0.
  if (!projects) {
    display::error("Could not fetch projects — check your API key and network");
    return 1;
  }
  if (projects->empty()) {
    display::console().print("  [dim]No projects found for this API key.[/dim]");
    return 0;
  }
  display::Table table;
  table.title = "Accessible Projects";
  table.columns = {{"ID", "cyan", "right"}, {"Title", "bold", "left"}, {"Description", "", "left"}};
  // Descriptions are cut before they are escaped, so added backslashes do not use up the width and
  // the cut cannot part a backslash from its bracket.
  for (const Value& entry : *projects) {
    table.rows.push_back({display::escape(project_cell(entry, "id")), display::escape(project_cell(entry, "title")),
                          display::escape(cut_description(project_cell(entry, "description")))});
  }
  display::print_table(table);
  return 0;
}

// Both refusals come before the first write. With neither an ID nor a repository, the missing ID
// is the one reported.
int link_project(const std::optional<fs::path>& root, std::optional<long long> project_id, const std::string& api_url) {
  if (!project_id) {
    display::error("Provide a project ID: [bold]tolvek setup project <pid>[/bold]");
    display::console().print("  [dim]tolvek setup project --check-access to list projects[/dim]");
    return 1;
  }
  if (!root) {
    display::error("Not in a git repository — linking a project requires a repo");
    return 1;
  }
  core::ensure_dir(paths::repo_dir(*root));
  // The stored configuration is edited, not built anew, so its other keys survive a link. Anything
  // but an object is replaced first, because the lines below set values by key.
  Value local = config::load_local_config(*root);
  if (!local.is_object()) local = Value::object();
  local["project_id"] = *project_id;
  local["api_url"] = api_url;
  // Set only when absent, so a variable name already chosen survives linking again, while
  // project_id and api_url are overwritten each time.
  if (!local.contains("api_key_env")) local["api_key_env"] = "TOLVEK_API_KEY";
  config::save_local_config(*root, local);
  // Comes after the local save, so if that throws, the global map has not been changed.
  config::update_global_config([&](Value& global) {
    if (!global.contains("projects") || !global["projects"].is_object()) global["projects"] = Value::object();
    // Linking the same root again replaces its entry. The ID is text here but a number in the
    // local file: "42" against 42.
    global["projects"][root->string()] = std::to_string(*project_id);
  });
  display::success("Linked to project " + std::to_string(*project_id));
  return 0;
}

int run_setup_project(const cli::Args& args) {
  const auto root = core::find_repo_root();
  const config::ApiContext context = config::resolve_api_context(root);
  if (!context.api_key || context.api_key->empty()) {
    // A true result ends the command here, without the "No API key found" lines that follow.
    if (commands::api::report_no_key_no_endpoint(context)) return 1;
    display::error("No API key found");
    display::console().print("  [dim]tolvek setup auth <key>  or  set TOLVEK_API_KEY[/dim]");
    if (const std::string why = config::withheld_key_line(context); !why.empty()) {
      display::console().print("  [dim]" + display::escape(why) + "[/dim]");
    }
    return 1;
  }
  // The flag wins over a project ID given with it, and listing does not need a repository.
  if (args.flag("check_access")) return list_accessible_projects(*context.api_key, context.endpoint);
  return link_project(root, args.integer("project_id"), context.endpoint);
}

}  // namespace

cli::Command setup_project_command() {
  cli::Command command;
  command.name = "project";
  command.help = kSetupProjectHelp;
  cli::Argument project_id;
  project_id.name = "project_id";
  project_id.kind = cli::OptKind::Int;
  // Optional so that --check-access can stand alone; link_project reports a missing ID itself.
  project_id.required = false;
  command.arguments = {project_id};
  command.options = {
      cli::make_option({"--check-access"}, cli::OptKind::Flag, "List accessible projects instead of linking")};
  command.handler = run_setup_project;
  return command;
}

}  // namespace tolvek::commands::setup
