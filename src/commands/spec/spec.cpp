#include "commands/spec/spec.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <vector>

#include "commands/common/api.hpp"
#include "commands/common/repo.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "openspec/templates.hpp"
#include "protocol/http_client.hpp"
#include "protocol/json_envelope.hpp"
#include "services/document_cache.hpp"

namespace tolvek::commands::spec {

namespace fs = std::filesystem;
namespace out = ::tolvek::display;
namespace envelope = ::tolvek::protocol::json_envelope;
using core::Value;

namespace {

constexpr std::size_t kDescriptionLimit = 80;

bool spec_path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// One element line's description: cut to 80 characters with "..." after. A value without a
// length, or one that cannot be cut, throws so that the whole list is dropped.
std::string element_description(const Value* description) {
  if (!description) return "";
  if (description->is_string()) {
    const std::string& text = description->get_ref<const std::string&>();
    if (core::cp_length(text) > kDescriptionLimit) return core::cp_prefix(text, kDescriptionLimit) + "...";
    return text;
  }
  if (description->is_array()) {
    if (description->size() <= kDescriptionLimit) return core::text_form(*description);
    Value cut(description->begin(), description->begin() + kDescriptionLimit);
    return core::text_form(cut) + "...";
  }
  if (description->is_object() && description->size() <= kDescriptionLimit) return core::text_form(*description);
  throw core::InvalidInput("element description cannot be cut");
}

std::string fill(std::string_view text, std::string_view placeholder, std::string_view value) {
  return core::replace_all(text, placeholder, value);
}

std::string relative_to(const fs::path& path, const fs::path& root) { return path.lexically_relative(root).string(); }

// ---- spec new ----

int run_new(const cli::Args& args) {
  const std::string slug = args.text_or("feature_slug", "");
  if (!core::Regex(paths::CHANGE_SPEC_SLUG_RE, {.jit = false}).full_match(slug)) {
    throw cli::UsageError("FEATURE_SLUG must use lowercase letters, digits, hyphens, or underscores");
  }
  const fs::path repo_root = commands::get_repo_root();
  const fs::path changes = paths::changes_dir(repo_root);
  const fs::path feature_dir = core::safe_join(changes, slug);
  const std::string shown = relative_to(feature_dir, repo_root);
  if (spec_path_exists(feature_dir)) {
    out::error("Change spec already exists: " + out::escape(shown));
    return 1;
  }
  if (core::crosses_symlink(repo_root, feature_dir)) {
    out::error("Cannot create " + out::escape(shown) + ": a folder on the way is a symbolic link");
    return 1;
  }

  const std::string affected = detail::get_affected_elements(repo_root);
  const std::string capability_file = slug + ".md";
  try {
    core::ensure_dir(changes);
    // mkdir, not ensure_dir: a folder that appeared meanwhile is never written into.
    if (::mkdir(feature_dir.c_str(), 0755) != 0) {
      if (errno == EEXIST) {
        out::error("Change spec already exists: " + out::escape(shown));
        return 1;
      }
      throw std::system_error(errno, std::generic_category(), "cannot create " + feature_dir.string());
    }
  } catch (const std::system_error& e) {
    out::error("Cannot create change spec: " + out::escape(e.what()));
    return 1;
  }
  try {
    const fs::path deltas = feature_dir / "deltas";
    core::ensure_dir(deltas);
    core::atomic_write(feature_dir / "proposal.md", openspec::PROPOSAL_TEMPLATE);
    core::atomic_write(feature_dir / "design.md",
                       affected.empty() ? std::string(openspec::DESIGN_TEMPLATE_NO_CONTEXT)
                                        : fill(openspec::DESIGN_TEMPLATE, "{affected_elements}", affected));
    core::atomic_write(feature_dir / "tasks.md", openspec::TASKS_TEMPLATE);
    for (const auto& [type, text] : openspec::TECHNICAL_DELTA_TEMPLATES) {
      core::atomic_write(deltas / (std::string(type) + ".md"), text);
    }
    core::atomic_write(deltas / capability_file, fill(openspec::CAPABILITY_DELTA_TEMPLATE, "{domain}", slug));
  } catch (const std::exception& e) {
    // The folder is this run's own: a half-written change spec would block the next attempt.
    std::error_code ec;
    fs::remove_all(feature_dir, ec);
    out::error("Cannot write change spec: " + out::escape(e.what()));
    return 1;
  }

  out::success("Created change spec: " + out::escape(shown));
  out::Console& console = out::console();
  console.print("  [dim]proposal.md — what and why[/dim]");
  console.print("  [dim]design.md — architectural approach[/dim]");
  console.print("  [dim]tasks.md — implementation checklist[/dim]");
  console.print("  [dim]deltas/<primitive-type>.md — declared intent per primitive type[/dim]");
  console.print("  [dim]deltas/" + capability_file + " — capabilities for this domain[/dim]");
  console.print();
  console.print("  [dim]Tip: delete deltas/<file>.md for primitive types this change doesn't touch. Rename " +
                capability_file + " or add more <domain>.md files for capability domains beyond '" + slug + "'.[/dim]");
  if (!affected.empty()) {
    console.print();
    out::info("Architectural context injected into design.md from cached state");
  }
  return 0;
}

// ---- spec show ----

struct LinkedProject {
  std::string api_key;
  std::string api_url;
  Value project_id;
};

std::optional<LinkedProject> linked_project_or_error(const fs::path& repo_root) {
  const config::ApiContext api = config::resolve_api_context(repo_root);
  if (!api.api_key || api.api_key->empty()) {
    if (commands::api::report_no_key_no_endpoint(api)) return std::nullopt;
    out::error("No API key found — run tolvek setup or set TOLVEK_API_KEY");
    if (const std::string why = config::withheld_key_line(api); !why.empty()) {
      out::console().print("  [dim]" + out::escape(why) + "[/dim]");
    }
    return std::nullopt;
  }
  const Value config = config::load_local_config(repo_root);
  const Value* project_id = core::find(config, "project_id");
  if (!project_id || !core::truthy(*project_id)) {
    out::error("No project linked — run tolvek setup project <pid>");
    return std::nullopt;
  }
  return LinkedProject{*api.api_key, api.endpoint, *project_id};
}

bool has_linked_project(const fs::path& repo_root) {
  const Value config = config::load_local_config(repo_root);
  const Value* project_id = core::find(config, "project_id");
  return project_id && core::truthy(*project_id);
}

std::string text_or(const Value& map, std::string_view key, std::string_view fallback) {
  const Value* value = core::find(map, key);
  return value ? core::text_form(*value) : std::string(fallback);
}

int list_specs_json(const fs::path& repo_root) {
  Value cached = services::document_cache::list_cached_specs(repo_root);
  if (cached.empty() && services::document_cache::hydrate_specs_cache(repo_root))
    cached = services::document_cache::list_cached_specs(repo_root);
  envelope::SpecListData data;
  if (cached.empty()) {
    data.available = false;
    data.reason = has_linked_project(repo_root) ? "not_synced" : "no_project";
  } else {
    data.available = true;
    for (const Value& entry : cached) data.specs.push_back(envelope::SpecSummary::from_value(entry));
  }
  envelope::emit(data);
  return 0;
}

int show_spec_json(const fs::path& repo_root, const std::string& domain) {
  auto [content, updated_at] = services::document_cache::read_cached_spec(repo_root, domain);
  if (!content && services::document_cache::hydrate_specs_cache(repo_root)) {
    std::tie(content, updated_at) = services::document_cache::read_cached_spec(repo_root, domain);
  }
  envelope::SpecShowData data;
  data.domain = domain;
  if (content) {
    data.available = true;
    data.content = std::move(content);
    data.updated_at = std::move(updated_at);
  } else if (!has_linked_project(repo_root)) {
    data.reason = "no_project";
  } else {
    const config::ApiContext api = config::resolve_api_context(repo_root);
    data.reason = api.api_key && !api.api_key->empty() ? "not_found" : "not_synced";
  }
  envelope::emit(data);
  return 0;
}

int show_index(const fs::path& repo_root, bool as_json) {
  if (as_json) return list_specs_json(repo_root);
  auto project = linked_project_or_error(repo_root);
  if (!project) return 1;
  Value specs;
  try {
    Value reply = protocol::fetch_specs_list(project->api_key, project->api_url, project->project_id);
    specs = core::get(reply, "specs", Value::array());
    if (!specs.is_array()) throw core::InvalidInput("the platform's spec list is not a list");
  } catch (const std::exception& e) {
    out::error("Failed to fetch specs: " + out::escape(e.what()));
    return 1;
  }
  if (specs.empty()) {
    out::info("No domain specs found. Run an analysis to generate initial specs.");
    return 0;
  }
  out::Console& console = out::console();
  console.print();
  console.print("  [bold]Domain Specs[/bold]  [dim](" + std::to_string(specs.size()) + " domains)[/dim]");
  console.print();
  for (const Value& entry : specs) {
    // The platform's texts, without control characters also off a terminal.
    console.print("    [cyan]" + out::escape(out::strip_control(text_or(entry, "domain", "unknown"))) +
                  "[/cyan]  [dim]" + out::escape(out::strip_control(text_or(entry, "updated_at", ""))) + "[/dim]");
  }
  console.print();
  console.print("  [dim]tolvek spec show <domain> to view full spec[/dim]");
  return 0;
}

int show_domain(const fs::path& repo_root, const std::string& domain) {
  auto project = linked_project_or_error(repo_root);
  if (!project) return 1;
  std::string content;
  try {
    Value reply = protocol::fetch_spec_content(project->api_key, project->api_url, project->project_id, domain);
    const Value* text = core::find(reply, "content");
    if (text && !text->is_null()) content = text->is_string() ? text->get<std::string>() : core::text_form(*text);
  } catch (const std::exception& e) {
    out::error("Failed to fetch spec: " + out::escape(e.what()));
    return 1;
  }
  if (content.empty()) {
    out::error("No spec found for domain: " + out::escape(domain));
    return 1;
  }
  out::console().print();
  // The spec is the platform's text: shown as it is, never read as console markup, and without
  // control characters also off a terminal.
  out::console().print(out::escape(out::strip_control(content)));
  return 0;
}

int run_show(const cli::Args& args) {
  const fs::path repo_root = commands::get_repo_root();
  const bool as_json = args.flag("as_json");
  const auto domain = args.text("domain");
  if (!domain) return show_index(repo_root, as_json);
  if (as_json) return show_spec_json(repo_root, *domain);
  return show_domain(repo_root, *domain);
}

int run_list(const cli::Args& args) {
  cli::Args delegated;
  delegated.values = Value{{"domain", nullptr}, {"as_json", args.flag("as_json")}};
  return run_show(delegated);
}

cli::Command new_command() {
  cli::Command command;
  command.name = "new";
  command.help =
      "Scaffold a new change spec for a feature.\n"
      "\n"
      "Creates .tolvek/changes/<feature_slug>/ with proposal.md, design.md,\n"
      "tasks.md, and a deltas/ directory for delta specs.";
  cli::Argument slug;
  slug.name = "feature_slug";
  command.arguments.push_back(slug);
  command.handler = run_new;
  return command;
}

cli::Command show_command() {
  cli::Command command;
  command.name = "show";
  command.help = "Show domain specs — an index, or one DOMAIN in full.";
  cli::Argument domain;
  domain.name = "domain";
  domain.required = false;
  command.arguments.push_back(domain);
  command.options = {cli::json_flag("Emit the versioned spec contract (for tooling).")};
  command.handler = run_show;
  return command;
}

cli::Command list_command() {
  cli::Command command;
  command.name = "list";
  command.hidden = true;
  command.help =
      "Deprecated alias for `tolvek spec show`.\n"
      "\n"
      "Kept, hidden, because the desktop app ships a pinned version of this tool that still calls "
      "`spec list --json`. It runs `spec show` rather than repeating it, so the two names cannot drift apart.";
  command.options = {cli::json_flag("")};
  command.handler = run_list;
  return command;
}

}  // namespace

cli::Command spec_command() {
  cli::Command group;
  group.name = "spec";
  group.is_group = true;
  group.help =
      "Manage behavioral specifications.\n"
      "\n"
      "\b\n"
      "Examples:\n"
      "    tolvek spec new add-payments       # Scaffold a change spec\n"
      "    tolvek spec show                   # Index of domain specs from platform\n"
      "    tolvek spec show auth              # One domain spec in full";
  group.subcommands = {new_command(), show_command(), list_command()};
  return group;
}

std::string detail::get_affected_elements(const fs::path& repo_root) {
  try {
    const fs::path state_file = paths::resolve(repo_root, "tolvekstate.yaml");
    // The state document is the synchronisation's file; one reached through a link is not.
    const core::FileRead read = core::read_workspace_file(repo_root, state_file, core::DOCUMENT_READ_LIMIT);
    if (!read.ok() || !core::is_valid_utf8(read.bytes)) return "";
    const Value document = core::load_yaml(core::normalize_newlines(read.bytes));
    if (!document.is_object()) return "";
    const Value architecture = core::get(document, "architecture", Value::object());
    if (!core::truthy(architecture)) return "";
    if (!architecture.is_object()) return "";
    std::vector<std::string> lines{"The following architecture elements may be affected:\n"};
    for (const auto& [name, element] : architecture.items()) {
      if (!element.is_object()) continue;
      const Value* type = core::find(element, "type");
      lines.push_back("- **" + name + "** (" + (type ? core::text_form(*type) : std::string("unknown")) +
                      "): " + element_description(core::find(element, "description")));
    }
    if (lines.size() == 1) return "";
    return core::join(lines, "\n");
  } catch (const std::exception&) {
    return "";
  }
}

Value auto_migrate_specs_to_deltas(const fs::path& repo_root) {
  Value result = Value{{"upgraded", 0}, {"skipped_already", 0}, {"skipped_conflict", 0}};
  const fs::path changes = paths::changes_dir(repo_root);
  std::error_code ec;
  if (!fs::is_directory(changes, ec)) return result;
  if (core::crosses_symlink(repo_root, changes)) {
    out::warning(out::escape(relative_to(changes, repo_root)) +
                 ": a symbolic link — change specs left in their old layout");
    return result;
  }
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(changes, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code status_ec;
    // A link is passed over: renaming inside it would change files outside the workspace.
    if (name.starts_with(".") || !fs::is_directory(entry.symlink_status(status_ec))) continue;
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const std::string name = out::escape(out::strip_control(folder.filename().string()));
    const fs::path legacy = folder / "specs";
    const fs::path target = folder / "deltas";
    if (!spec_path_exists(legacy)) {
      if (spec_path_exists(target)) result["skipped_already"] = result["skipped_already"].get<int>() + 1;
      continue;
    }
    if (spec_path_exists(target)) {
      out::warning(name +
                   ": both specs/ and deltas/ exist — manual merge required (keep the authoritative content in "
                   "deltas/ and remove the legacy specs/ folder)");
      result["skipped_conflict"] = result["skipped_conflict"].get<int>() + 1;
      continue;
    }
    std::error_code rename_ec;
    fs::rename(legacy, target, rename_ec);
    if (rename_ec) {
      out::warning(name + ": rename failed: " + out::escape(rename_ec.message()));
      result["skipped_conflict"] = result["skipped_conflict"].get<int>() + 1;
      continue;
    }
    result["upgraded"] = result["upgraded"].get<int>() + 1;
    out::console().print("  [green]auto-migrated[/green] " + name + "/specs → deltas");
  }
  return result;
}

}  // namespace tolvek::commands::spec
