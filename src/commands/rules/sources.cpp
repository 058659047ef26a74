#include "commands/rules/sources.hpp"

#include <exception>

#include "commands/views/views.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"
#include "rules/document.hpp"
#include "rules/rule_records.hpp"
#include "services/context_resolution.hpp"

namespace tolvek::commands::rule_commands {

namespace out = ::tolvek::display;
namespace view = ::tolvek::commands::views;
namespace fs = std::filesystem;

RulesCache read_rules_cache(const fs::path& repo_root) {
  try {
    return {rules::read_rules_document(repo_root), false};
  } catch (const std::exception& e) {
    out::error("Rules cache " + out::escape(paths::rules_yaml(repo_root).string()) + " is unusable (" +
               out::escape(e.what()) + "). Run [bold]tolvek sync[/bold] to refresh it.");
    return {std::nullopt, true};
  }
}

AutoRules legacy_auto_rules(const std::optional<std::string>& rule_id, const std::optional<std::string>& category,
                            bool quiet) {
  const Value personal = rules::personal_rule_sections(config::personal_store::load_personal_rules());
  Value project = Value::object();
  AutoRules result;
  auto failed = [&result] {
    result.exit_status = 1;
    return std::move(result);
  };

  if (core::find_repo_root()) {
    view::ProjectCache cache = view::load_project_cache();
    result.config = cache.config.is_object() ? cache.config : Value::object();
    const Value project_id = core::get(result.config, "project_id");
    if (core::truthy(project_id)) {
      if (!view::check_cache(cache.repo_root, cache.cache_dir)) return failed();
      const RulesCache cached = read_rules_cache(cache.repo_root);
      if (cached.unusable) return failed();
      if (!cached.document) {
        out::error("No rules cached. Run [bold]tolvek sync[/bold].");
        return failed();
      }
      project = rules::project_rule_sections(*cached.document, project_id);
    } else if (auto docs = view::get_local_path(result.config, "local_rules_path"); docs && personal.empty()) {
      if (quiet) return result;
      if (rule_id) {
        out::info("'rules show " + out::escape(*rule_id) + "' requires a synced project with declarative rules.");
        out::info("Showing local rules docs instead.\n");
      } else if (category) {
        out::info("Category filtering (-c " + out::escape(*category) +
                  ") requires a remote project with declarative rules.");
        out::info("Showing local rules docs instead.\n");
      }
      if (!view::print_local_docs(*docs, cache.repo_root)) return failed();
      return result;
    }
  }

  Value merged = services::context_resolution::merge_rule_sections(personal, project);
  if (merged.empty() && !core::truthy(core::get(result.config, "project_id"))) {
    if (quiet) return result;
    if (!personal.empty()) {
      out::info("No rules yet. Add one: [bold]tolvek rules add -n \"...\" -d \"...\"[/bold]");
    } else {
      view::no_docs_configured("rules");
    }
    return result;
  }
  result.sections = std::move(merged);
  return result;
}

}  // namespace tolvek::commands::rule_commands
