/*
 * Implements `rules show`: it gathers rules from one source, filters them and prints JSON or text.
 * Without `--scope` or `--local` the sections come from `legacy_auto_rules` and are flattened into
 * records; otherwise rows from the personal store or the platform become records, and the sections
 * are built from those. Both forms then travel side by side. Filters and JSON work on the flat
 * records, while the text views print from the section map and ask the records only whether any
 * are left.
 */
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/common/context_target.hpp"
#include "commands/rules/rules.hpp"
#include "commands/rules/sources.hpp"
#include "commands/views/views.hpp"
#include "config/personal_store.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "protocol/json_envelope.hpp"
#include "rules/rule_records.hpp"
#include "services/context_realm.hpp"

namespace tolvek::commands::rule_commands {

namespace out = ::tolvek::display;
namespace view = ::tolvek::commands::views;
namespace realm = ::tolvek::services::context_realm;

namespace {

// One accepted category name and the section keys it covers. The keys are merged in their listed
// order, and the first also names the section under which the result is rendered. The views point
// at string literals, so they stay valid for the whole run.
struct CategoryAlias {
  std::string_view category;
  std::vector<std::string_view> sections;
};

// The table is built on the first call and then shared. Each name occurs once, which lets
// `show_category` scan it to the end without a second match.
const std::vector<CategoryAlias>& category_aliases() {
  static const std::vector<CategoryAlias> aliases = {
      {"principle", {"principles"}},
      {"principles", {"principles"}},
      {"process", {"process"}},
      {"adr", {"adrs"}},
      {"adrs", {"adrs"}},
      {"check", {"checks", "invariants"}},
      {"checks", {"checks", "invariants"}},
      {"invariant", {"checks", "invariants"}},
      {"invariants", {"checks", "invariants"}},
      {"constraint", {"constraints", "guardrails"}},
      {"constraints", {"constraints", "guardrails"}},
      {"guardrail", {"constraints", "guardrails"}},
      {"guardrails", {"constraints", "guardrails"}},
  };
  return aliases;
}

// The section map as the renderers take it: an entry that is not a map becomes one whose
// description is its text, as the records built from it have. Maps are built through the map
// builder, since the map type looks each key up from its start.
Value displayable(const Value& sections) {
  // Here `out` is the local builder, not the display namespace alias.
  core::MapBuilder out;
  for (auto section = sections.begin(); section != sections.end(); ++section) {
    if (!section->is_object()) continue;
    core::MapBuilder entries;
    for (auto it = section->begin(); it != section->end(); ++it) {
      // For example, `local-first: Use raw SQL queries` becomes a map whose `description` is that
      // sentence; a number or list goes through `text_form` first.
      entries.put(it.key(), it->is_object() ? it.value()
                                            : Value{{"description",
                                                     it->is_string() ? it->get<std::string>() : core::text_form(*it)}});
    }
    out.put(section.key(), std::move(entries).finish());
  }
  return std::move(out).finish();
}

void show_project_rules(const Value& sections) {
  out::section_display("Project Rules", view::format_declarative_rules(sections), false, true);
}

// The rule's detail (status 0), or an error line and status 1 when there is no such rule.
int show_single_rule(const Value& data, const std::string& rule_id) {
  // The first section that holds the id wins, so a slug present in both checks and invariants
  // shows one rule, by the order of `RULE_SECTION_ORDER`. The id must equal the section's key
  // exactly.
  for (const view::RuleSection& section : view::RULE_SECTION_ORDER) {
    const Value* entries = core::find(data, section.key);
    if (!entries || !entries->is_object()) continue;
    auto it = entries->find(rule_id);
    if (it == entries->end()) continue;
    out::section_display("Rule: " + out::escape(rule_id), view::render_rule_detail(section.rule_type, rule_id, *it),
                         false, true);
    return 0;
  }
  out::error("Rule not found: " + out::escape(core::quoted_form(rule_id)));
  out::info("Run [bold]tolvek rules show[/bold] to list available rules.");
  return 1;
}

// The rules of one category (status 0), or an error line and status 1 for an unknown category.
int show_category(const Value& data, const std::string& category) {
  // Only the lookup ignores case. Messages and the heading keep the category as typed, so `-c ADR`
  // prints "Rules: ADR".
  const std::string lowered = core::lower(category);
  const CategoryAlias* alias = nullptr;
  for (const CategoryAlias& candidate : category_aliases()) {
    if (candidate.category == lowered) alias = &candidate;
  }
  if (!alias) {
    out::error("Unknown category: " + out::escape(category));
    out::info("Available categories: principle, process, adr, check, constraint");
    return 1;
  }
  // A slug found in two sections keeps its first place but takes the later text: with `no-env` in
  // both constraints and guardrails, the guardrails entry is shown where the constraints one
  // stood.
  core::MapBuilder merged;
  for (std::string_view key : alias->sections) {
    const Value* entries = core::find(data, key);
    if (!entries || !entries->is_object()) continue;
    for (auto it = entries->begin(); it != entries->end(); ++it) merged.put(it.key(), it.value());
  }
  Value only = Value::object();
  only[std::string(alias->sections.front())] = std::move(merged).finish();
  const std::string text = view::format_declarative_rules(only);
  // Emptiness is read from the renderer's own message, so this text must stay equal to what
  // `format_declarative_rules` returns for no rules.
  if (core::strip(text) == "No rules defined.") {
    out::info("No " + out::escape(category) + " rules defined.");
  } else {
    out::section_display("Rules: " + out::escape(category), text, false, true);
  }
  return 0;
}

// The rows of a hosted scope; nullopt after one error line when the platform fails.
std::optional<Value> hosted_rows(const realm::ContextTarget& target, const std::optional<std::string>& category,
                                 const std::optional<std::string>& status) {
  Value reply;
  try {
    reply = protocol::fetch_scoped_rules(target.scope(), target.scope_id(), target.api_key().value_or(""),
                                         target.api_url(), category, status);
  } catch (const protocol::PlatformError& e) {
    out::error("Failed to fetch rules: " + out::escape(e.what()));
    return std::nullopt;
  }
  // An answer of an unexpected shape counts as an empty list; nullopt is kept for a failed
  // request, which `show` turns into status 1.
  if (!reply.is_object()) return Value::array();
  const Value* rules = core::find(reply, "rules");
  return rules && rules->is_array() ? *rules : Value::array();
}

using cli::make_choice;
using cli::make_option;

int show(const cli::Args& args) {
  const std::optional<std::string> rule_id = args.text("rule_id");
  const std::optional<std::string> category = args.text("category");
  const std::string scope = args.text_or("scope", "auto");
  const std::optional<std::string> status = args.text("status");
  const bool local = args.flag("local");
  const bool as_json = args.flag("as_json");

  // Checked before any source is read, so a wrong combination costs no file access or request.
  if (rule_id && category) throw cli::UsageError("Cannot combine a rule id with --category.");

  // `--local` leaves this branch even while the scope is still "auto".
  const bool unqualified = scope == "auto" && !local;
  bool linked = false;
  Value sections;
  std::vector<rules::RuleItem> records;
  if (unqualified) {
    AutoRules gathered = legacy_auto_rules(rule_id, category, as_json);
    // No sections means there is nothing to list: a nonzero status is passed on as it is, while a
    // zero one still gives JSON readers a document with an empty `rules` list.
    if (!gathered.sections) {
      if (gathered.exit_status != 0) return gathered.exit_status;
      if (as_json) protocol::json_envelope::emit(protocol::json_envelope::RulesData{});
      return 0;
    }
    const Value project_id = core::get(gathered.config, "project_id");
    linked = core::truthy(project_id);
    sections = std::move(*gathered.sections);
    records = rules::flatten_rule_sections(sections, linked ? "project" : "personal", project_id);
    // For a linked project the JSON leaves out personal rules. The text view still lists them,
    // since `sections` is not touched.
    if (as_json && linked) {
      std::erase_if(records, [](const rules::RuleItem& item) { return item.owning_scope == "personal"; });
    }
  } else {
    ContextTargetOptions options;
    options.local = local;
    options.team_id = args.integer("team_id");
    options.system_id = args.integer("system_id");
    const realm::ContextTarget target = commands::resolve_context_target(scope, options);
    std::optional<Value> rows;
    if (target.scope() == "personal") {
      rows = config::personal_store::personal_rules_as_list();
    } else {
      // The platform gets the category and status with the request; the filters below apply them
      // again to whatever comes back.
      rows = hosted_rows(target, category, status);
    }
    if (!rows) return 1;
    for (const Value& row : *rows) {
      // Rows that are not maps are skipped, so one stray string in the list does not fail the
      // command.
      if (row.is_object()) records.push_back(rules::public_rule(row, target.scope(), target.scope_id()));
    }
    // Built before the filters below, so the map holds every record gathered.
    sections = rules::rules_sections(records);
  }

  // The comparison is exact: `deprecated` does not match a rule whose status is `Deprecated`.
  if (status) std::erase_if(records, [&](const rules::RuleItem& item) { return item.status != *status; });
  // With an explicit scope the category must equal the record's type, so `adr` matches and `adrs`
  // does not. Unqualified calls skip this; their text view resolves aliases in `show_category`,
  // and their JSON is not narrowed.
  if (category && !unqualified) {
    std::erase_if(records, [&](const rules::RuleItem& item) { return item.rule_type != *category; });
  }
  // A record matches by its full id, such as `project:principle:local-first`, or by its slug. The
  // slug's type is checked first because reading a non-string as a string would throw.
  if (rule_id) {
    std::erase_if(records, [&](const rules::RuleItem& item) {
      const Value* slug = core::find(item.metadata, "slug");
      return item.id != *rule_id && !(slug && slug->is_string() && slug->get<std::string>() == *rule_id);
    });
  }

  // An empty list is still a success here, even for an unknown rule id; the text view gives status
  // 1 for that.
  if (as_json) {
    protocol::json_envelope::emit(protocol::json_envelope::RulesData{records});
    return 0;
  }
  sections = displayable(sections);
  // This comes before the empty check, so an unknown id is reported as not found and not as "No
  // rules found."
  if (rule_id) {
    return show_single_rule(sections, *rule_id);
  } else if (records.empty()) {
    // A linked project shows its full map even when the filters left no record.
    if (unqualified && linked) {
      show_project_rules(sections);
    } else {
      out::info("No rules found.");
    }
  } else if (category) {
    return show_category(sections, *category);
  } else {
    show_project_rules(sections);
  }
  return 0;
}

}  // namespace

cli::Command rules_show_command() {
  cli::Command command;
  command.name = "show";
  command.help =
      "Display project rules from the local cache.\n\n"
      "\b\n"
      "With no arguments, lists rule categories with counts.\n"
      "Pass a rule id to show the full body of a single rule.\n"
      "Use -c to filter to a single category.\n\n"
      "\b\n"
      "Examples:\n"
      "    tolvek rules show\n"
      "    tolvek rules show local-first-architecture\n"
      "    tolvek rules show -c adr";
  cli::Argument rule_id;
  rule_id.name = "rule_id";
  rule_id.required = false;
  command.arguments.push_back(rule_id);

  cli::Option scope = make_choice({"--scope"}, {realm::CONTEXT_REALMS.begin(), realm::CONTEXT_REALMS.end()},
                                  "Which rules; auto is the cache and your own.  [default: auto]");
  // `show` compares the scope with this exact word to choose the unqualified path.
  scope.default_value = "auto";
  // Typed as `--json`, but read by the handler as `as_json`.
  cli::Option as_json = cli::json_flag("Print the rules as the versioned JSON document, for tools.");
  command.options = {
      make_option({"--category", "-c"}, cli::OptKind::Text,
                  "Filter to a specific category (principle, adr, check, constraint)"),
      scope,
      make_option({"--team-id"}, cli::OptKind::Int, "The team whose rules to show (with --scope team)."),
      make_option({"--system-id"}, cli::OptKind::Int, "The system whose rules to show (with --scope system)."),
      make_option({"--local"}, cli::OptKind::Flag, "Alias for --scope personal."),
      make_option({"--status"}, cli::OptKind::Text, "Only the rules of this status (active, superseded, ...)."),
      as_json,
  };
  command.handler = show;
  return command;
}

}  // namespace tolvek::commands::rule_commands
