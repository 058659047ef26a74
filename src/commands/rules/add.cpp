/*
 * Builds the command that adds one rule, and carries it out. The handler gathers the options into
 * a NewRule, lets the resolved context target choose between the personal store and the platform,
 * and hands the rule to the matching writer. Both writers pass what was saved through the same
 * public form, so the JSON envelope has one shape wherever the rule went. A refusal by the store
 * or a failure of the platform call becomes an error line and status 1. In JSON mode stdout is
 * kept for the envelope, and the notices go to stderr.
 */
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/common/context_target.hpp"
#include "commands/rules/rules.hpp"
#include "config/api_context.hpp"
#include "config/personal_store.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "protocol/json_envelope.hpp"
#include "rules/rule_records.hpp"
#include "services/context_realm.hpp"

namespace tolvek::commands::rule_commands {

namespace out = ::tolvek::display;
namespace realm = ::tolvek::services::context_realm;
namespace store = ::tolvek::config::personal_store;
using core::Value;

namespace {

// Warns without stopping the write. The command has no option for check_type or params, so a
// constraint added here starts out without them.
constexpr std::string_view kConstraintAdvisory =
    "constraint rules need an evaluable config (check_type + params) to be checked by tolvek rules check — this "
    "one will show as unevaluated until configured (e.g. edit it in tolvekrules.yaml).";
// Used when the target fell back to the personal store and no reason for withholding a key is
// known.
constexpr std::string_view kFallbackNotice =
    "No API key found — saved to your personal (local) context only. Sign in to save it to the project.";
// Left open at the end: add_personal appends the reason and a full stop, so a reason must read on
// from "because", as "no endpoint is configured" does.
constexpr std::string_view kWithheldNotice =
    "Saved to your personal (local) context only: your API key is not sent because ";

// The rule as given on the command line, before either writer shapes it. An optional that is
// nullopt means the option was not given; the personal store gets that difference as it is, while
// the hosted payload treats empty text like a missing option.
struct NewRule {
  std::string rule_type;
  std::string name;
  std::string description;
  std::optional<std::string> rationale;
  std::string status;
  std::optional<std::string> command_pattern;
  std::optional<std::string> enforcement;
  std::vector<std::string> applies_at;
  bool force = false;
};

// Turns an option that was not given into an explicit null, so the key is still present in the
// row.
Value optional_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// Messages go to stderr as plain lines in JSON mode, so stdout holds only the envelope.
void say(bool as_json, std::string_view plain, void (*styled)(std::string_view)) {
  if (as_json) {
    out::err_console().print_plain(plain);
  } else {
    // The styled printers read square brackets as markup, so the text is escaped first; the plain
    // branch above needs no escaping.
    styled(out::escape(plain));
  }
}

// Both writers end here in JSON mode, which keeps the envelope the same for a personal and a
// hosted rule apart from the operation and the item.
void emit_mutation(std::string operation, const rules::RuleItem& item) {
  protocol::json_envelope::ContextMutationData data;
  data.primitive = "rule";
  data.operation = std::move(operation);
  data.item = item.to_value();
  protocol::json_envelope::emit(data);
}

// Writes to the personal store and reports the slug the store settled on. Returns 1 when the store
// refuses the rule, for example a duplicate without --force, and then prints no envelope.
int add_personal(const NewRule& rule, const realm::ContextTarget& target, bool as_json) {
  const std::string candidate = store::slugify_rule_name(rule.name);
  bool previously_present = false;
  // This lookup has to come before the write, because afterwards the rule would be found either
  // way. Type and slug must both match: with a principle no-orm in the store, a new check named
  // "No ORM" is still reported as created.
  for (const Value& row : store::personal_rules_as_list()) {
    if (core::get(row, "ruleType") == rule.rule_type && core::get(row, "slug") == candidate) previously_present = true;
  }

  std::string slug;
  try {
    store::RuleArgs args;
    args.rule_type = rule.rule_type;
    args.name = rule.name;
    args.description = rule.description;
    args.rationale = rule.rationale;
    args.status = rule.status;
    args.force = rule.force;
    args.command_pattern = rule.command_pattern;
    args.enforcement = rule.enforcement;
    args.applies_at = rule.applies_at;
    slug = store::add_personal_rule(args);
  } catch (const core::InvalidInput& e) {
    say(as_json, e.what(), out::error);
    return 1;
  }

  // The item is rebuilt from the values just saved, under the camelCase keys that the hosted
  // payload uses too, so public_rule can shape both. There is no scope id for a personal rule,
  // hence the nullptr.
  Value raw = Value::object();
  raw["slug"] = slug;
  raw["ruleType"] = rule.rule_type;
  raw["name"] = rule.name;
  raw["description"] = rule.description;
  raw["rationale"] = optional_value(rule.rationale);
  raw["status"] = rule.status;
  raw["commandPattern"] = optional_value(rule.command_pattern);
  raw["enforcement"] = optional_value(rule.enforcement);
  raw["appliesAt"] = rule.applies_at;
  const rules::RuleItem item = rules::public_rule(raw, "personal", nullptr);

  // True only for a fallback, not for a personal target the user asked for, so --local and --scope
  // personal stay silent. A withheld key gets its own notice, since telling the user that no key
  // was found would be wrong there.
  if (target.fell_back_to_local()) {
    const std::string withheld = config::resolve_api_context(target.repo_root()).withheld;
    say(as_json, withheld.empty() ? std::string(kFallbackNotice) : std::string(kWithheldNotice) + withheld + ".",
        out::warning);
  }
  if (as_json) {
    emit_mutation(previously_present ? "updated" : "created", item);
  } else {
    out::success("Rule saved: " + out::escape(rule.name) + " [dim](" + out::escape(slug) + ")[/dim]");
    out::console().print("  [dim]saved to your personal (local) context — " +
                         out::escape(store::rules_file().string()) + "[/dim]");
  }
  return 0;
}

// Creates the rule on the platform in the scope the target resolved to. Nothing is written
// locally, which is why the success message points to tolvek sync.
int add_hosted(const NewRule& rule, const realm::ContextTarget& target, bool as_json) {
  Value payload = Value::object();
  payload["ruleType"] = rule.rule_type;
  payload["name"] = rule.name;
  payload["description"] = rule.description;
  payload["status"] = rule.status;
  // Optional fields are sent only when they hold something, so an option given as empty text is
  // left out instead of reaching the platform as an empty value.
  if (rule.rationale && !rule.rationale->empty()) payload["rationale"] = *rule.rationale;
  if (rule.command_pattern && !rule.command_pattern->empty()) payload["commandPattern"] = *rule.command_pattern;
  if (rule.enforcement && !rule.enforcement->empty()) payload["enforcement"] = *rule.enforcement;
  if (!rule.applies_at.empty()) payload["appliesAt"] = rule.applies_at;

  // Progress goes to stdout, so it is skipped in JSON mode, where a tool expects the envelope
  // alone.
  if (!as_json) out::info("Creating " + out::escape(rule.rule_type) + ": " + out::escape(rule.name));
  try {
    // Sent only when set; a request without --force carries no force key at all.
    if (rule.force) payload["force"] = true;
    Value created = protocol::write_scoped_rule(target.scope(), target.scope_id(), target.api_key().value_or(""),
                                                target.api_url(), payload);
    // A platform that answers without the rule (an empty body) still created it: shape what was sent.
    if (!created.is_object()) created = payload;
    const rules::RuleItem item = rules::public_rule(created, target.scope(), target.scope_id());
    if (as_json) {
      // The platform may say that it updated an existing rule. A reply with no operation, or with
      // a null one, is reported as created.
      const Value* operation = core::find(created, "operation");
      emit_mutation(operation && !operation->is_null() ? core::text_form(*operation) : "created", item);
    } else {
      out::success("Rule created: " + out::escape(rule.name));
      out::console().print("  [dim]tolvek sync to update your local cache[/dim]");
    }
  } catch (const core::Failure& e) {
    // Reached when the call fails or is refused, before any success line or envelope has been
    // printed.
    say(as_json, std::string("Failed to create rule: ") + e.what(), out::error);
    return 1;
  }
  return 0;
}

using cli::make_choice;
using cli::make_option;

// Collects the options, resolves the target and dispatches. The fallback values given here repeat
// the defaults declared in rules_add_command, so change both together.
int add(const cli::Args& args) {
  NewRule rule;
  rule.rule_type = args.text_or("rule_type", "check");
  rule.name = args.text_or("name", "");
  rule.description = args.text_or("description", "");
  rule.rationale = args.text("rationale");
  rule.status = args.text_or("status", "active");
  rule.command_pattern = args.text("command_pattern");
  rule.enforcement = args.text("enforcement");
  rule.applies_at = args.list("applies_at");
  rule.force = args.flag("force");
  const bool as_json = args.flag("as_json");

  ContextTargetOptions options;
  options.local = args.flag("local");
  options.team_id = args.integer("team_id");
  options.system_id = args.integer("system_id");
  // Resolved before anything is printed or written, so a contradictory request such as --local
  // with --scope team ends the command with no rule saved and no advisory shown.
  const realm::ContextTarget target = commands::resolve_context_target(args.text_or("scope", "auto"), options);

  if (rule.rule_type == "constraint") say(as_json, kConstraintAdvisory, out::warning);
  // A fallback also arrives here with the scope personal; add_personal tells it apart from a
  // deliberate choice.
  if (target.scope() == "personal") return add_personal(rule, target, as_json);
  return add_hosted(rule, target, as_json);
}

}  // namespace

// Declares the options whose values the handler looks up by key. A key that no longer matches
// would leave the handler with its fallback value, so rename both sides at once.
cli::Command rules_add_command() {
  cli::Command command;
  command.name = "add";
  command.help =
      "Add a rule.\n\n"
      "Signed into a project → the rule is created on the platform. Otherwise (or with --local) it's written to "
      "your personal (local) context and picked up by every agent in any workspace.";
  cli::Option rule_type = make_choice({"--type", "-t"}, {"principle", "adr", "check", "constraint", "process"},
                                      "Rule type (default: check)");
  // The handler reads this value as rule_type, which the flag name --type would not suggest.
  rule_type.dest = "rule_type";
  rule_type.default_value = "check";
  cli::Option name = make_option({"--name", "-n"}, cli::OptKind::Text, "Rule name");
  name.required = true;
  cli::Option description = make_option({"--description", "-d"}, cli::OptKind::Text, "Rule description");
  description.required = true;
  cli::Option status = make_option({"--status"}, cli::OptKind::Text, "Rule status (default: active)");
  status.default_value = "active";
  cli::Option applies_at = make_option({"--applies-at"}, cli::OptKind::Text, "Lifecycle phase where the rule applies.");
  // May be repeated; the phases are kept in the order given.
  applies_at.multiple = true;
  cli::Option scope =
      make_choice({"--scope"}, {realm::CONTEXT_REALMS.begin(), realm::CONTEXT_REALMS.end()},
                  "Where the rule goes: auto (the linked project, else personal), or that scope.  [default: auto]");
  scope.default_value = "auto";
  cli::Option as_json = cli::json_flag("Print the result as the versioned JSON document, for tools.");
  command.options = {
      rule_type,
      name,
      description,
      make_option({"--rationale"}, cli::OptKind::Text, "Why this rule exists"),
      status,
      make_option({"--command-pattern"}, cli::OptKind::Text, "Process-rule command regex."),
      make_choice({"--enforcement"}, {"inject", "ask", "block"},
                  "How a matching command is answered: add the rule as context, ask the user, or block it."),
      applies_at,
      make_option({"--force"}, cli::OptKind::Flag,
                  "Overwrite an existing personal rule with the same slug (local mode)"),
      make_option({"--local"}, cli::OptKind::Flag,
                  "Force a write to your personal (local) context, even if signed in."),
      scope,
      make_option({"--team-id"}, cli::OptKind::Int, "The team to add the rule to (with --scope team)."),
      make_option({"--system-id"}, cli::OptKind::Int, "The system to add the rule to (with --scope system)."),
      as_json,
  };
  command.handler = add;
  return command;
}

}  // namespace tolvek::commands::rule_commands
