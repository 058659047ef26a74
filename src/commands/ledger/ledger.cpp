#include "commands/ledger/ledger.hpp"

#include "agents/hook_payload.hpp"
#include "commands/common/repo.hpp"
#include "core/env.hpp"
#include "core/errors.hpp"
#include "core/hook_budget.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::ledger {

namespace {

namespace ledger = services::ledger_service;
namespace loop = services::loop_tracker;
using core::Value;

// "key=value" pairs into a map; the value may itself hold "=".
Value parse_evidence(const std::vector<std::string>& pairs) {
  Value evidence = Value::object();
  for (const std::string& pair : pairs) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw cli::UsageError("--evidence expects key=value, got " + core::quoted_form(std::string_view(pair)));
    }
    evidence[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return evidence;
}

std::optional<std::string> payload_session_id(const Value& payload) {
  const Value* id = core::find(payload, "session_id");
  if (id && id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
  return std::nullopt;
}

// Mark from an agent's hook: only the session's own binding counts, and nothing is ever printed
// or failed, so the agent's turn is never disturbed.
int mark_from_hook(const cli::Args& args, const std::string& kind, Value evidence) {
  core::HookBudget budget;
  try {
    // From the file system: a hook command starts no child process.
    const auto root = core::find_repo_root_fast();
    if (!root) return 0;
    const Value payload = agents::read_hook_payload();
    const std::optional<std::string> session_id = payload_session_id(payload);
    const std::optional<std::string> agent = args.text("agent");
    const auto slug = loop::resolve_session_slug(*root, {args.text("slug"), session_id, agent});
    if (!slug) return 0;
    if (!evidence.contains("source")) evidence["source"] = "hook";
    const Value* tool = core::find(payload, "tool_name");
    if (tool && tool->is_string() && !evidence.contains("tool")) evidence["tool"] = *tool;
    ledger::Milestone milestone;
    milestone.ref = args.text("ref");
    milestone.round = args.integer("round");
    milestone.evidence = std::move(evidence);
    milestone.agent = agent;
    milestone.session_id = session_id;
    core::HookBudgetHold hold;
    ledger::mark_milestone(*root, *slug, kind, milestone);
    if (kind == "wave-verified") loop::mark_wave_verified(*root, *slug, core::get_string(milestone.evidence, "wave"));
  } catch (const std::exception&) {
  }
  return 0;
}

int mark(const cli::Args& args) {
  const std::string kind = args.text_or("kind", "");
  Value evidence = parse_evidence(args.list("evidence"));
  if (args.flag("from_hook")) return mark_from_hook(args, kind, std::move(evidence));

  const auto root = commands::get_repo_root();
  std::optional<std::string> agent = args.text("agent");
  if (!agent) agent = core::get_env_nonempty("TOLVEK_AGENT");
  const auto identity = loop::session_identity({agent, std::nullopt});
  const auto slug = loop::resolve_slug(root, {args.text("slug"), std::nullopt, agent, true});
  if (!slug) throw cli::CommandError("no change to record for");

  if (!evidence.contains("source")) evidence["source"] = "cli";
  ledger::Milestone milestone;
  milestone.ref = args.text("ref");
  milestone.round = args.integer("round");
  milestone.evidence = std::move(evidence);
  milestone.agent = agent;
  milestone.session_id = identity ? std::optional<std::string>(identity->second) : std::nullopt;
  Value record = ledger::mark_milestone(root, *slug, kind, milestone);
  if (kind == "wave-verified") loop::mark_wave_verified(root, *slug, core::get_string(milestone.evidence, "wave"));

  ::tolvek::display::success("recorded [bold]" + ::tolvek::display::escape(kind) + "[/bold] for " +
                             ::tolvek::display::escape(core::quoted_form(std::string_view(*slug))) + " (seq " +
                             std::to_string(record["seq"].get<long long>()) + ")");
  const std::string why = ledger::why_uncredited(record);
  if (!why.empty()) ::tolvek::display::warning("not credited: " + ::tolvek::display::escape(why));
  return 0;
}

}  // namespace

cli::Command ledger_command() {
  cli::Command mark_cmd;
  mark_cmd.name = "mark";
  mark_cmd.fail_open = true;
  mark_cmd.fail_open_flag = "--from-hook";
  mark_cmd.help =
      "Record a milestone of the current change in its ledger.\n\n"
      "The change is the one bound to this session (see `tolvek loop start`); without a binding a "
      "new ad-hoc change is started. Record each milestone when it happens, with its evidence.";
  cli::Argument kind;
  kind.name = "kind";
  kind.kind = cli::OptKind::Choice;
  // A release is the human's word, recorded by the stop gate from `loop release`; an agent that
  // could mark it itself would open its own gate.
  for (std::string_view known : ledger::MILESTONE_KINDS) {
    if (known != "released") kind.choices.emplace_back(known);
  }
  mark_cmd.arguments.push_back(kind);
  mark_cmd.options.push_back(
      cli::make_option({"--ref"}, cli::OptKind::Text, "What the milestone refers to (a spec, a commit, a file)."));
  cli::Option evidence = cli::make_option({"--evidence"}, cli::OptKind::Text, "Evidence as key=value (repeatable).");
  evidence.metavar = "KEY=VALUE";
  evidence.multiple = true;
  mark_cmd.options.push_back(evidence);
  mark_cmd.options.push_back(cli::make_option({"--round"}, cli::OptKind::Int, "Review round number (review-round)."));
  mark_cmd.options.push_back(
      cli::make_option({"--slug"}, cli::OptKind::Text, "Change slug (default: active binding)."));
  mark_cmd.options.push_back(cli::make_option({"--agent"}, cli::OptKind::Text, "Agent recording the milestone."));
  cli::Option from_hook =
      cli::make_option({"--from-hook"}, cli::OptKind::Flag, "Run as an agent hook: silent, never fails.");
  from_hook.hidden = true;
  mark_cmd.options.push_back(from_hook);
  mark_cmd.handler = mark;

  cli::Command group;
  group.name = "ledger";
  group.help = "The change ledger: hash-chained process evidence of each in-flight change.";
  group.is_group = true;
  group.subcommands.push_back(std::move(mark_cmd));
  return group;
}

}  // namespace tolvek::commands::ledger
