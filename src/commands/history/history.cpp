/*
 * Implements the `log` command: log_command declares the options and run_log handles them. run_log
 * checks the option combinations, resolves the time window, repository and credentials, and then
 * hands over to system mode or project mode. Both build their query from the same change filter,
 * fetch one reply, and either print it as JSON or pass it to render_history. Usage mistakes are
 * raised before the configuration is read or the platform is asked. In project mode the exit code
 * also carries the --fail-on verdict.
 */
#include "commands/history/history.hpp"

#include <cmath>
#include <limits>

#include "commands/history/history_internal.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "utils/duration.hpp"

namespace tolvek::commands::history {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogHelp =
    "Show semantic change history for the current project.\n"
    "\n"
    "Reads from ``primitive_change_log`` via the tolvek API. Findings are\n"
    "always fetched so the compact stream can show per-commit counters;\n"
    "scope flags (``--findings``, ``--changes``, ``--attestations``) control\n"
    "render detail only, not what the server returns.\n"
    "\n"
    "Pass ``--system`` to see changes across all projects in a system.";

// Guards digits_value, which does arithmetic on each character without checking it. An empty text
// is refused here, as digits_value would read it as 0.
bool all_ascii_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A run of decimal digits (leading zeros allowed) as a whole number; nullopt when out of range.
std::optional<long long> digits_value(const std::string& text) {
  long long n = 0;
  for (char c : text) {
    // Tests before multiplying, because signed overflow is undefined. With the maximum
    // 9223372036854775807 and n at 922337203685477580, a next digit of 7 still fits, since (max -
    // 7) / 10 equals n; a digit of 8 gives ...579, which is below n, so the number is refused.
    if (n > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// An id the platform or the configuration holds: a whole number, or a text of digits (blanks
// and a sign around it allowed).
std::optional<long long> whole_id(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Keeps the cast below within the range of long long. Unlike a finding count, an unusable id
    // becomes nullopt and not 0, so it cannot pass for a real one.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (!v.is_string()) return std::nullopt;
  std::string text = core::strip(v.get_ref<const std::string&>());
  const bool negative = !text.empty() && text[0] == '-';
  // Removes one sign only, after the outer blanks are gone: " -7 " reads as -7, while "+-7" and "-
  // 7" fail the digit check that follows.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  if (!all_ascii_digits(text)) return std::nullopt;
  auto n = digits_value(text);
  // The magnitude is at most the largest long long, so negating it cannot overflow. The smallest
  // long long has a magnitude one larger and is therefore refused.
  if (n && negative) *n = -*n;
  return n;
}

// The name is only known when the id came from the repository's configuration; with --project-id
// it stays empty.
struct LinkedProject {
  long long id = 0;
  std::optional<std::string> name;
};

// The flag wins and the configuration is then not read at all. Otherwise a missing, falsy (0 or
// empty) or unreadable project_id ends in the same error as having no repository.
LinkedProject resolve_project_id(std::optional<long long> project_id_flag, const std::optional<fs::path>& repo_root) {
  if (project_id_flag) return {*project_id_flag, std::nullopt};
  if (repo_root) {
    const Value config = config::load_local_config(*repo_root);
    if (const Value* configured = truthy_entry(config, "project_id")) {
      if (auto id = whole_id(*configured)) {
        LinkedProject linked{*id, std::nullopt};
        if (const Value* name = core::find(config, "project_name"); name && !name->is_null()) {
          linked.name = core::text_form(*name);
        }
        return linked;
      }
    }
  }
  throw cli::CommandError("No project linked. Pass --project-id or run `tolvek setup` in the repo.");
}

// The part of the query that both modes share, so a filter added here applies to each of them.
protocol::ChangesFilter change_filter(const cli::Args& args, const std::string& since_iso) {
  protocol::ChangesFilter filter;
  filter.since = since_iso;
  filter.primitive_type = args.list("primitive_type");
  filter.element = args.text("element");
  filter.source = args.list("source");
  filter.commit = args.text("commit");
  filter.limit = args.integer("limit");
  return filter;
}

// The document as the platform sent it: two-space indent, keys in order, non-ASCII escaped, and
// every number as written (an integer beyond 64 bits is not rounded). Whatever JSON value the
// reply holds is printed; only the timeline needs an object.
void print_document(const protocol::JsonReply& reply) {
  // A blank reply has no JSON text to reindent, so its parsed value is printed instead.
  const bool blank = reply.text.find_first_not_of(" \t\r\n") == std::string::npos;
  display::console().print_plain(
      blank ? core::dump_json(reply.value, core::JsonStyle::Indent2) : core::reindent_json(reply.text), false);
}

void require_object(const Value& document) {
  if (!document.is_object()) throw cli::CommandError("the platform's change history is not a JSON object");
}

// Everything goes to the error stream, so standard output stays empty for a caller expecting the
// change history. A candidate reads like "  3: Billing — Invoices", with "?" for a missing id or
// name and no dash when the description is empty.
void print_ambiguity(const protocol::SystemAmbiguityError& ambiguity) {
  // The candidates are the platform's texts: no control characters, also off a terminal.
  display::Console& err = display::err_console();
  err.print_plain(display::strip_control(ambiguity.what()));
  err.print_plain("Candidates:");
  for (const Value& candidate : ambiguity.candidate_systems) {
    const Value* id_entry = core::find(candidate, "id");
    const std::string id = id_entry && !id_entry->is_null() ? core::text_form(*id_entry) : "?";
    const std::string name = text_entry(candidate, "name", "?");
    const std::string description = text_entry(candidate, "description");
    err.print_plain(
        display::strip_control("  " + id + ": " + name + (description.empty() ? "" : " \u2014 " + description)));
  }
  err.print_plain("Pass --system <id> to disambiguate.");
}

// Asks for the changes of a whole system. The system is either named by id or, with "auto", left
// for the platform to resolve from the linked project. Returns 1 when the platform cannot settle
// on one system.
int run_system_mode(const cli::Args& args, const std::string& system, const std::optional<fs::path>& repo_root,
                    const std::string& api_key, const std::string& api_url, const std::string& since_iso,
                    const Scopes& scopes) {
  protocol::SystemChangesQuery query;
  // Assigns only the base part of the query; the fields particular to system mode keep their
  // defaults until they are set below.
  static_cast<protocol::ChangesFilter&>(query) = change_filter(args, since_iso);
  // --interop narrows the types only when no --type was given, but it asks for the surface
  // snapshot either way.
  if (query.primitive_type.empty() && args.flag("interop"))
    query.primitive_type = {"surface_entry", "external_service"};
  query.include_surface = args.flag("interop");

  // Stays empty for "auto"; the query's project id then tells the platform where to start. Exactly
  // one of the two is set.
  std::optional<long long> request_system_id;
  if (system == "auto") {
    // No flag value is passed on, because run_log has already refused --project-id together with
    // --system, so the id comes from the repository's configuration.
    query.project_id = resolve_project_id(std::nullopt, repo_root).id;
  } else {
    // run_log has already checked that the text is all digits and in range, so this yields a
    // value.
    request_system_id = digits_value(system);
  }

  protocol::JsonReply reply;
  try {
    reply = protocol::fetch_system_changes(request_system_id, api_key, api_url, query);
  } catch (const protocol::SystemAmbiguityError& ambiguity) {
    print_ambiguity(ambiguity);
    return 1;
  }

  const Value& document = reply.value;
  // JSON output passes on whatever value came back; only the timeline depends on an object.
  if (!args.flag("json_output")) require_object(document);
  const Value* resolved = core::find(document, "resolved_system");
  // A resolved system of another type is treated as absent, so the code below can rely on an
  // object.
  if (resolved && !resolved->is_object()) resolved = nullptr;
  // The requested id comes first, then the id the platform resolved; 0 remains when neither gives
  // a whole number.
  long long effective_system_id = 0;
  if (request_system_id) {
    effective_system_id = *request_system_id;
  } else if (const Value* id = resolved ? core::find(*resolved, "id") : nullptr) {
    effective_system_id = whole_id(*id).value_or(0);
  }

  if (args.flag("json_output")) {
    print_document(reply);
    return 0;
  }
  if (resolved && !resolved->empty()) {
    const Value* name = core::find(*resolved, "name");
    const Value* id = core::find(*resolved, "id");
    // Goes to the error stream so that piped output holds only the timeline.
    display::err_console().print_plain(
        display::strip_control("Showing changes for system: " + (name ? core::text_form(*name) : "?") +
                               " (id=" + (id ? core::text_form(*id) : "?") + ")"));
  }
  // Maps project ids to titles, as the timeline spans several projects here. Entries without an id
  // are skipped. The map is handed over by address and lives until rendering returns.
  ProjectMap project_map;
  for (const Value& project : list_entry(document, "projects")) {
    if (const Value* id = core::find(project, "project_id")) project_map.set(*id, core::get(project, "title"));
  }
  render_history(document, effective_system_id, std::nullopt, scopes, &project_map);
  return 0;
}

// Takes the scopes by value, because other options may widen them for this run. The widening has
// to come before the query is built, which reads show_attestations.
int run_project_mode(const cli::Args& args, const std::optional<fs::path>& repo_root, const std::string& api_key,
                     const std::string& api_url, const std::string& since_iso, Scopes scopes) {
  const LinkedProject project = resolve_project_id(args.integer("project_id_flag"), repo_root);
  const std::optional<std::string> commit = args.text("commit");
  // An empty --commit does not count as a filter, but any --pr value does, even 0.
  if ((commit && !commit->empty()) || args.integer("pr").has_value()) {
    scopes = Scopes{true, true, true};
  }
  const std::optional<std::string> fail_on = args.text("fail_on");
  // Filtering or failing on findings would make little sense with them hidden, so these options
  // turn on that scope and leave the other two as they are.
  if (!args.list("category").empty() || args.text("severity").has_value() || fail_on.has_value()) {
    scopes.show_findings = true;
  }

  const protocol::ProjectChangesQuery query =
      protocol::project_changes_query(change_filter(args, since_iso), scopes.show_attestations,
                                      args.integer("pr").has_value(), args.list("category"), args.text("severity"));

  const protocol::JsonReply reply = protocol::fetch_changes(project.id, api_key, api_url, query);

  if (args.flag("json_output")) {
    print_document(reply);
  } else {
    require_object(reply.value);
    render_history(reply.value, project.id, project.name, scopes);
  }

  // Decided after printing, so a blocking run still shows its output before exiting with 1. The
  // object check matters for JSON output, where the reply's type has not been verified.
  if (fail_on && reply.value.is_object() && has_blocking_finding(reply.value, *fail_on)) return 1;
  return 0;
}

int run_log(const cli::Args& args) {
  const std::optional<std::string> system = args.text("system_id");
  if (system && args.integer("project_id_flag").has_value()) {
    throw cli::UsageError("--system and --project-id are mutually exclusive.");
  }
  if (system && args.text("fail_on").has_value()) {
    throw cli::UsageError("--fail-on is not supported with --system (findings are not fetched in system mode).");
  }
  // Tests for a held value and not for its size, so "0" is accepted. A sign, a blank, other
  // characters or a number beyond 64 bits are refused, which lets run_system_mode convert the text
  // without a check.
  if (system && *system != "auto" && !(all_ascii_digits(*system) && digits_value(*system))) {
    throw cli::UsageError("--system expects an integer id or no value (auto-resolve); got " +
                          core::quoted_form(*system) + ".");
  }

  std::chrono::seconds window{};
  try {
    window = utils::parse_duration(args.text_or("since", "7d"));
  } catch (const core::InvalidInput& bad) {
    throw cli::UsageError(std::string("Invalid value for '--since': ") + bad.what());
  }

  const std::optional<fs::path> repo_root = core::find_repo_root();
  const config::ApiContext api = config::resolve_api_context(repo_root);
  if (!api.api_key || api.api_key->empty()) {
    // When the configuration holds back a key, this gives the explanation, which is added as a
    // second line; otherwise it is empty and the message stays one line.
    const std::string why = config::withheld_key_line(api);
    throw cli::CommandError("This command requires authentication. Run `tolvek auth login`." +
                            (why.empty() ? std::string() : "\n" + why));
  }
  // Trailing slashes are cut so that joining a path to the address does not double them.
  const std::string api_url = core::rstrip_chars(api.endpoint, "/");

  // Filled by position, so the order must match the fields of Scopes: findings, changes,
  // attestations.
  Scopes scopes{args.flag("show_findings"), args.flag("show_changes"), args.flag("show_attestations")};
  if (args.flag("verbose")) scopes = Scopes{true, true, true};

  // The relative window becomes a fixed UTC start time: with "7d" it is exactly seven days before
  // now.
  const std::string since_iso = core::iso_utc(core::now() - window);

  if (system) return run_system_mode(args, *system, repo_root, *api.api_key, api_url, since_iso, scopes);
  return run_project_mode(args, repo_root, *api.api_key, api_url, since_iso, scopes);
}

// Sets the key under which the parsed value is stored. The handlers look values up by that string,
// so renaming a key here means changing the matching args call too.
cli::Option named(cli::Option option, std::string dest) {
  option.dest = std::move(dest);
  return option;
}

}  // namespace

cli::Command log_command() {
  using cli::make_choice;
  using cli::make_option;
  using cli::OptKind;

  // The choices are copied from the same tables the findings code uses, so the command line
  // accepts exactly those categories and severities.
  std::vector<std::string> categories(FINDING_CATEGORIES.begin(), FINDING_CATEGORIES.end());
  std::vector<std::string> severities(SEVERITY_ORDER.begin(), SEVERITY_ORDER.end());

  cli::Option since = make_option({"--since"}, OptKind::Text,
                                  "How far back to look (e.g. 7d, 24h, 2w). Upper bound is always now.  [default: 7d]");
  // run_log names the same "7d" as its fallback, so change both, and the help text, together.
  since.default_value = "7d";
  cli::Option type =
      named(make_option({"--type"}, OptKind::Text,
                        "Filter by primitive type (repeatable). Values: element, connection, capability, "
                        "data_flow, data_entity, surface_entry, external_service, tech_stack_entry, rule."),
            "primitive_type");
  type.multiple = true;
  cli::Option source = make_choice({"--source"}, {"live", "attestation"}, "Filter by source (repeatable).");
  source.multiple = true;
  cli::Option limit =
      make_option({"--limit"}, OptKind::Int, "The most changes to ask the platform for.  [default: 50]");
  limit.default_value = protocol::DEFAULT_CHANGE_LIMIT;
  cli::Option category =
      make_choice({"--category"}, categories, "Filter findings by category (repeatable). Implies --findings.");
  category.multiple = true;
  cli::Option system = named(
      make_option({"--system"}, OptKind::Text,
                  "System id to filter by, or omit the value to auto-resolve from this project's system membership. "
                  "Bare `--system` resolves the system when the project belongs to exactly one; if it belongs to "
                  "several, the CLI lists them so you can pass the explicit id."),
      "system_id");
  // The value that a bare --system stands for. run_log and run_system_mode compare against "auto"
  // literally, so the three have to agree.
  system.flag_value = "auto";

  cli::Command command;
  command.name = "log";
  command.help = kLogHelp;
  // Options needing a default, repetition or a flag value are prepared above and copied in here;
  // the simple ones are built in place.
  command.options = {
      since,
      type,
      make_option({"--element"}, OptKind::Text, "Filter by primitive id (e.g. 'rule.no-source-code-in-db')."),
      source,
      make_option({"--commit"}, OptKind::Text, "Filter by commit SHA."),
      make_option({"--pr"}, OptKind::Int, "Filter to a single PR (auto-implies all scopes)."),
      limit,
      named(make_option({"--json"}, OptKind::Flag, "Machine-readable JSON output."), "json_output"),
      named(make_option({"--findings"}, OptKind::Flag, "Include per-run finding detail grouped by category."),
            "show_findings"),
      named(make_option({"--changes"}, OptKind::Flag, "Include primitive-change detail (legacy -v behavior)."),
            "show_changes"),
      named(make_option({"--attestations"}, OptKind::Flag, "Include per-run attestation detail."), "show_attestations"),
      make_option({"-v", "--verbose"}, OptKind::Flag,
                  "Shorthand for --findings --changes --attestations (everything)."),
      category,
      make_choice({"--severity"}, severities, "Filter findings by severity. Implies --findings."),
      named(make_choice({"--fail-on"}, {"error", "warning"},
                        "Exit 1 when findings of this severity (or worse) are present. Implies --findings filter "
                        "semantics."),
            "fail_on"),
      named(make_option({"--project-id"}, OptKind::Int, "Override repo-detected project id."), "project_id_flag"),
      system,
      make_option({"--interop"}, OptKind::Flag,
                  "With --system: filter to surface_entry+external_service and embed each project's current surface "
                  "area. Explicit --type overrides the type filter but surface snapshot is still included."),
  };
  // The handler's return value becomes the exit code, which is how --fail-on reaches a calling
  // script.
  command.handler = run_log;
  return command;
}

}  // namespace tolvek::commands::history
